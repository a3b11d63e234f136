#pragma once
// The streaming Nemotron 3 diarizer: 16 kHz mono audio in pieces of any size
// in, speaker-activity probabilities of 8 speaker slots at 10 ms out, one
// result per model chunk as soon as its right context exists. Concatenating
// the results of one stream gives one row of 8 values per 10 ms from time 0.
// A whole recording can also be diarized in one call, skipping chunks that a
// speech mask marks silent.
//
// States: streaming (after construction or `reset`) -> finished (after
// `finishStream`; no more audio until `reset`). One caller at a time; all
// work runs on the calling thread.

#include "speech/diarization/nemotron3/Nemotron3Config.hpp"
#include "speech/diarization/nemotron3/Nemotron3Models.hpp"
#include "speech/diarization/nemotron3/Nemotron3StateUpdater.hpp"
#include "speech/diarization/nemotron3/Nemotron3StreamingFrontend.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sonarith {

struct Nemotron3Segment {
    int speakerIndex = 0;
    float startSeconds = 0;
    // Exclusive.
    float endSeconds = 0;

    bool operator==(const Nemotron3Segment&) const = default;
};

class Nemotron3Diarizer {
public:
    // Timings of the last whole-recording run, in seconds.
    struct PipelineProfile {
        double melSeconds = 0;
        double chunkSliceSeconds = 0;
        double inferenceSeconds = 0;
        double inputPrepSeconds = 0;
        double predictSeconds = 0;
        double readbackSeconds = 0;
        double stateUpdateSeconds = 0;
        double outputAppendSeconds = 0;
        double totalSeconds = 0;
        int chunkCount = 0;
        int skippedChunks = 0;
    };

    struct CompleteResult {
        std::vector<float> probabilities;
        int frameCount = 0;
    };

    Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models);

    // Buffers samples. Throws Nemotron3Error::invalidState after
    // `finishStream` until `reset`, leaving the buffer as it was.
    void appendAudio(std::span<const float> samples);
    // Every chunk complete now (core and right context), possibly none.
    [[nodiscard]] std::vector<Nemotron3ChunkResult> processBufferedAudio();
    // Processes the rest of the audio; the stream then yields exactly one
    // output frame per mel frame. A second call before `reset` returns
    // nothing.
    [[nodiscard]] std::vector<Nemotron3ChunkResult> finishStream();
    // A fresh state and front end; the models and `lastProfile` stay.
    void reset();

    // One chunk the caller cut (offsets in mel frames) against the current
    // state; the front end and the streamed frame count are not touched.
    [[nodiscard]] Nemotron3ChunkResult step(std::span<const float> chunkFeatures, int chunkMelLength,
                                            int leftOffsetMel, int rightOffsetMel);

    // A whole recording from a reset of its own. `speechMask` has one entry
    // per 10 ms mel frame (true = speech); a chunk whose core holds no speech
    // within the mask is not run and gives zeros. On failure `lastProfile`
    // is unchanged.
    [[nodiscard]] CompleteResult processComplete(std::span<const float> samples,
                                                 const std::optional<std::vector<bool>>& speechMask = std::nullopt);

    // Runs of frames whose value is above `threshold` (strictly), per speaker
    // slot, kept when at least `minDurationSeconds` long, sorted by start (a
    // stable sort: equal starts keep slot order). Fewer values than
    // frameCount x numSpeakers count as the whole frames they hold; negative
    // or zero counts give none.
    [[nodiscard]] static std::vector<Nemotron3Segment> segments(std::span<const float> probabilities, int frameCount,
                                                                int numSpeakers, float threshold, float frameSeconds,
                                                                float minDurationSeconds);

    [[nodiscard]] const Nemotron3Config& config() const { return config_; }
    [[nodiscard]] std::int64_t streamedFrameCount() const { return streamedFrameCount_; }
    [[nodiscard]] const PipelineProfile& lastProfile() const { return lastProfile_; }

private:
    [[nodiscard]] Nemotron3Models::Output runModel(std::span<const float> features, int length);
    [[nodiscard]] std::vector<Nemotron3ChunkResult> processChunks(bool final);

    Nemotron3Config config_;
    Nemotron3Models models_;
    Nemotron3StateUpdater updater_;
    Nemotron3StreamingState state_;
    Nemotron3StreamingFrontend frontend_;
    bool streamFinished_ = false;
    std::int64_t streamedFrameCount_ = 0;
    PipelineProfile lastProfile_;
};

}  // namespace sonarith
