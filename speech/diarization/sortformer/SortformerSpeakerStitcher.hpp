#pragma once
// Matches the speaker slots of a new Sortformer window to those of the result
// built so far, from the frames both cover. A Sortformer model numbers its
// slots by order of appearance within the audio it sees, so overlapping
// windows can give one person different slots.

#include <span>
#include <vector>

namespace sonarith {

class SortformerSpeakerStitcher {
public:
    SortformerSpeakerStitcher() = delete;

    // Entry q of the result is the global slot that window slot q feeds.
    // `global` and `window` are frame-major (slot s of frame i at
    // i x numSpeakers + s) over the `frames` shared frames. The permutation
    // maximising the summed products of matched slots wins; among equal
    // scores the first one generated, the identity first. The identity when
    // there is nothing to compare (no frames, no slots, short arrays).
    [[nodiscard]] static std::vector<int> alignment(std::span<const float> global, std::span<const float> window,
                                                    int frames, int numSpeakers);
};

}  // namespace sonarith
