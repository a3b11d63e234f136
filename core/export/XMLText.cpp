#include "core/export/XMLText.hpp"

#include "platform/text/Text.hpp"

namespace tolvane::XMLText {

namespace {

bool allowedInXML10(char32_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

std::string sanitized(std::string_view text) {
    std::u32string kept;
    for (const char32_t c : platform::toUTF32(text)) {
        if (allowedInXML10(c)) kept += c;
    }
    return platform::toUTF8(kept);
}

std::string escapedText(std::string_view text) {
    std::string out;
    for (const char c : sanitized(text)) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string escapedAttribute(std::string_view text) {
    std::string out;
    for (const char c : escapedText(text)) {
        switch (c) {
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace tolvane::XMLText
