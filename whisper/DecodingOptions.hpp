#pragma once
// The options every transcription request carries down to the per-window
// task, the text decoder, the logits filters and the chunker.
//
//   DecodingOptions options({.language = "de", .usePrefillPrompt = true, .wordTimestamps = true});
//
// JSON: the field names as keys in field order. The 18 plain fields are
// always written and required on reading; the 10 optional ones are left out
// when absent. "task" is {"transcribe":{}} or {"translate":{}},
// "chunkingStrategy" "none" or "vad"; unknown keys are ignored. Reading
// applies no defaults and fails with a RecordDecodingError naming the key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "whisper/DecodingTask.hpp"

namespace lyrebox {

struct DecodingOptions {
    // The arguments of a request; an absent one takes the default. Three are
    // resolved: detectLanguage (absent: not usePrefillPrompt), supressTokens
    // (absent: empty) and concurrentWorkerCount (absent: 16).
    struct Init {
        bool verbose = false;
        DecodingTask task = DecodingTask::transcribe;
        std::optional<std::string> language{};
        float temperature = 0.0f;
        float temperatureIncrementOnFallback = 0.2f;
        int temperatureFallbackCount = 5;
        int sampleLength = 224;
        int topK = 5;
        bool usePrefillPrompt = true;
        bool usePrefillCache = true;
        std::optional<bool> detectLanguage{};
        bool skipSpecialTokens = false;
        bool withoutTimestamps = false;
        bool wordTimestamps = false;
        std::optional<float> maxInitialTimestamp{};
        std::optional<int> maxWindowSeek{};
        std::vector<float> clipTimestamps{};
        float windowClipTime = 1.0f;
        std::optional<std::vector<std::int64_t>> promptTokens{};
        std::optional<std::vector<std::int64_t>> prefixTokens{};
        bool suppressBlank = false;
        std::optional<std::vector<std::int64_t>> supressTokens{};
        std::optional<float> compressionRatioThreshold = 2.4f;
        std::optional<float> logProbThreshold = -1.0f;
        std::optional<float> firstTokenLogProbThreshold = -1.5f;
        std::optional<float> noSpeechThreshold = 0.6f;
        std::optional<int> concurrentWorkerCount{};
        std::optional<ChunkingStrategy> chunkingStrategy{};
    };

    bool verbose = false;
    DecodingTask task = DecodingTask::transcribe;
    std::optional<std::string> language;
    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 5;
    int sampleLength = 224;
    int topK = 5;
    bool usePrefillPrompt = true;
    bool usePrefillCache = true;
    bool detectLanguage = false;
    bool skipSpecialTokens = false;
    bool withoutTimestamps = false;
    bool wordTimestamps = false;
    // Seconds.
    std::optional<float> maxInitialTimestamp;
    std::optional<int> maxWindowSeek;
    // Seconds; pairs of start and end points.
    std::vector<float> clipTimestamps;
    float windowClipTime = 1.0f;
    std::optional<std::vector<std::int64_t>> promptTokens;
    std::optional<std::vector<std::int64_t>> prefixTokens;
    bool suppressBlank = false;
    std::vector<std::int64_t> supressTokens;
    std::optional<float> compressionRatioThreshold = 2.4f;
    std::optional<float> logProbThreshold = -1.0f;
    std::optional<float> firstTokenLogProbThreshold = -1.5f;
    std::optional<float> noSpeechThreshold = 0.6f;
    int concurrentWorkerCount = 16;
    std::optional<ChunkingStrategy> chunkingStrategy;

    DecodingOptions() = default;
    explicit DecodingOptions(const Init& init);

    // The 16 kHz sample ranges to transcribe: each clip timestamp times
    // 16,000 rounded half away from zero (a non-finite or out-of-range value
    // saturates, NaN gives 0); [0] without timestamps; `contentFrames`
    // appended to an odd list; then the positions two by two, in order.
    // Nothing is sorted or clamped: consumers clamp to [0, contentFrames].
    [[nodiscard]] std::vector<std::pair<std::int64_t, std::int64_t>> prepareSeekClips(
        std::int64_t contentFrames) const;

    // Compact JSON text, keys in field order.
    [[nodiscard]] std::string toJSON() const;
    // Throws RecordDecodingError.
    [[nodiscard]] static DecodingOptions fromJSON(std::string_view text);

    bool operator==(const DecodingOptions&) const = default;
};

}  // namespace lyrebox
