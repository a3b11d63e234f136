#include "base/NumberText.hpp"

#include "base/ASCIIText.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <system_error>

namespace tolvane {
namespace {

template <typename Integer>
std::string integerText(Integer value) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Shortest round-trip digits; fixed notation inside [1e-4, 1e16), exponent
// notation outside it. Integral values in fixed notation get ".0" appended
// when `keepPointZero` is set.
template <typename Floating>
std::string floatingText(Floating value, bool keepPointZero) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

    const Floating magnitude = std::fabs(value);
    const bool exponentForm = magnitude != 0 && (magnitude < Floating(1e-4) || magnitude >= Floating(1e16));
    // Fixed notation below 1e16 needs at most 17 integer digits plus the
    // fraction digits of a number no smaller than 1e-4.
    char buffer[64];
    const auto format = exponentForm ? std::chars_format::scientific : std::chars_format::fixed;
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    std::string text(buffer, result.ptr);
    if (!exponentForm && keepPointZero && text.find('.') == std::string::npos) {
        text += ".0";
    }
    return text;
}

}  // namespace

std::string numberText(long long value) { return integerText(value); }
std::string numberText(unsigned long long value) { return integerText(value); }
std::string numberText(double value) { return floatingText(value, true); }
std::string numberText(float value) { return floatingText(value, true); }

std::string shortestNumberText(double value) { return floatingText(value, false); }

std::optional<std::int64_t> parseDecimalInteger(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const std::string digits = negative ? "-" + std::string(text) : std::string(text);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

namespace {

// The C library's conversion in the "C" locale over the whole text.
template <class T, T (*Convert)(const char*, char**, locale_t)>
std::optional<T> parseWholeCLocaleNumber(std::string_view text) {
    // The conversion skips leading white space by itself; a value that starts with it is refused here.
    if (text.empty() || asciiWhitespace.find(text.front()) != std::string_view::npos) return std::nullopt;
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (cLocale == static_cast<locale_t>(nullptr)) return std::nullopt;
    const std::string copy(text);  // NUL-terminated; an embedded NUL stops the conversion short
    char* end = nullptr;
    const T value = Convert(copy.c_str(), &end, cLocale);
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<float> parseCLocaleFloat(std::string_view text) { return parseWholeCLocaleNumber<float, ::strtof_l>(text); }

std::optional<double> parseCLocaleDouble(std::string_view text) {
    return parseWholeCLocaleNumber<double, ::strtod_l>(text);
}

}  // namespace tolvane
