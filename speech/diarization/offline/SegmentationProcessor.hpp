#pragma once
// Runs the pyannote segmentation model on one chunk of 16 kHz audio and turns
// its powerset scores (seven classes, each a set of at most two of three
// local speakers) into 0/1 activity per frame and local speaker.
//
// Powerset classes: 0 none, 1 {0}, 2 {1}, 3 {2}, 4 {0, 1}, 5 {0, 2}, 6 {1, 2}.
// The best class of a frame is the first of the highest scores; a best class
// outside the table (a model with more classes) leaves the frame silent and
// is logged once per call.
//
// Copies share the buffer pool, which is safe to use from several threads.

#include "speech/core/AppLogger.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace platform {
class MLFeatureProvider;
class MLModel;
}  // namespace platform

namespace sonarith {

class ANEMemoryOptimizer;

class SegmentationProcessor {
public:
    static constexpr std::size_t speakerCount = 3;
    // [batch][frame][local speaker], values 0 or 1; always one batch.
    using Segments = std::vector<std::vector<std::vector<float>>>;

    struct Result {
        Segments segments;
        std::shared_ptr<platform::MLFeatureProvider> output;  // the model's raw prediction
    };

    SegmentationProcessor();

    // The first `chunkSize` samples of `audioChunk` (zero-padded when shorter)
    // as "audio" [1, 1, chunkSize]. The model's errors pass unchanged; a
    // missing "segments" output throws DiarizerError.processingFailed.
    [[nodiscard]] Result getSegments(std::span<const float> audioChunk, const platform::MLModel& segmentationModel,
                                     std::int64_t chunkSize) const;

    // Batches x frames x classes of scores -> batches x frames x 3 activities;
    // `outsideTable` counts the frames whose best class has no speaker set.
    [[nodiscard]] static Segments powersetConversion(const Segments& scores, std::size_t* outsideTable = nullptr);

    [[nodiscard]] const AppLogger& logger() const { return logger_; }

private:
    AppLogger logger_{"Segmentation"};
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
};

}  // namespace sonarith
