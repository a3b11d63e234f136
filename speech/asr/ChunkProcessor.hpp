#pragma once
// Decoding of a recording longer than one model window (240,000 samples) or
// read from a disk-backed sample source: the recognizer manager hands such
// audio to a chunk processor. Overlapping windows, their merging and the
// repair of their seams are not part of this build yet: every run fails with
// ASRError.processingFailed naming the chunk processor.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include "speech/asr/ASRResult.hpp"
#include "speech/asr/Language.hpp"
#include "speech/audio/AudioSampleSource.hpp"
#include "speech/core/AppLogger.hpp"

namespace sonarith {

class AsrManager;

struct ChunkProcessor {
    // Receives fractions of the run from 0 to 1; any thread.
    using ProgressHandler = std::function<void(double)>;

    std::shared_ptr<const AudioSampleSource> sampleSource;
    std::int64_t totalSamples = 0;
    AppLogger logger{"ChunkProcessor"};
    // Overlap of neighbouring windows.
    double overlapSeconds = 2.0;
    // Samples of mel context before each window.
    int melContextSamples = 1280;
    // Encoder frames of a warm-up prefix whose tokens are not emitted.
    int noMelWarmupPrefixFrames = 0;

    // Decodes the whole source with `manager` and its worker clones.
    [[nodiscard]] ASRResult process(AsrManager& manager, std::chrono::steady_clock::time_point startTime,
                                    const ProgressHandler& progressHandler, std::optional<Language> language,
                                    std::stop_token stop = {}) const;

    // The message of every run's failure.
    static constexpr std::string_view unavailableMessage =
        "ChunkProcessor: audio longer than one 15 s window cannot be decoded by this build";
};

}  // namespace sonarith
