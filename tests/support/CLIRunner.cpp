#include "tests/support/CLIRunner.hpp"

#include "base/BackgroundTasks.hpp"
#include "cli/ProgramRun.hpp"
#include "core/foundation/AppPaths.hpp"
#include "platform/process/ChildProcess.hpp"
#include "tests/support/OutputCapture.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace tolvane::testing {

namespace fs = std::filesystem;

namespace {

// The program's descriptors belong to the whole process: in-process runs take turns.
std::mutex& inProcessRunTurn() {
    static std::mutex turn;
    return turn;
}

// Sets variables for one run and puts the previous values back.
class RunVariables {
public:
    explicit RunVariables(const std::map<std::string, std::optional<std::string>>& variables) {
        for (const auto& [name, value] : variables) {
            const char* old = std::getenv(name.c_str());
            saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
            set(name, value);
        }
    }
    ~RunVariables() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) set(it->first, it->second);
    }
    RunVariables(const RunVariables&) = delete;
    RunVariables& operator=(const RunVariables&) = delete;

private:
    static void set(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Moves this process into the run's working folder and back.
class RunWorkingDirectory {
public:
    explicit RunWorkingDirectory(const std::optional<fs::path>& folder) {
        if (!folder) return;
        saved_ = fs::current_path();
        fs::current_path(*folder);
    }
    ~RunWorkingDirectory() {
        std::error_code ec;
        if (saved_) fs::current_path(*saved_, ec);
    }
    RunWorkingDirectory(const RunWorkingDirectory&) = delete;
    RunWorkingDirectory& operator=(const RunWorkingDirectory&) = delete;

private:
    std::optional<fs::path> saved_;
};

// Points descriptor 0 at the run's input (an in-memory file) or at the null device.
class RunStandardInput {
public:
    explicit RunStandardInput(const std::optional<std::string>& input) {
        int source = -1;
        if (input) {
            source = ::memfd_create("tolvane-cli-input", MFD_CLOEXEC);
            if (source < 0) throw std::system_error(errno, std::generic_category(), "memfd_create");
            std::size_t written = 0;
            while (written < input->size()) {
                const ssize_t count = ::write(source, input->data() + written, input->size() - written);
                if (count <= 0) throw std::system_error(errno, std::generic_category(), "write");
                written += static_cast<std::size_t>(count);
            }
            ::lseek(source, 0, SEEK_SET);
        } else {
            source = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (source < 0) throw std::system_error(errno, std::generic_category(), "open /dev/null");
        }
        saved_ = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
        ::dup2(source, STDIN_FILENO);
        ::close(source);
    }
    ~RunStandardInput() {
        if (saved_ >= 0) {
            ::dup2(saved_, STDIN_FILENO);
            ::close(saved_);
        } else {
            ::close(STDIN_FILENO);
        }
    }
    RunStandardInput(const RunStandardInput&) = delete;
    RunStandardInput& operator=(const RunStandardInput&) = delete;

private:
    int saved_ = -1;
};

// What a run has written to its standard error so far, and where this
// process's own standard error is, for the abort handler below.
std::atomic<int> capturedErrorsFile{-1};
std::atomic<int> ownStandardError{-1};

// A run that aborts (a failed check, an uncaught exception) would take its
// last words into the capture and end this process without a trace: copy them
// to this process's standard error, then abort as before.
extern "C" void copyCapturedErrorsThenAbort(int signal) {
    const int from = capturedErrorsFile.load();
    const int to = ownStandardError.load();
    if (from >= 0 && to >= 0) {
        char buffer[4096];
        off_t offset = 0;
        ssize_t count = 0;
        while ((count = ::pread(from, buffer, sizeof buffer, offset)) > 0) {
            (void)!::write(to, buffer, static_cast<std::size_t>(count));
            offset += count;
        }
    }
    ::raise(signal);  // SA_RESETHAND: the default action this time
}

// Keeps reports of the sanitizers and the text of an abort on this process's
// own standard error while a run's standard error is captured.
class RunDiagnostics {
public:
    explicit RunDiagnostics(const OutputCapture& errors) {
        capturedErrorsFile = errors.file();
        ownStandardError = errors.savedDescriptor();
        struct sigaction action {};
        action.sa_handler = copyCapturedErrorsThenAbort;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGABRT, &action, &previousAbort_);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        if (__sanitizer_get_report_path() == nullptr) {
            __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(errors.savedDescriptor())));
            reportsMoved_ = true;
        }
#endif
    }
    ~RunDiagnostics() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        if (reportsMoved_) __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(STDERR_FILENO)));
#endif
        ::sigaction(SIGABRT, &previousAbort_, nullptr);
        capturedErrorsFile = -1;
        ownStandardError = -1;
    }
    RunDiagnostics(const RunDiagnostics&) = delete;
    RunDiagnostics& operator=(const RunDiagnostics&) = delete;

private:
    struct sigaction previousAbort_ {};
    [[maybe_unused]] bool reportsMoved_ = false;
};

// How long the background work of a run may take after the program's own
// bounded wait: work that outlives a run would act in the next test's state.
constexpr auto backgroundWorkBound = std::chrono::minutes(2);

}  // namespace

