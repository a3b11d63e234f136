#pragma once
// A key that the application presses after inserting dictated text, for a
// snippet whose trigger ends a dictation. Stored and coded as its raw value;
// any other text names no action.

#include "base/EnumTable.hpp"

#include <cstdint>
#include <string_view>

namespace tolvane {

enum class KeyAction { returnKey };
constexpr auto enumTable(KeyAction) {
    using enum KeyAction;
    return enumRawValues<KeyAction>({{returnKey, "return"}});
}

// The virtual key code pressed: 36 for Return.
[[nodiscard]] std::uint16_t keyCode(KeyAction action);
// "⏎ Return".
[[nodiscard]] std::string_view label(KeyAction action);

}  // namespace tolvane
