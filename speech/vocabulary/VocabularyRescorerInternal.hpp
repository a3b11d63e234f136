#pragma once
// The parts of the vocabulary rescorer that only it and its tests use: the
// constructor that can set the diagnostic switches, the guard rules, span
// token ranges, finalization, the rescoring passes and the alignment helpers.

#include "speech/vocabulary/VocabularyRescorer.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace sonarith::detail {

using Rescorer = VocabularyRescorer;

// Switches that no public construction path turns on.
struct RescorerSwitches {
    bool debugMode = false;
    // Selects the word-centric pass; a rescorer built with it on also gets a
    // BK-tree of its vocabulary.
    bool useBKTree = false;
};

struct VocabularyRescorerAccess {
    [[nodiscard]] static Rescorer make(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                       std::shared_ptr<const CtcTokenizer> ctcTokenizer, Rescorer::Config config,
                                       RescorerSwitches switches = {});
};

inline constexpr float multiWordFloor = 0.55f;
inline constexpr std::size_t minimumGluedLength = 6;
inline constexpr std::string_view invalidFrameTimingReason = "Invalid frame timing";

// One word of the transcript being rewritten; empty once absorbed by a
// multi-word replacement.
struct ModifiedWord {
    std::string word;
    double startTime = 0;
    double endTime = 0;
    bool operator==(const ModifiedWord&) const = default;
};

struct StopwordDecision {
    bool shouldSkip = false;
    float adjustedMinSimilarity = 0;
    bool operator==(const StopwordDecision&) const = default;
};

// The short-word length rule: a word of at most 4 characters under 0.75 of
// the term's length needs 0.8.
[[nodiscard]] float checkLengthRatioRules(const Rescorer& rescorer, std::string_view normalizedWord,
                                          std::string_view vocabTerm, float currentSimilarity, float minSimilarity);
// A single stopword is skipped; a span holding a multi-word stopword needs 0.85.
[[nodiscard]] StopwordDecision checkStopwordRules(const Rescorer& rescorer, std::string_view normalizedWord,
                                                  std::int64_t spanLength, const std::vector<std::string>& spanWords,
                                                  std::string_view vocabTerm, float currentSimilarity);
// The guard rules in order (term threshold, multi-word floor, length and
// stopword rules): true when `similarity` reaches the resulting threshold.
// `spanWords` are the normalized words of the span, the anchor first.
[[nodiscard]] bool passesGuardRules(const Rescorer& rescorer, const CustomVocabularyTerm& term,
                                    const std::vector<std::string>& spanWords, float similarity, float minSimilarity);

// The token range of a run of consecutive words whose ranges follow each
// other without gap or overlap; none otherwise.
[[nodiscard]] std::optional<IndexRange> tokenRange(std::span<const std::int64_t> spanIndices,
                                                   const std::vector<Rescorer::WordTiming>& wordTimings);

// Applies the winners of arbitration to the word list, settles the evidence
// and rebuilds the text from the non-empty words.
[[nodiscard]] Rescorer::RescoreOutput finalizeReplacements(const Rescorer& rescorer,
                                                           const std::vector<Rescorer::PendingReplacement>& pending,
                                                           std::vector<ModifiedWord>& modifiedWords,
                                                           std::set<std::int64_t>& replacedIndices,
                                                           std::vector<Rescorer::RescoringResult>& replacements,
                                                           Rescorer::CandidateEvidenceCollector* candidateEvidence);

// Alignment search records.
struct AlignmentState {
    std::int64_t wordIndex = 0;
    std::size_t cursor = 0;  // byte offset on a character boundary
    bool operator==(const AlignmentState&) const = default;
};
struct AlignmentStateHash {
    std::size_t operator()(const AlignmentState& state) const noexcept {
        return std::hash<std::int64_t>()(state.wordIndex) * 31u + std::hash<std::size_t>()(state.cursor);
    }
};
struct AlignmentFrame {
    AlignmentState state;
    std::size_t limit = 0;             // the last position at which the word may start
    std::optional<std::size_t> next;   // the next start to try; none when exhausted
    std::int64_t alignmentsAtEntry = 0;
};

// The lexical core of a matched word (byte offsets on character boundaries):
// leading quotation marks and trailing quotation marks and sentence
// punctuation trimmed; none when a remaining end is not a safe boundary.
[[nodiscard]] std::optional<IndexRange> lexicalUTF8Range(std::size_t lower, std::size_t upper, std::string_view text);
// Letters, numbers, the technical punctuation, and characters whose scalars
// are math or currency symbols apart from combining marks.
[[nodiscard]] bool isSafeLexicalBoundary(std::string_view character);

// The non-empty pieces between spaces, and pieces joined.
[[nodiscard]] std::vector<std::string> splitOnSpaces(std::string_view text);
[[nodiscard]] std::string joined(const std::vector<std::string>& pieces, std::string_view separator);

// "%.2f" (or another precision) in the C locale; infinities print "inf" and "-inf".
[[nodiscard]] std::string fixedText(double value, int decimals = 2);

}  // namespace sonarith::detail

namespace sonarith::detail {

// What one rescoring pass works on.
struct RescorePassRequest {
    const std::string& transcript;
    const std::vector<Rescorer::WordTiming>& wordTimings;
    const CtcLogProbs& logProbs;
    // The time of one frame of `logProbs`.
    std::chrono::duration<double> frameDuration{0};
    // The context-biasing weight given to a vocabulary term's score.
    float cbw = 0;
    // How far around the words a term's alignment may reach.
    std::chrono::duration<double> margin{0};
    float minSimilarity = 0;
    // The caller's, when it collects the evidence of every candidate; may be null.
    Rescorer::CandidateEvidenceCollector* candidateEvidence = nullptr;
};

// The two rescoring passes and the spotter-anchored rescue. They never fail.
[[nodiscard]] Rescorer::RescoreOutput rescoreWithConstrainedCTCWordCentric(const Rescorer& rescorer,
                                                                         const RescorePassRequest& pass);
[[nodiscard]] Rescorer::RescoreOutput rescoreWithConstrainedCTCTermCentric(const Rescorer& rescorer,
                                                                         const RescorePassRequest& pass);
void collectSpotterAnchoredCandidates(const Rescorer& rescorer, const RescorePassRequest& pass,
                                      const std::unordered_set<std::string>& vocabularyNormalizedSet,
                                      std::vector<Rescorer::PendingReplacement>& pendingReplacements);

inline constexpr float spotterRescueMinScore = -10.0f;
inline constexpr double spotterRescueFallbackRadius = 0.5;
inline constexpr std::size_t spotterRescueMaxWords = 4;

// The words a time span overlaps (bounds inclusive), as one leading run of
// consecutive indices; without overlap, the nearest word within
// `fallbackRadius` of the span's middle.
[[nodiscard]] std::vector<std::int64_t> wordIndices(const Rescorer& rescorer,
                                                    const std::vector<Rescorer::WordTiming>& wordTimings,
                                                    double start, double end, double fallbackRadius);
struct NearestWord {
    std::int64_t index = 0;
    double delta = 0;
    bool operator==(const NearestWord&) const = default;
};
// The first word whose middle is nearest to `center`.
[[nodiscard]] std::optional<NearestWord> nearestWord(const std::vector<Rescorer::WordTiming>& wordTimings,
                                                     double center);

}  // namespace sonarith::detail
