#pragma once
// The error table of the output contract: for any error, its `errorType` key,
// its fix hint and whether it counts as misuse of the command line (exit
// code 2 instead of 1). An error of a type the table does not know has the
// key "runtime", no fix hint and is not misuse.

#include <exception>
#include <optional>
#include <string>

namespace tolvane {

struct CLIErrorType {
    [[nodiscard]] static std::string key(const std::exception& error);
    [[nodiscard]] static std::string key(const std::exception_ptr& error);
};

struct CLIErrorFix {
    [[nodiscard]] static std::optional<std::string> message(const std::exception& error);
    [[nodiscard]] static std::optional<std::string> message(const std::exception_ptr& error);
};

[[nodiscard]] bool isCLIValidationMisuse(const std::exception& error);
[[nodiscard]] bool isCLIValidationMisuse(const std::exception_ptr& error);

}  // namespace tolvane
