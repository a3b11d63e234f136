#pragma once
// The one text form of every binary value of sharing: base64url without
// padding, decoded strictly and only in canonical form.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::ShareBase64URL {

// Standard base64 with "+" as "-", "/" as "_" and no "=" fill.
[[nodiscard]] std::string encode(std::span<const std::uint8_t> bytes);

// None for an empty text, a character outside letters, digits, "-" and "_",
// a length that is no valid base64 length, or a text that the decoded bytes
// do not reproduce exactly (stray bits in the last character).
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace tolvane::ShareBase64URL