fs::path CLIRunner::locate() {
    if (const char* path = std::getenv("TOLVANE_CLI_PATH"); path != nullptr && *path != '\0') {
        if (platform::isExecutableFile(path)) return fs::path(path);
        throw std::runtime_error(std::string("TOLVANE_CLI_PATH names no executable file: ") + path);
    }
    const char* source = std::getenv("TOLVANE_SOURCE_DIR");
    if (source == nullptr || *source == '\0') {
        throw std::runtime_error("Neither TOLVANE_CLI_PATH nor TOLVANE_SOURCE_DIR is set.");
    }
    std::optional<fs::path> newest;
    fs::file_time_type newestTime{};
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::path(source) / "build", ec)) {
        fs::path candidate = entry.path() / "cli" / "tolvane-cli";
        if (!platform::isExecutableFile(candidate)) continue;
        auto time = fs::last_write_time(candidate, ec);
        if (ec) continue;
        if (!newest || time > newestTime) {
            newest = candidate;
            newestTime = time;
        }
    }
    if (!newest) throw std::runtime_error("No built tolvane-cli under " + std::string(source) + "/build.");
    return *newest;
}

CLIRunner::CLIRunner()
    : entryPoint_([](std::span<const std::string> arguments) { return runProgram(arguments); }) {}

CLIRunner::CLIRunner(CLIEntryPoint entryPoint) : entryPoint_(std::move(entryPoint)) {}

CLIRunner::CLIRunner(fs::path executable) : executable_(std::move(executable)) {}

CLIRunner CLIRunner::program() { return CLIRunner(locate()); }

CLIRunner& CLIRunner::setEnv(const std::string& name, std::optional<std::string> value) {
    environment_[name] = std::move(value);
    return *this;
}

CLIRunner& CLIRunner::setWorkingDirectory(fs::path folder) {
    workingDirectory_ = std::move(folder);
    return *this;
}

CLIRunner& CLIRunner::setTimeLimit(std::chrono::milliseconds limit) {
    timeLimit_ = limit;
    return *this;
}

CLIResult CLIRunner::run(const std::vector<std::string>& arguments, const std::optional<std::string>& standardInput,
                         const std::map<std::string, std::optional<std::string>>& extraEnvironment) const {
    std::map<std::string, std::optional<std::string>> environment = environment_;
    for (const auto& [name, value] : extraEnvironment) environment[name] = value;
    return runsInProcess() ? runInProcess(arguments, standardInput, environment)
                           : runChild(arguments, standardInput, environment);
}

CLIResult CLIRunner::runInProcess(const std::vector<std::string>& arguments,
                                  const std::optional<std::string>& standardInput,
                                  const std::map<std::string, std::optional<std::string>>& environment) const {
    const std::lock_guard turn(inProcessRunTurn());
    CLIResult result;
    bool backgroundWorkDone = true;
    {
        const RunVariables variables(environment);
        if (AppPathsResolver(processEnvironment(), std::nullopt).hasRelativeDebugAppStateDir()) {
            throw std::runtime_error("A relative TOLVANE_DEBUG_APP_STATE_DIR ends the process: run it with "
                                     "CLIRunner::program().");
        }
        const RunWorkingDirectory folder(workingDirectory_);
        const RunStandardInput input(standardInput);
        OutputCapture errors(STDERR_FILENO);
        OutputCapture output(STDOUT_FILENO);
        {
            const RunDiagnostics diagnostics(errors);
            const auto finishRun = [&] {
                releaseProgramServices();
                backgroundWorkDone = BackgroundTasks::shared().drain(backgroundWorkBound);
            };
            try {
                // A process reports the low eight bits of what main returns.
                result.exitCode = entryPoint_(arguments) & 0xFF;
            } catch (...) {
                finishRun();
                throw;
            }
            finishRun();
        }
        result.standardOutput = output.finish();
        result.standardError = errors.finish();
    }
    if (!backgroundWorkDone) {
        ADD_FAILURE() << "Background work of `" << ::testing::PrintToString(arguments)
                      << "` was still running " << backgroundWorkBound.count() << " minutes after the run.";
    }
    return result;
}

CLIResult CLIRunner::runChild(const std::vector<std::string>& arguments,
                              const std::optional<std::string>& standardInput,
                              const std::map<std::string, std::optional<std::string>>& environment) const {
    platform::ProcessConfiguration configuration;
    configuration.executable = *executable_;
    configuration.arguments = arguments;
    configuration.environmentOverrides = environment;
    configuration.workingDirectory = workingDirectory_;
    configuration.standardInput =
        standardInput ? platform::ProcessInput::bytes(*standardInput) : platform::ProcessInput::null();
    configuration.standardOutput = platform::ProcessOutput::capture();
    configuration.standardError = platform::ProcessOutput::capture();

    platform::RunOptions options;
    options.timeLimit = timeLimit_;
    platform::ProcessResult outcome = platform::runProcess(configuration, options);

    CLIResult result;
    result.standardOutput = std::move(outcome.standardOutput);
    result.standardError = std::move(outcome.standardError);
    result.timedOut = outcome.timedOut;
    if (outcome.exitStatus) {
        result.exitCode = *outcome.exitStatus;
    } else if (outcome.terminatingSignal) {
        result.exitCode = 128 + *outcome.terminatingSignal;
    }
    return result;
}

}  // namespace tolvane::testing
