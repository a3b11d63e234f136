#pragma once
// Turns a progress line such as "Downloading 42.5 %" into a fraction.

#include <optional>
#include <string_view>

namespace tolvane::OnboardingProgressParser {

// The first "<1-3 digits>[.<digits>] %" of the line divided by 100; none
// without one or for a value above 100.
[[nodiscard]] std::optional<double> parseProgressFraction(std::string_view line);

}  // namespace tolvane::OnboardingProgressParser
