#include "core/sharing/ShareIdentifiers.hpp"

#include "core/sharing/ShareBase64URL.hpp"
#include "platform/crypto/Crypto.hpp"

namespace tolvane::ShareIdentifiers {

std::string generateIdempotencyKey() { return ShareBase64URL::encode(platform::randomBytes(16)); }

std::string generate16ByteIdentifier() { return ShareBase64URL::encode(platform::randomBytes(16)); }

}  // namespace tolvane::ShareIdentifiers
