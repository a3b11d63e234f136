#pragma once
// The general pasteboard (clipboard) as the core sees it: plain text only.
//
// No desktop pasteboard is reached on Linux yet: the general pasteboard is a
// `MemoryPasteboard` that keeps the text in this process until it ends. A
// program or a test that has a real one installs it with
// `installGeneralPasteboard` before use.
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

// Keeps the text in memory.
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
// `MemoryPasteboard` created on first use.
[[nodiscard]] std::shared_ptr<Pasteboard> generalPasteboard();
void installGeneralPasteboard(std::shared_ptr<Pasteboard> pasteboard);

}  // namespace platform
