#pragma once
// Gives every recognised word the speaker of the diarization turn that talks
// during it.

#include "core/transcription/DiarizationServiceProtocol.hpp"

#include <vector>

namespace tolvane {

class SpeakerMerger final : public SpeakerMerging {
public:
    // With words and turns both given: the words sorted by start (stable),
    // each taking the speaker of the turn with the largest positive overlap
    // (ties: the earlier turn start, then the turn given first); a word no turn
    // overlaps keeps its speaker. Then a run of speakerless words between two
    // words of one speaker takes that speaker; runs at the start or the end
    // are never filled. With no words or no turns: the words unchanged.
    [[nodiscard]] static std::vector<WordTimestamp> merge(const std::vector<WordTimestamp>& words,
                                                          const std::vector<SpeakerSegment>& segments);

    [[nodiscard]] std::vector<WordTimestamp> mergeWordTimestampsWithSpeakers(
        const std::vector<WordTimestamp>& words, const std::vector<SpeakerSegment>& segments) const override {
        return merge(words, segments);
    }
};

}  // namespace tolvane
