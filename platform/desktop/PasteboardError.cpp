#include "platform/desktop/PasteboardError.hpp"

namespace platform {

std::string PasteboardError::description() const {
    const std::string prefix = "The clipboard is not available: ";
    switch (kind_) {
    case Kind::noGraphicalSession: return prefix + "no graphical session (DISPLAY or WAYLAND_DISPLAY) is set.";
    case Kind::toolMissing: return prefix + tool_ + " is not installed (Debian package " + detail_ + ").";
    case Kind::toolFailed: return prefix + tool_ + " " + detail_;
    }
    return prefix;
}

}  // namespace platform
