#include "core/text/KeyAction.hpp"

namespace tolvane {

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
