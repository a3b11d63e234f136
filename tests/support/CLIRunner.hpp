#pragma once
// Runs tolvane-cli the way a user would: with arguments, this process's
// environment (which TempState has pointed at a temporary state folder) plus
// the runner's variables, a working folder and optional standard input; it
// answers what the program wrote to standard output and standard error and
// its exit code.
//
// A runner runs the program in one of two ways, chosen when it is made:
// - In this process (the default): the program's entry point runs on the
//   calling thread with descriptors 0, 1 and 2 on in-memory files, and the
//   variables and the working folder set for the run and put back after it.
//   The background work of the run is waited for and the process-wide
//   services the program installs are taken back, so each run starts as a new
//   process would. Runs of this kind take turns (the descriptors belong to the
//   whole process); a run has no time limit; a variable that would end the
//   process (a relative state folder) is refused. Sanitizer reports and the
//   text of a run that aborts still reach this process's standard error.
// - As a child process (`program()`, or an executable's path): for what only
//   a process shows: the exit status of a process, the libraries the loader
//   maps, the environment a process inherits, several processes working on
//   one library at once, a program run as another user.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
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

// A program's code from its arguments to its exit code, run in this process.
using CLIEntryPoint = std::function<int(std::span<const std::string> arguments)>;

class CLIRunner {
public:
    // tolvane-cli in this process.
    CLIRunner();
    // Another entry point in this process (a root with test-only commands).
    explicit CLIRunner(CLIEntryPoint entryPoint);
    // `executable` as a child process.
    explicit CLIRunner(std::filesystem::path executable);
    // The built tolvane-cli (`locate()`) as a child process. Throws
    // std::runtime_error when there is none.
    [[nodiscard]] static CLIRunner program();

    // Variables added to the environment of every run (an absent value removes one).
    CLIRunner& setEnv(const std::string& name, std::optional<std::string> value);
    // The working folder of every run (this process's when not set).
    CLIRunner& setWorkingDirectory(std::filesystem::path folder);
    // A generous bound per run of a child process; a child that passes it is
    // killed and reported as timed out.
    CLIRunner& setTimeLimit(std::chrono::milliseconds limit);

    // Runs the program. Standard input is empty (the null device) unless given.
    CLIResult run(const std::vector<std::string>& arguments,
                  const std::optional<std::string>& standardInput = std::nullopt,
                  const std::map<std::string, std::optional<std::string>>& extraEnvironment = {}) const;

    [[nodiscard]] bool runsInProcess() const { return !executable_.has_value(); }

    // TOLVANE_CLI_PATH when set, else the newest build/*/cli/tolvane-cli under
    // TOLVANE_SOURCE_DIR. Throws std::runtime_error when neither exists.
    static std::filesystem::path locate();

private:
    CLIResult runInProcess(const std::vector<std::string>& arguments, const std::optional<std::string>& standardInput,
                           const std::map<std::string, std::optional<std::string>>& environment) const;
    CLIResult runChild(const std::vector<std::string>& arguments, const std::optional<std::string>& standardInput,
                       const std::map<std::string, std::optional<std::string>>& environment) const;

    CLIEntryPoint entryPoint_;
    std::optional<std::filesystem::path> executable_;
    std::map<std::string, std::optional<std::string>> environment_;
    std::optional<std::filesystem::path> workingDirectory_;
    std::chrono::milliseconds timeLimit_ = std::chrono::minutes(3);
};

}  // namespace tolvane::testing
