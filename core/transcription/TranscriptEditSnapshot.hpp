#pragma once
// The compare-and-set guard of whole-text transcript edits: a snapshot of the
// stored row and its speaker-correction state, taken when editing starts and
// compared again, inside the write, when the edit is saved.

#include "base/Date.hpp"
#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "base/UUID.hpp"
#include "core/transcription/Transcription.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tolvane {

class Database;

// The row of `speaker_correction_states` for one transcription.
struct SpeakerCorrectionState {
    UUID transcriptionId;
    std::string transcriptFingerprint;
    std::optional<UUID> headId;
    std::int64_t revision = 0;
    Date updatedAt;

    bool operator==(const SpeakerCorrectionState&) const = default;

    // The state of a transcription, or none, inside the caller's access.
    [[nodiscard]] static std::optional<SpeakerCorrectionState> fetch(Database& db, const UUID& transcriptionId);
};

class TranscriptEditError final : public Error {
public:
    enum class Kind { deleted, changed, timed, unsupported };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({
            {deleted, "deleted"},
            {changed, "changed"},
            {timed, "timed"},
            {unsupported, "unsupported"},
        });
    }

    explicit TranscriptEditError(Kind kind) : kind_(kind) {}
    static TranscriptEditError deleted() { return TranscriptEditError(Kind::deleted); }
    static TranscriptEditError changed() { return TranscriptEditError(Kind::changed); }
    static TranscriptEditError timed() { return TranscriptEditError(Kind::timed); }
    static TranscriptEditError unsupported() { return TranscriptEditError(Kind::unsupported); }

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "TranscriptEditError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }
    bool operator==(const TranscriptEditError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

struct TranscriptEditSnapshot {
    Transcription transcription;
    std::optional<SpeakerCorrectionState> correctionState;

    // Agrees with the snapshot's row on id, status, both transcripts, the
    // edited flag, the words, the transcript segments and the diarization
    // segments; no other field counts.
    [[nodiscard]] bool matches(const Transcription& other) const;
};

}  // namespace tolvane
