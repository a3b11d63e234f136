#pragma once
// Why the system clipboard could not be used: no graphical session, no
// clipboard tool for it, or the tool failed.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include <string>

namespace platform {

class PasteboardError final : public tolvane::Error {
public:
    enum class Kind { noGraphicalSession, toolMissing, toolFailed };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return tolvane::enumCaseNames<Kind>(
            {{noGraphicalSession, "noGraphicalSession"}, {toolMissing, "toolMissing"}, {toolFailed, "toolFailed"}});
    }

    // "The clipboard is not available: no graphical session (DISPLAY or
    // WAYLAND_DISPLAY) is set."
    static PasteboardError noGraphicalSession() { return {Kind::noGraphicalSession, {}, {}}; }
    // `tool` (such as "xclip") is not on the search path; `package` is the
    // Debian package that has it.
    static PasteboardError toolMissing(std::string tool, std::string package) {
        return {Kind::toolMissing, std::move(tool), std::move(package)};
    }
    // `tool` ran and failed; `reason` says how ("exited with status 1: …").
    static PasteboardError toolFailed(std::string tool, std::string reason) {
        return {Kind::toolFailed, std::move(tool), std::move(reason)};
    }

    [[nodiscard]] Kind kind() const { return kind_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "PasteboardError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }

private:
    PasteboardError(Kind kind, std::string tool, std::string detail)
        : kind_(kind), tool_(std::move(tool)), detail_(std::move(detail)) {}

    Kind kind_;
    std::string tool_;
    std::string detail_;
};

}  // namespace platform
