#pragma once
// A key that the application presses after inserting dictated text, for a
// snippet whose trigger ends a dictation. Stored and coded as its raw value;
// any other text names no action.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane {

enum class KeyAction { returnKey };

inline constexpr std::array<KeyAction, 1> allKeyActions = {KeyAction::returnKey};

// "return".
[[nodiscard]] std::string_view rawValue(KeyAction action);
[[nodiscard]] std::optional<KeyAction> keyActionFromRaw(std::string_view raw);
// The virtual key code pressed: 36 for Return.
[[nodiscard]] std::uint16_t keyCode(KeyAction action);
// "⏎ Return".
[[nodiscard]] std::string_view label(KeyAction action);

}  // namespace tolvane
