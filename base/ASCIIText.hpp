#pragma once
// Byte-wise helpers for ASCII text such as protocol fields, /proc files and
// numbers: they look at single bytes and never at Unicode white space (for
// user text, trim with `platform/text`).

#include <string>
#include <string_view>

namespace tolvane {

// Space, tab, line feed, carriage return, vertical tab and form feed.
inline constexpr std::string_view asciiWhitespace = " \t\n\r\v\f";

// `text` without the leading and trailing bytes that occur in `characters`.
[[nodiscard]] std::string_view trimmedASCII(std::string_view text, std::string_view characters = asciiWhitespace);

// Replaces every occurrence of `from` in `text` by `to`, left to right, never
// rescanning replaced bytes; an empty `from` changes nothing.
void replaceAll(std::string& text, std::string_view from, std::string_view to);

}  // namespace tolvane
