#pragma once
// The failures of starting and driving a child process.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include <filesystem>
#include <string>

namespace platform {

class ProcessError final : public tolvane::Error {
public:
    enum class Case {
        executableNotFound,   // no file at the executable path
        notExecutable,        // the path exists but is not an executable file
        launchFailed,         // posix_spawn (or the set-up before it) failed
        outputFileFailed,     // a file for standard output or error could not be opened
        systemCallFailed,     // a pipe, poll or wait call failed
    };
    friend constexpr auto enumTable(Case) {
        using enum Case;
        return tolvane::enumCaseNames<Case>({
            {executableNotFound, "executableNotFound"},
            {notExecutable, "notExecutable"},
            {launchFailed, "launchFailed"},
            {outputFileFailed, "outputFileFailed"},
            {systemCallFailed, "systemCallFailed"},
        });
    }

    ProcessError(Case kind, std::filesystem::path path, int code = 0, std::string detail = {});

    [[nodiscard]] Case kind() const { return case_; }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    // The errno value behind the failure, or 0.
    [[nodiscard]] int code() const { return code_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "ProcessError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }

private:
    Case case_;
    std::filesystem::path path_;
    int code_;
    std::string detail_;
};

}  // namespace platform
