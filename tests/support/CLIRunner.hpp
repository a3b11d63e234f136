#pragma once
// Runs the built tolvane-cli as a child process, the way a user would: with
// arguments, this process's environment (which TempState has pointed at a
// temporary state folder) plus extra variables, and optional standard input.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::testing {

struct CLIResult {
    std::string standardOutput;
    std::string standardError;
    // The exit status; 128 + the signal number when a signal ended the program.
    int exitCode = -1;
    bool timedOut = false;
};

class CLIRunner {
public:
    // Uses the program that `locate()` finds; fails the calling test (throws)
    // when there is none.
    CLIRunner();
    explicit CLIRunner(std::filesystem::path executable);

    // Variables added to the environment of every run (an absent value removes one).
    CLIRunner& setEnv(const std::string& name, std::optional<std::string> value);
    // The working folder of every run (this process's when not set).
    CLIRunner& setWorkingDirectory(std::filesystem::path folder);
    // A generous bound per run; a run that passes it is killed and reported as timed out.
    CLIRunner& setTimeLimit(std::chrono::milliseconds limit);

    // Runs the program. Standard input is empty (the null device) unless given.
    CLIResult run(const std::vector<std::string>& arguments,
                  const std::optional<std::string>& standardInput = std::nullopt,
                  const std::map<std::string, std::optional<std::string>>& extraEnvironment = {}) const;

    [[nodiscard]] const std::filesystem::path& executable() const { return executable_; }

    // TOLVANE_CLI_PATH when set, else the newest build/*/cli/tolvane-cli under
    // TOLVANE_SOURCE_DIR. Throws std::runtime_error when neither exists.
    static std::filesystem::path locate();

private:
    std::filesystem::path executable_;
    std::map<std::string, std::optional<std::string>> environment_;
    std::optional<std::filesystem::path> workingDirectory_;
    std::chrono::milliseconds timeLimit_ = std::chrono::minutes(3);
};

}  // namespace tolvane::testing
