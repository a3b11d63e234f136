#pragma once
// Trimming by a scalar predicate, for character sets the fixed trim sets of
// Text.hpp do not cover (punctuation and symbols, everything but word
// characters, white space plus a few marks).

#include <functional>
#include <string>
#include <string_view>

namespace platform {

// The text without the scalars for which `isTrimmed` holds at both ends (an
// ill-formed byte is offered as U+FFFD).
[[nodiscard]] std::string trimmedWhere(std::string_view text, const std::function<bool(char32_t)>& isTrimmed);

}  // namespace platform
