#pragma once
// The user's edits of a transcript's lines in a reading view, turned into one
// `reviseText` correction.

#include "base/UUID.hpp"
#include "core/attribution/SpeakerCorrectionCommand.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tolvane {

struct TranscriptReadingDraft {
    UUID id;
    // The line the draft edits.
    SpeakerCorrectionTarget target;
    // The line's text when the draft was made.
    std::string originalText;
    std::string text;
    // The user removed the line.
    bool removed = false;

    bool operator==(const TranscriptReadingDraft&) const = default;
};

class TranscriptReadingEdit {
public:
    // Per draft in order: removed or blank after trimming white space and line
    // breaks → `omit`; the same trimmed text as the original → nothing;
    // otherwise `replace` with the trimmed text.
    [[nodiscard]] static std::vector<TranscriptTextChange> changes(const std::vector<TranscriptReadingDraft>& drafts);
    // One `reviseText` of all the changes in draft order; none without changes.
    [[nodiscard]] static std::optional<SpeakerCorrectionCommand> command(
        const std::vector<TranscriptReadingDraft>& drafts);
};

}  // namespace tolvane
