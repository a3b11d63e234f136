#pragma once
// Random identifiers of sharing: 16 secure random bytes as unpadded base64url
// (22 characters).

#include <string>

namespace tolvane::ShareIdentifiers {

[[nodiscard]] std::string generateIdempotencyKey();
[[nodiscard]] std::string generate16ByteIdentifier();

}  // namespace tolvane::ShareIdentifiers
