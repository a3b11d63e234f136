#include "platform/process/ChildProcess.hpp"

#include "tests/support/TempState.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ChildProcess;
using platform::ProcessConfiguration;
using platform::ProcessError;
using platform::ProcessInput;
using platform::ProcessOutput;
using platform::RunOptions;
using platform::WaitEvent;

ProcessConfiguration shell(const std::string& script) {
    ProcessConfiguration c;
    c.executable = "/bin/sh";
    c.arguments = {"-c", script};
    c.standardInput = ProcessInput::null();
    c.standardOutput = ProcessOutput::capture();
    c.standardError = ProcessOutput::capture();
    return c;
}

std::size_t openDescriptorCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// True when `pid` is no child of ours any more (reaped), so no zombie is left.
bool isReaped(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) == -1 && errno == ECHILD;
}

RunOptions options(std::optional<std::chrono::milliseconds> timeLimit, std::stop_token token = {}) {
    RunOptions o;
    o.timeLimit = timeLimit;
    o.stopToken = std::move(token);
    return o;
}

void writeFile(const fs::path& path, const std::string& content, fs::perms perms) {
    std::ofstream(path) << content;
    fs::permissions(path, perms);
}

TEST(ChildProcessTests, ReportsExitStatusSignalAndOutput) {
    struct Case {
        std::string script;
        std::optional<int> status;
        std::optional<int> signal;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"printf hello; printf oops >&2", 0, std::nullopt, "hello", "oops"},
        {"echo partial; exit 3", 3, std::nullopt, "partial\n", ""},
        {"kill -USR1 $$", std::nullopt, SIGUSR1, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto result = platform::runProcess(shell(c.script));
        EXPECT_EQ(result.exitStatus, c.status);
        EXPECT_EQ(result.terminatingSignal, c.signal);
        EXPECT_EQ(result.standardOutput, c.out);
        EXPECT_EQ(result.standardError, c.err);
        EXPECT_FALSE(result.timedOut);
        EXPECT_FALSE(result.cancelled);
        EXPECT_EQ(result.succeeded(), c.status == 0);
    }
}

TEST(ChildProcessTests, LargeOutputOnBothStreamsAndLargeInputDoNotDeadlock) {
    constexpr std::size_t kMiB = 1024 * 1024;
    auto result = platform::runProcess(
        shell("head -c 1048576 /dev/zero | tr '\\0' o; head -c 1048576 /dev/zero | tr '\\0' e >&2"),
        options(60s));
    ASSERT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, std::string(kMiB, 'o'));
    EXPECT_EQ(result.standardError, std::string(kMiB, 'e'));

    // Input larger than a pipe buffer, echoed back while it is still being fed.
    std::string input(2 * kMiB + 17, 'x');
    for (std::size_t i = 0; i < input.size(); i += 4096) input[i] = '\n';
    auto config = shell("cat");
    config.standardInput = ProcessInput::bytes(input);
    auto echoed = platform::runProcess(config, options(60s));
    ASSERT_EQ(echoed.exitStatus, 0);
    EXPECT_EQ(echoed.standardOutput, input);
}

TEST(ChildProcessTests, CapturedOutputStopsAtItsLimitWhileTheChildRunsToItsEnd) {
    // Far more than a pipe buffer past the limit: the child must not stall on it.
    auto config = shell("head -c 1048576 /dev/zero | tr '\\0' o; echo done >&2; exit 3");
    config.standardOutput = ProcessOutput::capture(10);
    auto result = platform::runProcess(config, options(60s));
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.standardOutput, std::string(10, 'o'));
    EXPECT_TRUE(result.standardOutputTruncated);
    EXPECT_EQ(result.standardError, "done\n");
    EXPECT_FALSE(result.standardErrorTruncated);

    config = shell("printf 0123456789");
    config.standardOutput = ProcessOutput::capture(10);
    result = platform::runProcess(config, options(60s));
    EXPECT_EQ(result.standardOutput, "0123456789");
    EXPECT_FALSE(result.standardOutputTruncated) << "exactly the limit is not truncated";
}

TEST(ChildProcessTests, ChildThatStopsReadingInputDoesNotKillTheParent) {
    // The child exits without reading: the unwritten input hits a closed pipe.
    auto config = shell("exit 0");
    config.standardInput = ProcessInput::bytes(std::string(4 * 1024 * 1024, 'z'));
    auto result = platform::runProcess(config, options(60s));
    EXPECT_EQ(result.exitStatus, 0);
}

