#pragma once
// Internal to this folder: the regular-expression steps of the clean-up, which
// never fail. A pattern that does not compile gives no expression (its step
// is left out), and a replacement that cannot finish leaves the text as it was.

#include "platform/text/Regex.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::detail {

// The compiled expression, or none when the pattern does not compile.
[[nodiscard]] std::optional<platform::Regex> optionalRegex(std::string_view pattern,
                                                           platform::RegexOptions options = {});

// Every match of `regex` in `text` replaced by the template; the text
// unchanged when there is no expression or the matching fails.
[[nodiscard]] std::string replacingMatches(const std::optional<platform::Regex>& regex, std::string_view text,
                                           std::string_view replacementTemplate);

// Whether `regex` matches anywhere; false when there is no expression or the matching fails.
[[nodiscard]] bool matchesAnywhere(const std::optional<platform::Regex>& regex, std::string_view text);

// The escaped text with every space matching any run of white space.
[[nodiscard]] std::string spacedPhrasePattern(std::string_view text);

}  // namespace tolvane::detail
