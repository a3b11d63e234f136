#pragma once
// Rewrites near-miss words of a recognised transcript into custom vocabulary
// terms where constrained CTC scoring says that the audio supports the term
// better than the recognised words: words rebuilt from token pieces,
// similar-looking spans as candidates, each judged over its window of the
// CTC log-probabilities, overlaps settled by priority, and, on request, a
// report of every candidate with its place in the transcript.
//
// The rescorer is an immutable value; every operation reads it and its
// arguments only, so it may be used from any thread.

#include "speech/asr/ASRResult.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/vocabulary/BKTree.hpp"
#include "speech/vocabulary/CtcDPAlgorithm.hpp"
#include "speech/vocabulary/CtcKeywordSpotter.hpp"
#include "speech/vocabulary/CtcTokenizer.hpp"
#include "speech/vocabulary/CustomVocabularyContext.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace sonarith {

// A half-open range of indices (tokens, words or UTF-8 bytes).
struct IndexRange {
    std::int64_t lowerBound = 0;
    std::int64_t upperBound = 0;
    [[nodiscard]] bool isEmpty() const noexcept { return lowerBound >= upperBound; }
    bool operator==(const IndexRange&) const = default;
};

// The search that produced a candidate.
enum class CandidateOrigin { wordCentric, termCentricSingleWord, termCentricMultiWord, spotterRescue };
constexpr auto enumTable(CandidateOrigin) {
    using enum CandidateOrigin;
    return tolvane::enumRawValues<CandidateOrigin>({{wordCentric, "wordCentric"},
                                                    {termCentricSingleWord, "termCentricSingleWord"},
                                                    {termCentricMultiWord, "termCentricMultiWord"},
                                                    {spotterRescue, "spotterRescue"}});
}

// What became of a candidate.
enum class LegacyApplicationOutcome { applied, rejectedByComparison, unavailableEvidence, supersededByOverlap };
constexpr auto enumTable(LegacyApplicationOutcome) {
    using enum LegacyApplicationOutcome;
    return tolvane::enumRawValues<LegacyApplicationOutcome>({{applied, "applied"},
                                                             {rejectedByComparison, "rejectedByComparison"},
                                                             {unavailableEvidence, "unavailableEvidence"},
                                                             {supersededByOverlap, "supersededByOverlap"}});
}

class VocabularyRescorer;
namespace detail {
struct VocabularyRescorerAccess;
}

class VocabularyRescorer {
public:
    struct Config {
        bool useAdaptiveThresholds = true;
        std::int64_t referenceTokenCount = 3;
        std::int64_t shortTermCbwTaperPivot = 1;  // below 2: no taper
        float shortTermCbwTaperExponent = 2.0f;
        float spotterRescueMinSimilarity = 0.0f;
        float spotterRescueMultiWordMinSimilarity = 0.0f;
        bool spotterRescueEnabled = true;

        bool operator==(const Config&) const = default;

        // The base weight scaled by the term's token count: tapered below the
        // pivot, grown by 0.3 × log2(count ÷ reference) above the reference.
        [[nodiscard]] float adaptiveCbw(float baseCbw, std::int64_t tokenCount) const;

        // Computed once, on first use, from SONA_CBW_TAPER_PIVOT,
        // SONA_CBW_TAPER_EXP, SONA_SPOTTER_MIN_SIM, SONA_SPOTTER_MIN_SIM_MULTI
        // and SONA_SPOTTER_RESCUE; never read again.
        [[nodiscard]] static const Config& defaultConfig();
    };

    // One recognised word rebuilt from token pieces.
    struct WordTiming {
        std::string word;
        double startTime = 0;
        double endTime = 0;
        std::optional<IndexRange> tokenRange;  // none when a skipped piece lies inside the word
        bool operator==(const WordTiming&) const = default;
    };

    // One applied replacement.
    struct RescoringResult {
        std::string originalWord;
        float originalScore = 0;
        std::optional<std::string> replacementWord;
        std::optional<float> replacementScore;
        bool shouldReplace = false;
        std::string reason;
        bool operator==(const RescoringResult&) const = default;
    };

    struct RescoreOutput {
        std::string text;
        std::vector<RescoringResult> replacements;  // in application order
        bool wasModified = false;
        std::vector<std::string> detectedTerms;
        bool operator==(const RescoreOutput&) const = default;
    };

