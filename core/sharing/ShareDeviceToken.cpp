#include "core/sharing/ShareDeviceToken.hpp"

#include "platform/crypto/Crypto.hpp"

namespace tolvane {

ShareDeviceToken::ShareDeviceToken(std::span<const std::uint8_t> selectorBytes,
                                   std::span<const std::uint8_t> secretBytes)
    : selector(selectorBytes.begin(), selectorBytes.end()), secret(secretBytes.begin(), secretBytes.end()) {
    if (selector.size() != selectorByteCount || secret.size() != secretByteCount) throw ShareCredentialTokenError();
}

ShareDeviceToken ShareDeviceToken::generate() {
    const auto selectorBytes = platform::randomBytes(selectorByteCount);
    const auto secretBytes = platform::randomBytes(secretByteCount);
    return ShareDeviceToken(selectorBytes, secretBytes);
}

}  // namespace tolvane
