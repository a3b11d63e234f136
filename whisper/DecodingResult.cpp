#include "whisper/DecodingResult.hpp"

namespace lyrebox {

std::optional<DecodingFallback> DecodingFallback::decide(const Thresholds& thresholds, const WindowStatistics& window) {
    if (window.isFirstTokenLogProbTooLow) {
        return DecodingFallback{.needsFallback = true, .fallbackReason = "firstTokenLogProbThreshold"};
    }
    if (thresholds.noSpeechThreshold && window.noSpeechProb > *thresholds.noSpeechThreshold) {
        return DecodingFallback{.needsFallback = false, .fallbackReason = "silence"};
    }
    if (thresholds.compressionRatioThreshold && window.compressionRatio > *thresholds.compressionRatioThreshold) {
        return DecodingFallback{.needsFallback = true, .fallbackReason = "compressionRatioThreshold"};
    }
    if (thresholds.logProbThreshold && window.avgLogProb < *thresholds.logProbThreshold) {
        return DecodingFallback{.needsFallback = true, .fallbackReason = "logProbThreshold"};
    }
    return std::nullopt;
}

}  // namespace lyrebox
