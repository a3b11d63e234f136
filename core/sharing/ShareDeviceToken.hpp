#pragma once
// The device's secret towards the share service: a 16-byte selector and a
// 32-byte secret.

#include "base/Error.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tolvane {

class ShareCredentialTokenError final : public Error {
public:
    [[nodiscard]] std::string description() const override {
        return "The operation couldn't be completed. (ShareCredentialTokenError error 0.)";
    }
    [[nodiscard]] std::string typeName() const override { return "ShareCredentialTokenError"; }
    [[nodiscard]] std::string caseName() const override { return "malformed"; }
};

struct ShareDeviceToken {
    static constexpr std::size_t selectorByteCount = 16;
    static constexpr std::size_t secretByteCount = 32;

    std::vector<std::uint8_t> selector;
    std::vector<std::uint8_t> secret;

    // Throws ShareCredentialTokenError when a part has the wrong length.
    ShareDeviceToken(std::span<const std::uint8_t> selectorBytes, std::span<const std::uint8_t> secretBytes);
    // 16 and 32 fresh secure random bytes.
    [[nodiscard]] static ShareDeviceToken generate();

    bool operator==(const ShareDeviceToken&) const = default;
};

}  // namespace tolvane
