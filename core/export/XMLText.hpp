#pragma once
// Text placed into the XML documents the exports write (DAPT, Word).

#include <string>
#include <string_view>

namespace tolvane::XMLText {

// Only what XML 1.0 allows: tab, line feed, carriage return, U+0020 to
// U+D7FF, U+E000 to U+FFFD and U+10000 to U+10FFFF; every other character is
// dropped; ill-formed UTF-8 becomes U+FFFD.
[[nodiscard]] std::string sanitized(std::string_view text);
// Element text: sanitized, then "&", "<" and ">" escaped; quotes stay.
[[nodiscard]] std::string escapedText(std::string_view text);
// Attribute values: as element text, plus "\"" and "'".
[[nodiscard]] std::string escapedAttribute(std::string_view text);

}  // namespace tolvane::XMLText
