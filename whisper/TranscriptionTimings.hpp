#pragma once
// The timing and counter sheet of one transcription: every stage adds its
// wall-clock seconds and its runs to it, and a result's timing report prints
// it. Durations are seconds; the fields named "total…" are run counts kept as
// doubles. `pipelineStart` and `firstTokenTime` are absolute times in seconds
// since 2001-01-01T00:00:00Z (currentAbsoluteTime()) and start at the greatest
// finite double until a stage records a real time.
//
//   TranscriptionTimings sheet;                         // a fresh sheet
//   TranscriptionTimings loaded({.modelLoading = 1.2}); // stage times given
//
// JSON: an object with the 34 field names as keys, in field order; reading
// needs every one of them as a number (a missing key or a null fails) and
// ignores other keys. The derived values are not written.

#include <limits>

#include <nlohmann/json_fwd.hpp>

namespace lyrebox {

struct TranscriptionTimings {
    // The stage times and counts a sheet can start with, every one 0 unless
    // given. `decodingTimestampAlignment` fills `decodingWordTimestamps`.
    struct Stages {
        double modelLoading = 0;
        double prewarmLoadTime = 0;
        double encoderLoadTime = 0;
        double decoderLoadTime = 0;
        double encoderSpecializationTime = 0;
        double decoderSpecializationTime = 0;
        double tokenizerLoadTime = 0;
        double audioLoading = 0;
        double audioProcessing = 0;
        double logmels = 0;
        double encoding = 0;
        double prefill = 0;
        double decodingInit = 0;
        double decodingLoop = 0;
        double decodingPredictions = 0;
        double decodingFiltering = 0;
        double decodingSampling = 0;
        double decodingFallback = 0;
        double decodingWindowing = 0;
        double decodingKvCaching = 0;
        double decodingTimestampAlignment = 0;
        double decodingNonPrediction = 0;
        double totalAudioProcessingRuns = 0;
        double totalLogmelRuns = 0;
        double totalEncodingRuns = 0;
        double totalDecodingLoops = 0;
        double totalKVUpdateRuns = 0;
        double totalTimestampAlignmentRuns = 0;
        double totalDecodingFallbacks = 0;
        double totalDecodingWindows = 0;
        double fullPipeline = 0;
    };

    // The fresh sheet.
    TranscriptionTimings() = default;
    // A fresh sheet with the given stage times; the first three fields keep
    // their initial values.
    explicit TranscriptionTimings(const Stages& stages);

    double pipelineStart = std::numeric_limits<double>::max();
    double firstTokenTime = std::numeric_limits<double>::max();
    double inputAudioSeconds = 0.001;
    double modelLoading = 0;
    double prewarmLoadTime = 0;
    double encoderLoadTime = 0;
    double decoderLoadTime = 0;
    double encoderSpecializationTime = 0;
    double decoderSpecializationTime = 0;
    double tokenizerLoadTime = 0;
    double audioLoading = 0;
    double audioProcessing = 0;
    double logmels = 0;
    double encoding = 0;
    double prefill = 0;
    double decodingInit = 0;
    double decodingLoop = 0;
    double decodingPredictions = 0;
    double decodingFiltering = 0;
    double decodingSampling = 0;
    double decodingFallback = 0;
    // Per-window work after decoding; includes decodingWordTimestamps.
    double decodingWindowing = 0;
    double decodingKvCaching = 0;
    double decodingWordTimestamps = 0;
    double decodingNonPrediction = 0;
    double totalAudioProcessingRuns = 0;
    double totalLogmelRuns = 0;
    double totalEncodingRuns = 0;
    double totalDecodingLoops = 0;
    double totalKVUpdateRuns = 0;
    double totalTimestampAlignmentRuns = 0;
    double totalDecodingFallbacks = 0;
    double totalDecodingWindows = 0;
    double fullPipeline = 0;

    // Plain divisions without a guard: a fresh sheet gives NaN, +inf and 0.
    [[nodiscard]] double tokensPerSecond() const { return totalDecodingLoops / fullPipeline; }
    [[nodiscard]] double realTimeFactor() const { return fullPipeline / inputAudioSeconds; }
    [[nodiscard]] double speedFactor() const { return inputAudioSeconds / fullPipeline; }

    // The absolute time of now, as pipelineStart and firstTokenTime take it.
    [[nodiscard]] static double currentAbsoluteTime();

    [[nodiscard]] nlohmann::ordered_json toJSON() const;
    // Throws RecordDecodingError.
    [[nodiscard]] static TranscriptionTimings fromJSON(const nlohmann::json& value);

    bool operator==(const TranscriptionTimings&) const = default;
};

}  // namespace lyrebox
