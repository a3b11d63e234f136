#pragma once
// A virtual X server (Xvfb) of the test's own, on a display number the server
// picks from the free ones. Ending it also ends the X clients still connected,
// such as the process xclip leaves behind to serve the clipboard.

#include <memory>
#include <optional>
#include <string>

namespace platform {
class ChildProcess;
}

namespace tolvane::testing {

class XvfbDisplay {
public:
    // Starts the server and waits until it has told its display number. When
    // Xvfb is not installed or does not come up, `name()` is empty.
    XvfbDisplay();
    // Ends the server and waits for it.
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // The value for DISPLAY, such as ":3"; empty without a server.
    [[nodiscard]] const std::string& name() const { return name_; }

private:
    std::unique_ptr<platform::ChildProcess> server_;
    std::string name_;
};

}  // namespace tolvane::testing
