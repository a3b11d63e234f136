#pragma once
// A 128-bit universally unique identifier.
//
// `UUID()` makes a new random (version 4) identifier. The text form is
// upper-case 8-4-4-4-12 hexadecimal (`uuidString()`), or lower-case where a
// place asks for it (`lowercasedString()`); parsing accepts either case. The
// 16-byte form is what the database stores.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvane {

class UUID {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // A new random version 4 identifier.
    UUID();
    explicit constexpr UUID(const Bytes& bytes) : bytes_(bytes) {}

    // Parses the 36-character 8-4-4-4-12 form, hexadecimal digits in either case.
    [[nodiscard]] static std::optional<UUID> fromString(std::string_view text);
    // Reads the 16-byte form; any other length gives no value.
    [[nodiscard]] static std::optional<UUID> fromBytes(std::span<const std::uint8_t> bytes);

    [[nodiscard]] std::string uuidString() const;
    [[nodiscard]] std::string lowercasedString() const;
    [[nodiscard]] const Bytes& bytes() const { return bytes_; }

    // Ordered by bytes, which is also the order of the text forms.
    auto operator<=>(const UUID&) const = default;
    bool operator==(const UUID&) const = default;

private:
    Bytes bytes_;
};

}  // namespace tolvane

template <>
struct std::hash<tolvane::UUID> {
    std::size_t operator()(const tolvane::UUID& id) const noexcept;
};
