#include "platform/preferences/PreferenceValue.hpp"

#include "base/ASCIIText.hpp"

#include <cctype>
#include <charconv>
#include <string>

namespace platform {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

bool lenientStringBoolean(std::string_view raw) {
    const std::string_view text = tolvane::trimmedASCII(raw);
    if (equalsIgnoringCase(text, "true") || equalsIgnoringCase(text, "yes")) return true;
    if (equalsIgnoringCase(text, "false") || equalsIgnoringCase(text, "no")) return false;
    // A decimal number: optional sign, digits with an optional fraction.
    std::string_view number = text;
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    const std::string_view magnitude = (!number.empty() && number.front() == '-') ? number.substr(1) : number;
    if (magnitude.empty() || !(std::isdigit(static_cast<unsigned char>(magnitude.front())) || magnitude.front() == '.')) {
        return false;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value,
                                              std::chars_format::fixed);
    if (error != std::errc() || end != number.data() + number.size()) return false;
    return value != 0;
}

}  // namespace

std::string_view PreferenceValue::typeName() const {
    static constexpr std::string_view names[] = {"bool", "integer", "double", "string",
                                                 "data", "date",    "array",  "dictionary"};
    return names[storage_.index()];
}

bool lenientBoolean(const PreferenceValue& value) {
    if (const auto* b = value.getIf<bool>()) return *b;
    if (const auto* i = value.getIf<std::int64_t>()) return *i != 0;
    if (const auto* d = value.getIf<double>()) return *d != 0;
    if (const auto* s = value.getIf<std::string>()) return lenientStringBoolean(*s);
    return false;
}

}  // namespace platform
