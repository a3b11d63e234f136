#pragma once
// Finds custom vocabulary terms in 16 kHz mono audio with the CTC model:
// audio in 15-second windows (overlapping by 2 s) through the mel and encoder
// models, per-frame log-probabilities, and the terms spotted in that matrix.

#include "speech/vocabulary/CtcDPAlgorithm.hpp"
#include "speech/vocabulary/CtcModels.hpp"
#include "speech/vocabulary/CustomVocabularyContext.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform {
class MLMultiArray;
}

namespace sonarith {

// One occurrence of one term; frames index the matrix it was found in (end
// exclusive), times are seconds from the start of the audio.
struct KeywordDetection {
    CustomVocabularyTerm term;
    float score = 0;
    std::int64_t totalFrames = 0;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    double startTime = 0;
    double endTime = 0;
    bool operator==(const KeywordDetection&) const = default;
};

struct SpotKeywordsResult {
    std::vector<KeywordDetection> detections;
    CtcLogProbs logProbs;
    double frameDuration = 0;  // seconds per frame; 0 for an empty matrix
    std::int64_t totalFrames = 0;
    bool operator==(const SpotKeywordsResult&) const = default;
};

struct CtcLogProbResult {
    CtcLogProbs logProbs;
    double frameDuration = 0;
    std::int64_t totalFrames = 0;
    std::int64_t audioSamplesUsed = 0;
    bool operator==(const CtcLogProbResult&) const = default;
};

struct ConstrainedSpot {
    float score = 0;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    bool operator==(const ConstrainedSpot&) const = default;
};

class CtcKeywordSpotter {
public:
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t maxModelSamples = 240000;
    static constexpr std::int64_t chunkOverlapSamples = 32000;

    CtcKeywordSpotter(CtcModels models, std::int64_t blankId);

    [[nodiscard]] std::int64_t blankId() const noexcept { return blankId_; }

    // The matrix of the whole audio and the terms found in it. Throws
    // ASRError.processingFailed or the model runtime's errors; a failing
    // window ends the call.
    [[nodiscard]] SpotKeywordsResult spotKeywordsWithLogProbs(std::span<const float> audioSamples,
                                                              const CustomVocabularyContext& customVocabulary,
                                                              std::optional<float> minScore = std::nullopt) const;
    [[nodiscard]] SpotKeywordsResult spotKeywordsFromLogProbs(const CtcLogProbs& logProbs, double frameDuration,
                                                              const CustomVocabularyContext& customVocabulary,
                                                              std::optional<float> minScore = std::nullopt) const;
    // The best alignment of the tokens inside frames [start, end) (clipped to
    // the matrix), in whole-matrix frames; −∞ at the clipped start when the
    // window is empty or shorter than the tokens.
    [[nodiscard]] ConstrainedSpot ctcWordSpotConstrained(const CtcLogProbs& logProbs,
                                                         std::span<const std::int64_t> keywordTokens,
                                                         std::int64_t searchStartFrame,
                                                         std::int64_t searchEndFrame) const;

    // Row-wise log-softmax after dividing by a temperature other than 1; the
    // blank bias, when not 0, is subtracted from the blank entry afterwards.
    [[nodiscard]] static CtcLogProbs applyLogSoftmax(const CtcLogProbs& rawLogits, std::int64_t blankId,
                                                     float temperature, float blankBias);
    // Element-wise log of the mean of the probabilities of two rows, over
    // the shorter length.
    [[nodiscard]] static std::vector<float> averageLogRows(std::span<const float> a, std::span<const float> b);

    // The windowed computation and one window, reachable for tests.
    [[nodiscard]] CtcLogProbResult computeLogProbsChunked(std::span<const float> audioSamples) const;
    [[nodiscard]] CtcLogProbResult computeWithStagedModels(std::span<const float> audioSamples) const;
    // Frame ranges are the windows' [start, end) in samples.
    [[nodiscard]] static std::vector<std::pair<std::int64_t, std::int64_t>> windows(std::int64_t sampleCount);

private:
    [[nodiscard]] CtcLogProbs makeLogProbs(const platform::MLMultiArray& output) const;

    CtcModels models_;
    std::int64_t blankId_;
    float temperature_;
    float blankBias_;
};

}  // namespace sonarith
