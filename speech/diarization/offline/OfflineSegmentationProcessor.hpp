#pragma once
// The first neural stage of whole-file diarization: slides the analysis
// window over the recording, runs the powerset segmentation model on batches
// of windows and decodes every frame into the activity of three local
// speakers. Each decoded window is also handed, in order, to an optional
// handler, so that embedding extraction can start before segmentation ends.
//
// Model contract: input "audio" float32 [n, 1, window samples], n windows per
// batch (at most 32, and at most what the input's shape constraint allows);
// output "segments", else "log_prob", else any multi-array output, shaped
// [frames, classes] (one window) or [batch, frames, classes], float32 or
// float16, holding per-class scores.
//
// The input arrays come from the processor's pool and are reused across
// batches and runs, so one processor runs one `process` at a time.

#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

#include "base/EnumTable.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/diarization/offline/OfflineDiarizationRecords.hpp"
#include "speech/ml/ANEMemoryOptimizer.hpp"

namespace platform {
class MLModel;
}

namespace sonarith {

class AudioSampleSource;
struct OfflineDiarizerConfig;

// What the chunk handler wants next.
enum class SegmentationChunkContinuation : int {
    proceed = 0,  // keep delivering windows
    stop = 1,     // deliver no further windows; decoding goes on for the result
};
constexpr auto enumTable(SegmentationChunkContinuation) {
    using enum SegmentationChunkContinuation;
    return tolvane::enumCaseNames<SegmentationChunkContinuation>({{proceed, "proceed"}, {stop, "stop"}});
}

class OfflineSegmentationProcessor {
public:
    using ChunkHandler = std::function<SegmentationChunkContinuation(const SegmentationChunk&)>;

    static constexpr int numSpeakers = 3;
    static constexpr int maxBatchSize = 32;

    OfflineSegmentationProcessor();

    // Category "OfflineSegmentation".
    AppLogger logger;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;

    // Class index -> local speakers active in that class; class 0 is silence.
    [[nodiscard]] static const std::vector<std::vector<int>>& powerset();

    // Segments the whole source with `config`'s window, step and onset
    // threshold. The handler is called synchronously once per decoded window
    // until it answers `stop`. Throws OfflineDiarizationError (no samples:
    // noSpeechDetected), the model's errors unchanged, and
    // tolvane::CancellationError when stopped (checked before every batch
    // and every prediction).
    [[nodiscard]] SegmentationOutput process(const AudioSampleSource& audioSource,
                                             const platform::MLModel& segmentationModel,
                                             const OfflineDiarizerConfig& config,
                                             const ChunkHandler& chunkHandler = {}, std::stop_token stop = {});

private:
    void performWarmup(const platform::MLModel& model, std::int64_t chunkSize);
};

}  // namespace sonarith
