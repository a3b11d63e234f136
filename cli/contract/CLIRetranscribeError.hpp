#pragma once
// The failures of the retranscribe command.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "base/UUID.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

enum class RetranscribeRecordKind { automatic, dictation, transcription, meeting };
constexpr auto enumTable(RetranscribeRecordKind) {
    using enum RetranscribeRecordKind;
    return enumRawValues<RetranscribeRecordKind>({
        {automatic, "auto"},
        {dictation, "dictation"},
        {transcription, "transcription"},
        {meeting, "meeting"},
    });
}

class CLIRetranscribeError final : public Error {
public:
    enum class Kind {
        noRetainedAudio,
        missingAudio,
        ambiguousRecord,
        noMatch,
        kindMismatch,
        dictationDoesNotSupportSpeakerOptions,
    };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({
            {noRetainedAudio, "noRetainedAudio"},
            {missingAudio, "missingAudio"},
            {ambiguousRecord, "ambiguousRecord"},
            {noMatch, "noMatch"},
            {kindMismatch, "kindMismatch"},
            {dictationDoesNotSupportSpeakerOptions, "dictationDoesNotSupportSpeakerOptions"},
        });
    }

    static CLIRetranscribeError noRetainedAudio(std::string kind, UUID id);
    static CLIRetranscribeError missingAudio(std::string path) { return {Kind::missingAudio, std::move(path)}; }
    static CLIRetranscribeError ambiguousRecord(std::string record) { return {Kind::ambiguousRecord, std::move(record)}; }
    static CLIRetranscribeError noMatch(std::string record) { return {Kind::noMatch, std::move(record)}; }
    static CLIRetranscribeError kindMismatch(RetranscribeRecordKind expected, RetranscribeRecordKind actual);
    static CLIRetranscribeError dictationDoesNotSupportSpeakerOptions() {
        return {Kind::dictationDoesNotSupportSpeakerOptions, {}};
    }

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "CLIRetranscribeError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }

private:
    CLIRetranscribeError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
    std::optional<UUID> id_;
    RetranscribeRecordKind expected_ = RetranscribeRecordKind::automatic;
    RetranscribeRecordKind actual_ = RetranscribeRecordKind::automatic;
};

}  // namespace tolvane
