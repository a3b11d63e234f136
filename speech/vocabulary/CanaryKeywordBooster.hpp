#pragma once
// Corrects a finished plain-text transcript with the user's vocabulary: the
// CTC keyword spotter runs over the same audio, the best detection of each
// term is kept, and each term either replaces the run of words that looks
// most like it or, when allowed, is inserted where its time falls in the
// text. Works on space-separated words; needs no token timings.

#include "speech/vocabulary/CtcKeywordSpotter.hpp"
#include "speech/vocabulary/CtcTokenizer.hpp"
#include "speech/vocabulary/CustomVocabularyContext.hpp"

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sonarith {

// Immutable; calls may run at the same time.
class CanaryKeywordBooster {
public:
    struct Result {
        std::string text;
        std::vector<std::string> detected;  // one per lower-cased term, in scalar order of the NFC forms
        std::vector<std::string> applied;   // in the order applied
        bool operator==(const Result&) const = default;
    };

    static constexpr float loadedMaxSimilarity = 0.97f;

    CanaryKeywordBooster(CtcKeywordSpotter spotter, std::shared_ptr<const CtcTokenizer> tokenizer, float minScore,
                         float minSimilarity, float maxSimilarity, bool insertOnMiss, float insertScoreFloor);

    // Fetches and loads the 110M CTC models from their default folder and the
    // tokenizer of the CTC tokenizer's folder; blank id 1024, maxSimilarity
    // 0.97. Every failure is thrown as it came.
    [[nodiscard]] static CanaryKeywordBooster load(float minScore, float minSimilarity, bool insertOnMiss,
                                                   float insertScoreFloor);

    // Throws the spotter's errors; nothing else fails.
    [[nodiscard]] Result boost(const std::string& transcript, std::span<const float> audioSamples,
                               const CustomVocabularyContext& vocabulary) const;

    // Terms without usable CTC ids get the tokenizer's encoding of their text.
    [[nodiscard]] CustomVocabularyContext tokenized(const CustomVocabularyContext& vocabulary) const;
    // Lower-cased, without the characters whose first scalar is punctuation.
    [[nodiscard]] static std::string normalize(std::string_view text);
    // Where a term heard at `startTime` goes among `wordCount` words of audio
    // of `sampleCount` samples at 16 kHz: round(r × W), r = start ÷ duration
    // clamped to [0, 1], at most W.
    [[nodiscard]] static std::size_t insertionIndex(double startTime, std::size_t sampleCount, std::size_t wordCount);

    [[nodiscard]] const CtcKeywordSpotter& spotter() const noexcept { return spotter_; }
    [[nodiscard]] const std::shared_ptr<const CtcTokenizer>& tokenizer() const noexcept { return tokenizer_; }
    [[nodiscard]] float minScore() const noexcept { return minScore_; }
    [[nodiscard]] float minSimilarity() const noexcept { return minSimilarity_; }
    [[nodiscard]] float maxSimilarity() const noexcept { return maxSimilarity_; }
    [[nodiscard]] bool insertOnMiss() const noexcept { return insertOnMiss_; }
    [[nodiscard]] float insertScoreFloor() const noexcept { return insertScoreFloor_; }

private:
    CtcKeywordSpotter spotter_;
    std::shared_ptr<const CtcTokenizer> tokenizer_;
    float minScore_;
    float minSimilarity_;
    float maxSimilarity_;
    bool insertOnMiss_;
    float insertScoreFloor_;
};

}  // namespace sonarith
