#pragma once
// The desktop's clipboard on Linux, through the clipboard tools of the
// session: under Wayland (WAYLAND_DISPLAY set) wl-copy and wl-paste, under
// X11 (DISPLAY set) xclip on the CLIPBOARD selection. The session is looked
// up at every call. The text goes to the tool on its standard input, never on
// its command line.
//
// Both tools leave a process of their own behind that serves the text until
// another program takes the clipboard; a copy returns as soon as the tool
// itself has ended and does not wait for that process.
//
// Every operation throws `PasteboardError` when there is no graphical
// session, the session's tool is not installed, or the tool fails or takes
// longer than `toolTimeLimit`; a stop request of the caller is not awaited
// (the tools are quick).

#include "platform/desktop/Pasteboard.hpp"

#include <chrono>

namespace platform {

class SystemPasteboard final : public Pasteboard {
public:
    static constexpr std::chrono::seconds toolTimeLimit{10};

    // Leaves the clipboard empty.
    void clearContents() override;
    void setString(std::string_view text) override;
    // None when the clipboard holds no text.
    [[nodiscard]] std::optional<std::string> string() const override;
};

}  // namespace platform
