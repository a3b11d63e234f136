#pragma once
// The per-share content key (32 bytes), which travels only inside the share
// link; its text form is 43 characters of unpadded base64url.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class ShareLinkError final : public Error {
public:
    enum class Case { invalidLocatorEncoding, invalidContentKeyEncoding };
    friend constexpr auto enumTable(Case) {
        using enum Case;
        return enumCaseNames<Case>({
            {invalidLocatorEncoding, "invalidLocatorEncoding"},
            {invalidContentKeyEncoding, "invalidContentKeyEncoding"},
        });
    }
    explicit ShareLinkError(Case errorCase) : case_(errorCase) {}
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "ShareLinkError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }
    [[nodiscard]] Case errorCase() const { return case_; }

private:
    Case case_;
};

class ShareContentKey {
public:
    static constexpr std::size_t byteCount = 32;

    // Parses the 43-character text form; throws ShareLinkError(invalidContentKeyEncoding).
    explicit ShareContentKey(std::string_view rawValue);
    // From exactly 32 bytes; throws ShareLinkError(invalidContentKeyEncoding) otherwise.
    [[nodiscard]] static ShareContentKey fromBytes(std::span<const std::uint8_t> bytes);
    // 32 fresh secure random bytes.
    [[nodiscard]] static ShareContentKey generate();

    [[nodiscard]] const std::string& rawValue() const { return rawValue_; }
    [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return bytes_; }

    bool operator==(const ShareContentKey&) const = default;

private:
    ShareContentKey() = default;
    std::string rawValue_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace tolvane
