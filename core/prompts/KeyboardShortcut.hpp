#pragma once
// A keyboard shortcut as prompts store it: the platform's modifier-flag mask
// (Option is 0x80000, Control 0x40000, Command 0x100000, Shift 0x20000), a
// 16-bit virtual key code and the label of the key. Its JSON form has exactly
// the keys "modifiers", "keyCode" and "keyLabel".

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

struct KeyboardShortcut {
    static constexpr std::uint64_t optionModifier = 0x80000;
    static constexpr std::uint64_t controlModifier = 0x40000;

    std::uint64_t modifiers = 0;
    std::uint16_t keyCode = 0;
    std::string keyLabel;

    bool operator==(const KeyboardShortcut&) const = default;

    [[nodiscard]] nlohmann::json toJSON() const;
    // The stored text (compact, sorted keys).
    [[nodiscard]] std::string jsonText() const;
    // None when the text is not a JSON object with the three keys of the right types.
    [[nodiscard]] static std::optional<KeyboardShortcut> fromJSONText(std::string_view text);
};

}  // namespace tolvane