    // A vocabulary term that a recognised word, alone or with the words after
    // it, resembles.
    struct CandidateMatch {
        CustomVocabularyTerm term;
        float similarity = 0;
        std::int64_t spanLength = 1;
        bool operator==(const CandidateMatch&) const = default;
    };

    // A span of recognised words to be judged against a term.
    struct CTCMatchCandidate {
        CandidateOrigin origin = CandidateOrigin::wordCentric;
        std::string originalPhrase;
        std::string vocabTerm;
        std::optional<std::string> matchedAlias;
        std::vector<std::int64_t> vocabTokens;
        float similarity = 0;
        std::int64_t spanLength = 0;
        std::vector<std::int64_t> spanIndices;
        std::optional<IndexRange> tokenRange;
        double spanStartTime = 0;
        double spanEndTime = 0;
        bool operator==(const CTCMatchCandidate&) const = default;
    };

    struct CTCMatchResult {
        bool shouldReplace = false;
        bool comparisonWasPerformed = false;
        float originalScore = 0;
        float boostedVocabScore = 0;
        std::optional<float> rawVocabularyCTCScore;
        std::optional<float> rawOriginalCTCScore;
        std::optional<float> effectiveBoost;
        std::string replacement;
        std::string reason;
        bool operator==(const CTCMatchResult&) const = default;
    };

    // A candidate whose comparison said replace, waiting for arbitration.
    struct PendingReplacement {
        std::optional<std::int64_t> candidateID;
        CTCMatchCandidate candidate;
        CTCMatchResult result;
        float similarity = 0;
        bool operator==(const PendingReplacement&) const = default;
    };

    struct ReplacementArbitration {
        std::vector<PendingReplacement> accepted;  // in priority order
        bool operator==(const ReplacementArbitration&) const = default;
    };

    struct CandidateEvidence {
        std::int64_t candidateID = 0;
        CandidateOrigin origin = CandidateOrigin::wordCentric;
        std::string basePhrase;
        std::string canonicalTerm;
        std::optional<std::string> matchedAlias;
        float similarity = 0;
        std::optional<float> rawVocabularyCTCScore;
        std::optional<float> rawOriginalCTCScore;
        std::optional<float> effectiveBoost;
        IndexRange wordRange;  // 0..<0 unless the span is one ascending run
        std::optional<IndexRange> tokenRange;
        std::optional<IndexRange> baseTextUTF8Range;
        std::optional<double> startTime;
        std::optional<double> endTime;
        bool comparisonPassed = false;
        LegacyApplicationOutcome legacyOutcome = LegacyApplicationOutcome::unavailableEvidence;
        std::string reason;
        bool operator==(const CandidateEvidence&) const = default;
    };

    struct CandidateEvidenceOutput {
        std::string baseText;
        std::vector<std::string> baseWords;
        std::vector<CandidateEvidence> candidates;
        bool operator==(const CandidateEvidenceOutput&) const = default;
    };

    // Filled by a pass when the caller asks for evidence.
    struct CandidateEvidenceCollector {
        std::string baseText;
        std::vector<std::string> baseWords;
        std::vector<std::optional<IndexRange>> baseWordUTF8Ranges;
        std::vector<CandidateEvidence> candidates;
        bool operator==(const CandidateEvidenceCollector&) const = default;
    };