TEST(ChildProcessTests, StreamsLinesAndChunks) {
    std::vector<std::string> lines;
    std::string chunks;
    auto config = shell("printf 'one\\ntwo\\n\\nlast'; printf 'e1\\ne2' >&2");
    config.standardOutput = ProcessOutput::lines([&](std::string_view line) { lines.emplace_back(line); });
    config.standardError = ProcessOutput::chunks([&](std::string_view chunk) { chunks.append(chunk); });
    auto result = platform::runProcess(config);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "last"}));
    EXPECT_EQ(chunks, "e1\ne2");
    EXPECT_TRUE(result.standardOutput.empty());
}

TEST(ChildProcessTests, WritesOutputToFilesAndNull) {
    tolvane::testing::TempState state;
    const fs::path out = state.root() / "out.log";
    const fs::path err = state.root() / "err.log";
    std::ofstream(err) << "kept\n";
    auto config = shell("echo to-out; echo to-err >&2");
    config.standardOutput = ProcessOutput::file(out);
    config.standardError = ProcessOutput::file(err, /*append=*/true);
    ASSERT_EQ(platform::runProcess(config).exitStatus, 0);
    // Truncated on a second run; appended for standard error.
    ASSERT_EQ(platform::runProcess(config).exitStatus, 0);
    std::stringstream outText, errText;
    outText << std::ifstream(out).rdbuf();
    errText << std::ifstream(err).rdbuf();
    EXPECT_EQ(outText.str(), "to-out\n");
    EXPECT_EQ(errText.str(), "kept\nto-err\nto-err\n");

    config.standardOutput = ProcessOutput::null();
    config.standardError = ProcessOutput::null();
    auto silent = platform::runProcess(config);
    EXPECT_EQ(silent.exitStatus, 0);
    EXPECT_TRUE(silent.standardOutput.empty());
}

TEST(ChildProcessTests, WorkingFolderAndEnvironment) {
    tolvane::testing::TempState state;
    const fs::path folder = fs::canonical(state.root());

    // Replaced environment: only what is given (plus overrides) reaches the child.
    auto config = shell("pwd; echo \"$FOO\"; echo \"${HOME-unset}\"; echo \"${GONE-unset}\"");
    config.workingDirectory = folder;
    config.environment = std::map<std::string, std::string>{{"FOO", "bar"}, {"GONE", "x"}, {"PATH", "/usr/bin:/bin"}};
    config.environmentOverrides = {{"GONE", std::nullopt}};
    auto replaced = platform::runProcess(config);
    ASSERT_EQ(replaced.exitStatus, 0) << replaced.standardError;
    EXPECT_EQ(replaced.standardOutput, folder.string() + "\nbar\nunset\nunset\n");

    // Inherited environment with overrides: set, replace and remove.
    state.setEnv("TOLVANE_PROCESS_TEST_KEEP", std::string("kept"));
    state.setEnv("TOLVANE_PROCESS_TEST_DROP", std::string("dropped"));
    auto inherited = shell("echo \"$TOLVANE_PROCESS_TEST_KEEP ${TOLVANE_PROCESS_TEST_DROP-unset} $EXTRA\"");
    inherited.environmentOverrides = {{"TOLVANE_PROCESS_TEST_DROP", std::nullopt}, {"EXTRA", "added"}};
    EXPECT_EQ(platform::runProcess(inherited).standardOutput, "kept unset added\n");

    // A relative executable is found from this process's folder, not the child's.
    const fs::path tools = state.root() / "tools";
    fs::create_directories(tools);
    writeFile(tools / "hello", "#!/bin/sh\necho hi from \"$(pwd)\"\n", fs::perms::owner_all);
    const fs::path previous = fs::current_path();
    fs::current_path(state.root());
    ProcessConfiguration relative;
    relative.executable = "tools/hello";
    relative.workingDirectory = "/";
    relative.standardOutput = ProcessOutput::capture();
    auto result = platform::runProcess(relative);
    fs::current_path(previous);
    EXPECT_EQ(result.standardOutput, "hi from /\n");
}

