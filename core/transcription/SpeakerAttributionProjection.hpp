#pragma once
// A transcription as the user's speaker corrections leave it. Without a
// correction replay (or without corrections that apply) the effective
// transcription is the stored one, `correctionsApplied` is false and the
// revision is 0.

#include "core/transcription/Transcription.hpp"

#include <cstdint>

namespace tolvane {

struct SpeakerAttributionProjection {
    // A copy of the automatic transcription whose speakers, speaker count,
    // words, turns and lines come from the effective attribution when
    // corrections apply; otherwise the automatic transcription unchanged.
    Transcription effectiveTranscription;
    bool correctionsApplied = false;
    // The revision of the correction history the projection reflects.
    std::int64_t correctionRevision = 0;

    // The projection of a transcription without applied corrections.
    [[nodiscard]] static SpeakerAttributionProjection uncorrected(Transcription transcription) {
        return {std::move(transcription), false, 0};
    }
};

}  // namespace tolvane
