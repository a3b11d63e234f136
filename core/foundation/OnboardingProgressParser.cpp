#include "core/foundation/OnboardingProgressParser.hpp"

#include "platform/text/Regex.hpp"

#include <charconv>
#include <string>

namespace tolvane::OnboardingProgressParser {

std::optional<double> parseProgressFraction(std::string_view line) {
    static const platform::Regex expression(R"((\d{1,3}(?:\.\d+)?)\s*%)");
    const auto match = expression.firstMatch(line);
    if (!match) return std::nullopt;
    const std::string& number = (*match)[1].text;
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    if (value < 0 || value > 100) return std::nullopt;
    return value / 100.0;
}

}  // namespace tolvane::OnboardingProgressParser
