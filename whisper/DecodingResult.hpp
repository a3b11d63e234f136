#pragma once
// The outcome of decoding one 30-second window, the verdict whether it must
// be decoded again, and one piece of a long audio cut at silences.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "whisper/DecodingInputs.hpp"
#include "whisper/TranscriptionTimings.hpp"

namespace lyrebox {

// Whether a window must be decoded again at a higher temperature, and which
// check said so ("firstTokenLogProbThreshold", "silence",
// "compressionRatioThreshold" or "logProbThreshold").
struct DecodingFallback {
    bool needsFallback = false;
    std::string fallbackReason{};

    // The thresholds the decision reads; an absent one switches its check off.
    struct Thresholds {
        std::optional<float> noSpeechThreshold{};
        std::optional<float> compressionRatioThreshold{};
        std::optional<float> logProbThreshold{};
    };
    struct WindowStatistics {
        // Whether the first sampled token's log-probability fell below the
        // first-token threshold (the caller compares it).
        bool isFirstTokenLogProbTooLow = false;
        float noSpeechProb = 0;
        float compressionRatio = 0;
        float avgLogProb = 0;
    };

    // The first check that fires decides, in this order: a first token too
    // unlikely (retry); no-speech probability above its threshold (silence,
    // no retry, nothing after it is looked at); compression ratio above its
    // threshold (retry); average log-probability below its threshold
    // (retry). None firing gives none. Comparisons are strict, so a value
    // equal to its threshold does not fire, and NaN never fires.
    [[nodiscard]] static std::optional<DecodingFallback> decide(const Thresholds& thresholds,
                                                                const WindowStatistics& window);
    // The same with the thresholds of decoding options (any record with the
    // three optional float fields of that name).
    template <class Options>
    [[nodiscard]] static std::optional<DecodingFallback> decide(const Options& options,
                                                                const WindowStatistics& window) {
        return decide(Thresholds{.noSpeechThreshold = options.noSpeechThreshold,
                                 .compressionRatioThreshold = options.compressionRatioThreshold,
                                 .logProbThreshold = options.logProbThreshold},
                      window);
    }

    bool operator==(const DecodingFallback&) const = default;
};

struct DecodingResult {
    std::string language{};
    std::map<std::string, float> languageProbs{};
    std::vector<std::int64_t> tokens{};
    // Per token, its id mapped to its log-probability.
    std::vector<std::map<std::int64_t, float>> tokenLogProbs{};
    std::string text{};
    float avgLogProb = 0;
    float noSpeechProb = 0;
    float temperature = 0;
    float compressionRatio = 0;
    std::optional<DecodingCache> cache{};
    std::optional<TranscriptionTimings> timings{};
    std::optional<DecodingFallback> fallback{};

    // Empty texts, lists and maps, zero statistics, no cache, timings or fallback.
    [[nodiscard]] static DecodingResult emptyResults() { return {}; }
};

// One piece of a long audio: where its first sample sits in the whole 16 kHz
// audio, and its samples.
struct AudioChunk {
    std::int64_t seekOffsetIndex = 0;
    std::vector<float> audioSamples{};

    bool operator==(const AudioChunk&) const = default;
};

}  // namespace lyrebox
