#pragma once
// The one rule for the exit code a command's failure ends the process with:
// 0, 1, 2 or the code a command requested (the root's error exit and the
// command telemetry event both use it).

#include <cstdint>
#include <exception>

namespace tolvane {

// The process exit code for `error` (the rules are listed in CLIExitCodes.cpp).
[[nodiscard]] std::int32_t normalizedExitCode(const std::exception_ptr& error);

}  // namespace tolvane
