#include "tests/support/CLIRunner.hpp"

#include "platform/process/ChildProcess.hpp"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace tolvane::testing {

namespace fs = std::filesystem;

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

CLIRunner::CLIRunner() : executable_(locate()) {}

CLIRunner::CLIRunner(fs::path executable) : executable_(std::move(executable)) {}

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
    platform::ProcessConfiguration configuration;
    configuration.executable = executable_;
    configuration.arguments = arguments;
    configuration.environmentOverrides = environment_;
    for (const auto& [name, value] : extraEnvironment) configuration.environmentOverrides[name] = value;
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
