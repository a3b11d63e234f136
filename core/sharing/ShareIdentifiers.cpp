#include "core/sharing/ShareIdentifiers.hpp"

#include "platform/crypto/Base64.hpp"
#include "platform/crypto/Crypto.hpp"

namespace tolvane::ShareIdentifiers {

std::string generateIdempotencyKey() { return platform::base64URLEncoded(platform::randomBytes(16)); }

std::string generate16ByteIdentifier() { return platform::base64URLEncoded(platform::randomBytes(16)); }

}  // namespace tolvane::ShareIdentifiers
