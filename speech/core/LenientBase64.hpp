#pragma once
// Base64 text as model parameter files carry it: wrapped over several lines
// or with other stray characters between the groups.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace sonarith {

// The bytes of standard Base64 after every character outside the alphabet
// (A–Z, a–z, 0–9, "+", "/") and its "=" padding is dropped; none when what
// is left is not valid padded Base64.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> lenientBase64Decoded(std::string_view text);

}  // namespace sonarith
