#pragma once
#include <string_view>

namespace tolvane {

// Whether `text` is well-formed UTF-8: no stray continuation bytes, no
// truncated sequences, no overlong forms, no surrogates, nothing past U+10FFFF.
[[nodiscard]] bool isValidUTF8(std::string_view text);

}  // namespace tolvane