TEST(ChildProcessTests, StartFailuresAreClearErrors) {
    tolvane::testing::TempState state;
    writeFile(state.root() / "plain.txt", "not a program", fs::perms::owner_read | fs::perms::owner_write);

    struct Case {
        std::string name;
        ProcessConfiguration config;
        ProcessError::Case expected;
        std::string mentions;
    };
    auto missingFolder = shell("true");
    missingFolder.workingDirectory = state.root() / "nowhere";
    auto badOutput = shell("true");
    badOutput.standardOutput = ProcessOutput::file(state.root() / "no-such-dir" / "out.log");
    auto missing = shell("true");
    missing.executable = state.root() / "no-such-program";
    auto plain = shell("true");
    plain.executable = state.root() / "plain.txt";
    auto folder = shell("true");
    folder.executable = state.root();

    const Case cases[] = {
        {"missing", missing, ProcessError::Case::executableNotFound, "no-such-program"},
        {"not executable", plain, ProcessError::Case::notExecutable, "plain.txt"},
        {"folder", folder, ProcessError::Case::notExecutable, state.root().string()},
        {"working folder", missingFolder, ProcessError::Case::launchFailed, "nowhere"},
        {"output file", badOutput, ProcessError::Case::outputFileFailed, "out.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            ChildProcess child(c.config);
            ADD_FAILURE() << "started";
        } catch (const ProcessError& error) {
            EXPECT_EQ(error.kind(), c.expected);
            EXPECT_NE(error.description().find(c.mentions), std::string::npos) << error.description();
            EXPECT_EQ(error.typeName(), "ProcessError");
        }
    }
}

TEST(ChildProcessTests, TimeLimitTerminatesTheChild) {
    const auto start = std::chrono::steady_clock::now();
    auto result = platform::runProcess(shell("echo started; exec sleep 30"), options(200ms));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(result.timedOut);
    EXPECT_FALSE(result.cancelled);
    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(result.terminatingSignal, SIGTERM);
    EXPECT_GE(elapsed, 200ms);
    EXPECT_LT(elapsed, 20s);

    // A limit of zero only looks.
    ChildProcess child(shell("exec sleep 30"));
    EXPECT_EQ(child.waitFor(0ms), WaitEvent::timedOut);
    EXPECT_TRUE(child.isRunning());
}

TEST(ChildProcessTests, ChildIgnoringTerminateIsKilledAfterGracePeriodAndReaped) {
    std::atomic<bool> ready{false};
    auto config = shell("trap '' TERM; echo ready; exec sleep 60");
    config.standardOutput = ProcessOutput::lines([&](std::string_view line) {
        if (line == "ready") ready = true;
    });
    ChildProcess child(config);
    const pid_t pid = child.pid();
    while (!ready) ASSERT_EQ(child.waitFor(20ms), WaitEvent::timedOut);

    const auto start = std::chrono::steady_clock::now();
    child.terminate(300ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 20s);
    EXPECT_FALSE(child.isRunning());
    EXPECT_TRUE(child.hasExited());
    EXPECT_EQ(child.terminatingSignal(), SIGKILL);
    EXPECT_TRUE(isReaped(pid));
    EXPECT_FALSE(child.sendSignal(SIGTERM));
}

TEST(ChildProcessTests, CancellationBeforeDuringAndAfterExit) {
    tolvane::testing::TempState state;

    // Before the start: nothing runs.
    {
        std::stop_source source;
        source.request_stop();
        const fs::path marker = state.root() / "marker";
        auto result = platform::runProcess(shell("touch '" + marker.string() + "'"),
                                           options(std::nullopt, source.get_token()));
        EXPECT_TRUE(result.cancelled);
        EXPECT_FALSE(result.exitStatus.has_value());
        EXPECT_THROW(result.throwIfCancelled(), tolvane::CancellationError);
        EXPECT_FALSE(fs::exists(marker));
    }
    // While it runs: stopped from another thread, the child is terminated and reaped.
    {
        std::stop_source source;
        std::atomic<bool> ready{false};
        auto config = shell("echo ready; exec sleep 60");
        config.standardOutput = ProcessOutput::lines([&](std::string_view) { ready = true; });
        std::jthread canceller([&] {
            if (tolvane::testing::waitUntil([&] { return ready.load(); }, 30s)) source.request_stop();
        });
        const auto start = std::chrono::steady_clock::now();
        auto result = platform::runProcess(config, options(60s, source.get_token()));
        EXPECT_TRUE(result.cancelled);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.terminatingSignal, SIGTERM);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    }
    // After the exit: the outcome stands and nothing is signalled.
    {
        std::stop_source source;
        ChildProcess child(shell("echo done"));
        const pid_t pid = child.pid();
        child.wait();
        source.request_stop();
        EXPECT_EQ(child.waitFor(1s, source.get_token()), WaitEvent::exited);
        EXPECT_EQ(child.exitStatus(), 0);
        EXPECT_EQ(child.standardOutput(), "done\n");
        EXPECT_FALSE(child.sendSignal(SIGKILL));
        EXPECT_TRUE(isReaped(pid));
    }
    // Exited but not yet waited for when the stop arrives: the exit wins.
    {
        std::stop_source source;
        ChildProcess child(shell("exit 5"));
        ASSERT_TRUE(tolvane::testing::waitUntil([&] { return !child.isRunning(); }));
        source.request_stop();
        EXPECT_EQ(child.waitFor(std::nullopt, source.get_token()), WaitEvent::exited);
        EXPECT_EQ(child.exitStatus(), 5);
    }
}

