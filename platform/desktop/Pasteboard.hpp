#pragma once
// The general pasteboard (clipboard) as the core sees it: plain text only.
//
// The general pasteboard is the desktop's clipboard (`SystemPasteboard`),
// whose operations throw `PasteboardError` when the host has none. Tests
// install a `MemoryPasteboard` or one of their own with
// `installGeneralPasteboard`; nothing else keeps the text in the process.
//
// Implementations are safe to call from any thread.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // Removes whatever the pasteboard holds.
    virtual void clearContents() = 0;
    // Puts `text` on the pasteboard as plain text.
    virtual void setString(std::string_view text) = 0;
    // The plain text on the pasteboard, if any.
    [[nodiscard]] virtual std::optional<std::string> string() const = 0;
};

// Keeps the text in memory, for tests.
class MemoryPasteboard final : public Pasteboard {
public:
    void clearContents() override;
    void setString(std::string_view text) override;
    [[nodiscard]] std::optional<std::string> string() const override;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
};

// The process's general pasteboard: the one installed last, else a
// `SystemPasteboard` created on first use.
[[nodiscard]] std::shared_ptr<Pasteboard> generalPasteboard();
void installGeneralPasteboard(std::shared_ptr<Pasteboard> pasteboard);

}  // namespace platform
