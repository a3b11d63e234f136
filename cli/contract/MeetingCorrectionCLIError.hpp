#pragma once
// The failures of the meeting transcript correction and result edit commands.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include <string>

namespace tolvane {

class MeetingCorrectionCLIError final : public Error {
public:
    enum class Kind { invalidSegment, segmentNotTargetable };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({
            {invalidSegment, "invalidSegment"},
            {segmentNotTargetable, "segmentNotTargetable"},
        });
    }

    // `segment`: the --segment value exactly as the user wrote it.
    static MeetingCorrectionCLIError invalidSegment(std::string segment) { return {Kind::invalidSegment, std::move(segment)}; }
    static MeetingCorrectionCLIError segmentNotTargetable(std::string segment) {
        return {Kind::segmentNotTargetable, std::move(segment)};
    }

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] const std::string& segment() const { return segment_; }
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "MeetingCorrectionCLIError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }

private:
    MeetingCorrectionCLIError(Kind kind, std::string segment) : kind_(kind), segment_(std::move(segment)) {}

    Kind kind_;
    std::string segment_;
};

// A stored prompt-result edit whose expected content no longer matches.
class MeetingResultEditCLIError final : public Error {
public:
    enum class Kind { conflict };

    static MeetingResultEditCLIError conflict() { return MeetingResultEditCLIError(); }

    [[nodiscard]] Kind kind() const { return Kind::conflict; }
    [[nodiscard]] std::string description() const override {
        return "The saved result changed or was removed. Read it again before editing.";
    }
    [[nodiscard]] std::string typeName() const override { return "MeetingResultEditCLIError"; }
    [[nodiscard]] std::string caseName() const override { return "conflict"; }
};

}  // namespace tolvane
