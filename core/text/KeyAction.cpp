#include "core/text/KeyAction.hpp"

namespace tolvane {

std::string_view rawValue(KeyAction action) {
    switch (action) {
        case KeyAction::returnKey: return "return";
    }
    return "return";
}

std::optional<KeyAction> keyActionFromRaw(std::string_view raw) {
    for (const auto action : allKeyActions) {
        if (rawValue(action) == raw) return action;
    }
    return std::nullopt;
}

std::uint16_t keyCode(KeyAction action) {
    switch (action) {
        case KeyAction::returnKey: return 36;
    }
    return 36;
}

std::string_view label(KeyAction action) {
    switch (action) {
        case KeyAction::returnKey: return "\u23CE Return";
    }
    return "\u23CE Return";
}

}  // namespace tolvane
