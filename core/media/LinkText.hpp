#pragma once
// Small text rules shared by the link checks of this folder.

#include <string>
#include <string_view>

namespace tolvane::linktext {

// The text without white space and line breaks at both ends.
[[nodiscard]] std::string trimmed(std::string_view text);
// Whether any character of the text is white space or a line break.
[[nodiscard]] bool containsWhitespace(std::string_view text);
// Whether the text is not empty and every character has a Unicode numeric
// type (decimal digits of any script, vulgar fractions and the like).
[[nodiscard]] bool isAllNumeric(std::string_view text);

}  // namespace tolvane::linktext
