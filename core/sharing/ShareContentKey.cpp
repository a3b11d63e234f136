#include "core/sharing/ShareContentKey.hpp"

#include "platform/crypto/Base64.hpp"
#include "platform/crypto/Crypto.hpp"

namespace tolvane {

std::string ShareLinkError::description() const {
    return "The operation couldn't be completed. (ShareLinkError error " +
           std::to_string(static_cast<int>(case_)) + ".)";
}

ShareContentKey::ShareContentKey(std::string_view rawValue) {
    auto decoded = rawValue.size() == 43 ? platform::base64URLDecoded(rawValue) : std::nullopt;
    if (!decoded || decoded->size() != byteCount) throw ShareLinkError(ShareLinkError::Case::invalidContentKeyEncoding);
    rawValue_ = std::string(rawValue);
    bytes_ = std::move(*decoded);
}

ShareContentKey ShareContentKey::fromBytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != byteCount) throw ShareLinkError(ShareLinkError::Case::invalidContentKeyEncoding);
    ShareContentKey key;
    key.bytes_.assign(bytes.begin(), bytes.end());
    key.rawValue_ = platform::base64URLEncoded(bytes);
    return key;
}

ShareContentKey ShareContentKey::generate() {
    const auto bytes = platform::randomBytes(byteCount);
    return fromBytes(bytes);
}

}  // namespace tolvane
