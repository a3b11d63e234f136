#include "platform/desktop/Pasteboard.hpp"

#include "platform/desktop/SystemPasteboard.hpp"

namespace platform {

void MemoryPasteboard::clearContents() {
    std::lock_guard lock(mutex_);
    text_.reset();
}

void MemoryPasteboard::setString(std::string_view text) {
    std::lock_guard lock(mutex_);
    text_ = std::string(text);
}

std::optional<std::string> MemoryPasteboard::string() const {
    std::lock_guard lock(mutex_);
    return text_;
}

namespace {

struct GeneralPasteboard {
    std::mutex mutex;
    std::shared_ptr<Pasteboard> pasteboard;
};

GeneralPasteboard& general() {
    // Leaked on purpose: callers may run during static destruction.
    static auto* instance = new GeneralPasteboard();
    return *instance;
}

}  // namespace

std::shared_ptr<Pasteboard> generalPasteboard() {
    auto& slot = general();
    std::lock_guard lock(slot.mutex);
    if (!slot.pasteboard) slot.pasteboard = std::make_shared<SystemPasteboard>();
    return slot.pasteboard;
}

void installGeneralPasteboard(std::shared_ptr<Pasteboard> pasteboard) {
    auto& slot = general();
    std::lock_guard lock(slot.mutex);
    slot.pasteboard = std::move(pasteboard);
}

}  // namespace platform
