#pragma once
// The error of a command that reads or exports a saved transcript when the
// record it found holds none: the transcription failed, was cancelled, is
// still running, or completed without any text. The message names the
// record, its status and, for a failure, the error it ended with.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include <optional>
#include <string>

namespace tolvane {

struct Transcription;

class CLITranscriptStatusError final : public Error {
public:
    enum class Kind { error, cancelled, processing, empty };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>(
            {{error, "error"}, {cancelled, "cancelled"}, {processing, "processing"}, {empty, "empty"}});
    }

    // The error for the record's status; `empty` for a completed record.
    [[nodiscard]] static CLITranscriptStatusError of(const Transcription& transcription);

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "CLITranscriptStatusError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }

private:
    CLITranscriptStatusError(Kind kind, std::string title, std::optional<std::string> errorMessage)
        : kind_(kind), title_(std::move(title)), errorMessage_(std::move(errorMessage)) {}

    Kind kind_;
    std::string title_;
    std::optional<std::string> errorMessage_;
};

// Whether the record itself holds any transcript text (its clean or raw text,
// or the text of a stored segment), whatever the segment index holds.
[[nodiscard]] bool transcriptionHoldsText(const Transcription& transcription);

}  // namespace tolvane
