#pragma once
// The diagnostics the neural offline stages share: one "[Profiling] " line
// per run on standard error, and numbers with a fixed count of decimals.

#include <cstdint>
#include <string>
#include <vector>
#include <string_view>

namespace sonarith {

class AppLogger;

// Writes "[Profiling] " + `message` + a line feed to standard error in one
// write. A failed write is logged as a warning through `failureLogger`
// ("Failed to write profiling log: " + the reason) and not thrown.
void emitProfileLog(std::string_view message, const AppLogger& failureLogger);

// `value` with `digits` decimals ("%.<digits>f" in the C locale).
[[nodiscard]] std::string decimalText(double value, int digits);

// Lists in brackets: [1, 32, 589, 7] and ["segments", "log_prob"].
[[nodiscard]] std::string bracketedNumbers(const std::vector<std::int64_t>& values);
[[nodiscard]] std::string bracketedNames(const std::vector<std::string>& names);

}  // namespace sonarith
