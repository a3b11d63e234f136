// The CLI runner: the built program as a child process, and the program in
// this process, which must print what the program prints and leave nothing
// behind that a later run or test would notice.

#include "tests/support/CLIRunner.hpp"

#include "base/BackgroundTasks.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/telemetry/Telemetry.hpp"
#include "core/transcription/EffectiveSpeakerAttribution.hpp"
#include "core/transcription/SpeakerAttributionProjection.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/log/Logger.hpp"
#include "speech/hub/ModelHub.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::CLIResult;
using testing::CLIRunner;
using testing::TempState;

TEST(CLIRunnerTests, RunsTheBuiltProgram) {
    TempState state;
    const CLIRunner cli = CLIRunner::program();
    EXPECT_FALSE(cli.runsInProcess());
    auto result = cli.run({"--version"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_FALSE(result.timedOut);
    ASSERT_FALSE(result.standardOutput.empty());
    EXPECT_EQ(result.standardOutput.back(), '\n');
    EXPECT_EQ(CLIRunner().run({"--version"}).standardOutput, result.standardOutput);
}

// Each command line in a fresh state folder, once in this process and once as
// the built program: the same output, errors and exit code.
TEST(CLIRunnerTests, InProcessRunsPrintWhatTheProgramPrints) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> input;
    };
    const std::vector<Case> cases = {
        {{"bogus", "--json"}, std::nullopt},
        {{"vocab", "import", "--dry-run"}, std::string("{\"schema\": \"something else\"}")},
    };
    const CLIRunner inProcess;
    const CLIRunner program = CLIRunner::program();
    EXPECT_TRUE(inProcess.runsInProcess());
    for (const auto& [arguments, input] : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        CLIResult here;
        CLIResult there;
        {
            TempState state;
            here = inProcess.run(arguments, input);
        }
        {
            TempState state;
            there = program.run(arguments, input);
        }
        EXPECT_EQ(here.exitCode, there.exitCode);
        EXPECT_EQ(here.standardOutput, there.standardOutput);
        EXPECT_EQ(here.standardError, there.standardError);
        EXPECT_FALSE(here.timedOut);
    }
}

// What a run of the program could leave in this process.
struct ProcessTraces {
    std::size_t descriptors = 0;
    std::size_t threads = 0;
    bool operator==(const ProcessTraces&) const = default;
};

ProcessTraces processTraces() {
    ProcessTraces traces;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++traces.descriptors;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++traces.threads;
    return traces;
}

std::pair<dev_t, ino_t> fileIdentity(int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) return {0, 0};
    return {status.st_dev, status.st_ino};
}

TEST(CLIRunnerTests, AnInProcessRunLeavesNothingBehind) {
    const CLIRunner cli;
    // A command that writes to the library and logs, with telemetry on (to a closed port).
    const auto runInFreshState = [&](const std::string& word) {
        TempState state;
        const auto environmentBefore = processEnvironment();
        const auto folderBefore = fs::current_path();
        const std::vector<std::pair<dev_t, ino_t>> streamsBefore = {fileIdentity(0), fileIdentity(1), fileIdentity(2)};

        CLIRunner runner = cli;
        runner.setWorkingDirectory(state.home()).setEnv("TOLVANE_TELEMETRY_URL", "http://127.0.0.1:9");
        const auto added = runner.run({"vocab", "words", "add", word}, std::string("input nobody reads"),
                                      {{"TOLVANE_TELEMETRY", "on"}});
        EXPECT_EQ(added.exitCode, 0) << added.standardError;
        EXPECT_EQ(added.standardOutput, "Added vocabulary anchor: " + word + "\n");
        // The next run in the same state sees the first one's word.
        const auto listed = runner.run({"vocab", "words", "list", "--json"});
        EXPECT_NE(listed.standardOutput.find("\"word\" : \"" + word + "\""), std::string::npos) << listed.standardOutput;

        // Variables, working folder and standard streams are this process's again.
        EXPECT_EQ(processEnvironment(), environmentBefore);
        EXPECT_EQ(fs::current_path(), folderBefore);
        EXPECT_EQ((std::vector<std::pair<dev_t, ino_t>>{fileIdentity(0), fileIdentity(1), fileIdentity(2)}),
                  streamsBefore);
        // The services the program installs are taken back, and its work is done.
        EXPECT_EQ(Telemetry::currentService(), nullptr);
        EXPECT_EQ(installedSpeakerAttributionProjectionResolver(), nullptr);
        EXPECT_EQ(installedSpeakerCorrectionReplay(), nullptr);
        EXPECT_NE(sonarith::defaultModelsDirectory(), AppPaths::sonarithModelsDirURL());
        EXPECT_EQ(BackgroundTasks::shared().runningCount(), 0u);
        // This process's own records no longer go to the program's log file.
        platform::Logger("com.tolvane.tests", "CLIRunner").error("written_after_the_run");
        const fs::path log = fs::path(AppPaths::logsDir()) / "tolvane.log";
        if (fs::exists(log)) {
            EXPECT_EQ(platform::readFile(log).find("written_after_the_run"), std::string::npos);
        }
    };

    runInFreshState("Kubernetes");
    const ProcessTraces afterOneRun = processTraces();
    // A run in another state folder starts from nothing and adds nothing to the process.
    {
        TempState state;
        EXPECT_EQ(cli.run({"vocab", "words", "list", "--json"}).standardOutput, "[]\n");
    }
    runInFreshState("Quarlo");
    EXPECT_EQ(processTraces(), afterOneRun);
}

// A run that aborts ends this process too; what it wrote to standard error is
// not lost in the capture but reaches this process's own.
TEST(CLIRunnerDeathTest, ARunThatAbortsLeavesItsLastWordsOnStandardError) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    const CLIRunner aborting([](std::span<const std::string>) -> int {
        const std::string words = "last words before the abort\n";
        (void)!::write(STDERR_FILENO, words.data(), words.size());
        std::abort();
    });
    EXPECT_DEATH((void)aborting.run({}), "last words before the abort");
}

// The program ends the process on a relative state folder: not this one.
TEST(CLIRunnerTests, ARelativeStateFolderIsRefusedInThisProcess) {
    TempState state;
    const auto environmentBefore = processEnvironment();
    EXPECT_THROW(CLIRunner().run({"history"}, std::nullopt, {{"TOLVANE_DEBUG_APP_STATE_DIR", "relative/state"}}),
                 std::runtime_error);
    EXPECT_EQ(processEnvironment(), environmentBefore);
}

}  // namespace
}  // namespace tolvane