    // Loads the CTC tokenizer from `ctcModelDirectory`, or from the 110M
    // model's default folder. Throws CtcTokenizerError.
    [[nodiscard]] static VocabularyRescorer create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                                   Config config,
                                                   const std::optional<std::filesystem::path>& ctcModelDirectory);

    // Token pieces into words: "<blank>", "<pad>" and empty pieces are
    // skipped, a piece starting with "▁" or a space begins a word.
    [[nodiscard]] static std::vector<WordTiming> buildWordTimings(std::span<const TokenTiming> tokenTimings);

    // Rescores `transcript`; never fails.
    [[nodiscard]] RescoreOutput ctcTokenRescore(const std::string& transcript, std::span<const TokenTiming> tokenTimings,
                                                const CtcLogProbs& logProbs, double frameDuration, float cbw,
                                                double marginSeconds, float minSimilarity) const;
    // The same pass, reporting every candidate it evaluated instead.
    [[nodiscard]] CandidateEvidenceOutput ctcTokenEvaluateCandidates(const std::string& transcript,
                                                                     std::span<const TokenTiming> tokenTimings,
                                                                     const CtcLogProbs& logProbs, double frameDuration,
                                                                     float cbw, double marginSeconds,
                                                                     float minSimilarity) const;

    // Terms whose text resembles the word alone, glued to the next words, or
    // as a phrase with them; highest similarity first, then the longer span.
    [[nodiscard]] std::vector<CandidateMatch> findCandidateTermsForWord(
        std::string_view normalizedWord, const std::vector<std::string>& adjacentNormalized, float minSimilarity,
        std::optional<float> searchFloor) const;

    // Scores the term and the recognised phrase over the span's window (the
    // span widened by the margin) and replaces when the boosted term score
    // is strictly higher. Never fails: a frame duration that is not positive
    // and finite, or a span or margin that is not finite, answers "Invalid
    // frame timing".
    [[nodiscard]] CTCMatchResult evaluateCTCMatch(const CTCMatchCandidate& candidate, const CtcLogProbs& logProbs,
                                                  double frameDuration, float cbw, double marginSeconds) const;

    // The reason recorded for a comparison whose scores are not all finite.
    [[nodiscard]] static std::string nonNumericComparisonReason(std::string_view legacyReason,
                                                                bool comparisonWasPerformed, bool comparisonPassed);

    // The winners in priority order: similarity bucket of 0.05 (higher
    // first), then fewer words, then higher similarity, then appending order;
    // a replacement touching an occupied index is dropped.
    [[nodiscard]] static ReplacementArbitration arbitratePendingReplacements(
        std::vector<PendingReplacement> pending, const std::set<std::int64_t>& occupiedIndices);

    // Records one evaluated candidate; its identifier, or none without a collector.
    static std::optional<std::int64_t> recordCandidateEvidence(const CTCMatchCandidate& candidate,
                                                               const CTCMatchResult& result,
                                                               CandidateEvidenceCollector* candidateEvidence);
    // Passed comparisons become `applied` or `supersededByOverlap`.
    static void reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                        const std::set<std::int64_t>& appliedCandidateIDs);

    // The lexical core of each word as UTF-8 byte offsets into `baseText`,
    // when the words can be placed in the text in exactly one way with only
    // characters other than letters and numbers between them.
    [[nodiscard]] static std::vector<std::optional<IndexRange>> alignBaseWordsToUTF8Ranges(
        std::string_view baseText, const std::vector<std::string>& baseWords);
    // The piece between two UTF-8 offsets that fall on character boundaries.
    [[nodiscard]] static std::optional<std::string> substring(std::string_view text, IndexRange utf8Range);

    // Stopwords of spans of two or more words (83), and of single words (122).
    [[nodiscard]] static const std::unordered_set<std::string>& multiWordStopwords();
    [[nodiscard]] static const std::unordered_set<std::string>& stopwords();

    static constexpr std::int64_t defaultBkTreeMaxDistance = 3;

    [[nodiscard]] const AppLogger& logger() const noexcept { return logger_; }
    [[nodiscard]] const CtcKeywordSpotter& spotter() const noexcept { return spotter_; }
    [[nodiscard]] const CustomVocabularyContext& vocabulary() const noexcept { return vocabulary_; }
    [[nodiscard]] const std::shared_ptr<const CtcTokenizer>& ctcTokenizer() const noexcept { return ctcTokenizer_; }
    [[nodiscard]] bool debugMode() const noexcept { return debugMode_; }
    [[nodiscard]] bool useBKTree() const noexcept { return useBKTree_; }
    [[nodiscard]] const std::shared_ptr<const BKTree>& bkTree() const noexcept { return bkTree_; }
    [[nodiscard]] std::int64_t bkTreeMaxDistance() const noexcept { return bkTreeMaxDistance_; }
    [[nodiscard]] const Config& config() const noexcept { return config_; }

private:
    friend struct detail::VocabularyRescorerAccess;

    VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                       std::shared_ptr<const CtcTokenizer> ctcTokenizer, Config config);

    AppLogger logger_;
    CtcKeywordSpotter spotter_;
    CustomVocabularyContext vocabulary_;
    std::shared_ptr<const CtcTokenizer> ctcTokenizer_;
    bool debugMode_ = false;
    bool useBKTree_ = false;
    std::shared_ptr<const BKTree> bkTree_;
    std::int64_t bkTreeMaxDistance_ = defaultBkTreeMaxDistance;
    Config config_;
};

}  // namespace sonarith
