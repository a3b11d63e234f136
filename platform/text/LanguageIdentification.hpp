#pragma once
// A guess at the language of a text from the scripts of its letters, for the
// languages whose script alone names them.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The bare language code of the script most letters of `text` are written
// in: Han gives "ja" when the text also holds kana, else "zh"; Hiragana or
// Katakana "ja"; Thai "th", Lao "lo", Myanmar "my", Hangul "ko". None when
// most letters are of another script, or the text has no letters.
[[nodiscard]] std::optional<std::string> dominantLanguageCode(std::string_view text);

}  // namespace platform
