#pragma once
// A transcription as the user's speaker corrections leave it. Without a
// correction replay (or without corrections that apply) the effective
// transcription is the stored one, `correctionsApplied` is false and the
// revision is 0.

#include "core/transcription/Transcription.hpp"

#include <cstdint>
#include <memory>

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

class DatabaseQueue;

// Resolves the projection of a stored transcription from its correction
// history. Speaker attribution installs the real one at start-up.
class SpeakerAttributionProjectionResolving {
public:
    virtual ~SpeakerAttributionProjectionResolving() = default;
    // Reads through `dbQueue`; throws the database layer's errors.
    [[nodiscard]] virtual SpeakerAttributionProjection resolve(const Transcription& transcription,
                                                               DatabaseQueue& dbQueue) const = 0;
};

// The resolver readers use; none until one is installed, and then every
// transcription reads as uncorrected.
void installSpeakerAttributionProjectionResolver(std::shared_ptr<const SpeakerAttributionProjectionResolving> resolver);
[[nodiscard]] std::shared_ptr<const SpeakerAttributionProjectionResolving> installedSpeakerAttributionProjectionResolver();

// The installed resolver's projection, or the uncorrected one without a resolver.
[[nodiscard]] SpeakerAttributionProjection resolveSpeakerAttributionProjection(const Transcription& transcription,
                                                                               DatabaseQueue& dbQueue);

}  // namespace tolvane
