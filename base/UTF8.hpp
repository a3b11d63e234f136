#pragma once
#include <cstddef>
#include <string>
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

// Text as a terminal may show it, whoever wrote it (a log line, a title a
// server sent, a stored file name): "\n", "\r" and "\t" for those, "\xNN"
// for the other C0 controls and DEL, "\uNNNN" for the C1 controls (U+0080 to
// U+009F), everything else unchanged. The result never carries a terminal
// control sequence.
[[nodiscard]] std::string terminalSafeText(std::string_view text);

}  // namespace tolvane
