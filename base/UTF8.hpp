#pragma once
#include <cstddef>
#include <string_view>

namespace tolvane {

// Whether `text` is well-formed UTF-8: no stray continuation bytes, no
// truncated sequences, no overlong forms, no surrogates, nothing past U+10FFFF.
[[nodiscard]] bool isValidUTF8(std::string_view text);

// The length in bytes (1 to 4) of the well-formed UTF-8 sequence that starts
// at byte `index` of `text`; 0 when the bytes there are not one (by the rules
// of isValidUTF8, a sequence running past the end included). `index` must lie
// inside `text`.
[[nodiscard]] std::size_t utf8SequenceLength(std::string_view text, std::size_t index);

}  // namespace tolvane
