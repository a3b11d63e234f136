#include "core/media/LinkText.hpp"

#include "platform/text/Text.hpp"

namespace tolvane::linktext {

std::string trimmed(std::string_view text) { return platform::trimmed(text, platform::TrimSet::whitespacesAndNewlines); }

bool containsWhitespace(std::string_view text) {
    for (const char32_t scalar : platform::toUTF32(text)) {
        if (platform::isInTrimSet(scalar, platform::TrimSet::whitespacesAndNewlines)) return true;
    }
    return false;
}

bool isAllNumeric(std::string_view text) {
    const std::u32string scalars = platform::toUTF32(text);
    if (scalars.empty()) return false;
    for (const char32_t scalar : scalars) {
        if (!platform::numericType(scalar)) return false;
    }
    return true;
}

}  // namespace tolvane::linktext