TEST(ChildProcessTests, DroppedHandleKillsAndReapsItsChild) {
    pid_t pid;
    {
        ChildProcess child(shell("exec sleep 60"));
        pid = child.pid();
        EXPECT_TRUE(child.isRunning());
        EXPECT_TRUE(child.sendSignal(0));
    }
    EXPECT_TRUE(isReaped(pid));
}

TEST(ChildProcessTests, LeaksNoDescriptors) {
    tolvane::testing::TempState state;
    // A descriptor this process opened without close-on-exec still stays out of the child.
    const fs::path probe = state.root() / "leak-probe";
    int leaky = ::open(probe.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(leaky, 0);
    auto listing = shell("ls -l /proc/self/fd");
    auto seen = platform::runProcess(listing);
    ::close(leaky);
    ASSERT_EQ(seen.exitStatus, 0);
    EXPECT_EQ(seen.standardOutput.find("leak-probe"), std::string::npos) << seen.standardOutput;

    const std::size_t before = openDescriptorCount();
    {
        auto piped = shell("cat; echo err >&2");
        piped.standardInput = ProcessInput::bytes("input");
        EXPECT_EQ(platform::runProcess(piped).standardOutput, "input");

        auto files = shell("echo x");
        files.standardOutput = ProcessOutput::file(state.root() / "out");
        files.standardError = ProcessOutput::null();
        EXPECT_EQ(platform::runProcess(files).exitStatus, 0);

        std::stop_source source;
        auto slow = shell("exec sleep 60");
        EXPECT_TRUE(platform::runProcess(slow, options(50ms, source.get_token())).timedOut);

        auto failing = shell("true");
        failing.standardOutput = ProcessOutput::capture();
        failing.workingDirectory = state.root() / "missing";
        EXPECT_THROW(ChildProcess{failing}, ProcessError);

        ChildProcess dropped(shell("exec sleep 60"));
    }
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(ExecutableLookupTests, FindsTheFirstExecutableOnTheSearchPath) {
    tolvane::testing::TempState state;
    const fs::path a = state.root() / "a";
    const fs::path b = state.root() / "b";
    const fs::path c = state.root() / "c";
    for (const auto& dir : {a, b, c}) fs::create_directories(dir);
    fs::create_directories(a / "tool");                                       // a folder, not a file
    writeFile(b / "tool", "data", fs::perms::owner_read | fs::perms::owner_write);  // not executable
    writeFile(c / "tool", "#!/bin/sh\n", fs::perms::owner_all);
    writeFile(a / "other", "#!/bin/sh\n", fs::perms::owner_all);

    const std::string path = "::" + a.string() + ":" + b.string() + "::" + c.string() + ":";
    struct Case {
        std::string name;
        std::string searchPath;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"tool", path, c / "tool"},
        {"other", path, a / "other"},
        {"missing", path, std::nullopt},
        {"tool", "", std::nullopt},
        {"", path, std::nullopt},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name + " in " + t.searchPath);
        EXPECT_EQ(platform::findExecutable(t.name, t.searchPath), t.expected);
    }
    EXPECT_TRUE(platform::isExecutableFile(c / "tool"));
    EXPECT_FALSE(platform::isExecutableFile(b / "tool"));
    EXPECT_FALSE(platform::isExecutableFile(a / "tool"));
    EXPECT_FALSE(platform::isExecutableFile(a / "absent"));
    EXPECT_TRUE(platform::findExecutable("sh", "/usr/bin:/bin").has_value());
}

}  // namespace
