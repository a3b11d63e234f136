#pragma once
// The streaming memory of the Sortformer diarizer, carried from chunk to
// chunk: the speaker cache and the FIFO of pre-encoder embedding frames
// (frame-major, `preEncoderDims` values per frame) with their speaker
// probabilities, and the running mean of the embeddings of silent frames.
// Plus the result of one streaming update.
//
// Between two updates: spkcacheLength <= spkcacheLen, fifoLength <= fifoLen,
// each store holds length x preEncoderDims values and a present prediction
// store `numSpeakers` values per frame of its store. The diarizer owns the
// state; the state updater changes it in place.

#include "speech/hub/SortformerConfig.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace sonarith {

struct SortformerStreamingState {
    std::vector<float> spkcache;
    int spkcacheLength = 0;
    // Absent until the cache overflows for the first time.
    std::optional<std::vector<float>> spkcachePreds;
    std::vector<float> fifo;
    int fifoLength = 0;
    // Absent until the first update.
    std::optional<std::vector<float>> fifoPreds;
    std::vector<float> meanSilenceEmbedding;
    int silenceFrameCount = 0;

    SortformerStreamingState() = default;
    // Empty stores and `preEncoderDims` zeros as the silence mean, with room
    // reserved for the most each store holds during one update.
    explicit SortformerStreamingState(const SortformerConfig& config);

    // Empties everything, the silence mean included; a cleaned state is
    // replaced by a new one before the next update.
    void cleanup();

    bool operator==(const SortformerStreamingState&) const = default;
};

// The probabilities of one chunk, frame-major with `numSpeakers` values per
// frame: its core frames, which are final, and its right-context frames,
// which a later chunk revises.
struct StreamingUpdateResult {
    std::vector<float> confirmed;
    std::vector<float> tentative;
    int numSpeakers = 0;

    StreamingUpdateResult() = default;
    StreamingUpdateResult(std::vector<float> confirmed, std::vector<float> tentative, int numSpeakers)
        : confirmed(std::move(confirmed)), tentative(std::move(tentative)), numSpeakers(numSpeakers) {}

    // Defined for numSpeakers > 0; 0 otherwise.
    [[nodiscard]] int confirmedFrameCount() const { return frames(confirmed); }
    [[nodiscard]] int tentativeFrameCount() const { return frames(tentative); }

    bool operator==(const StreamingUpdateResult&) const = default;

private:
    [[nodiscard]] int frames(const std::vector<float>& values) const {
        return numSpeakers > 0 ? static_cast<int>(values.size() / static_cast<std::size_t>(numSpeakers)) : 0;
    }
};

}  // namespace sonarith
