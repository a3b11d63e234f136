#include "core/transcription/MeetingTranscriptSourceReconciler.hpp"

#include "platform/text/Text.hpp"

#include <cmath>
#include <optional>
#include <set>
#include <string>

namespace tolvane {
namespace {

using Reconciler = MeetingTranscriptSourceReconciler;
using Reason = Reconciler::RemovalReason;

constexpr std::size_t reconcilerLowConfidenceMostTokens = 10;
constexpr double reconcilerLowConfidenceMean = 0.65;
constexpr double reconcilerShortRunMean = 0.8;
constexpr std::size_t reconcilerShortRunMostTokens = 2;
constexpr std::size_t reconcilerExactEchoFewestTokens = 3;
constexpr std::size_t reconcilerSimultaneousFewestTokens = 5;
constexpr std::int64_t reconcilerSimultaneousFewestOverlapping = 5;
constexpr double reconcilerMatchedShare = 0.8;
constexpr std::size_t reconcilerSimultaneousFewestMatched = 5;
constexpr std::size_t reconcilerFuzzyShortestToken = 4;

// The word lower-cased, reduced to letters, marks, numbers and apostrophes.
std::string reconcilerToken(const std::string& word) {
    std::u32string kept;
    for (const char32_t scalar : platform::toUTF32(platform::lowercased(word))) {
        if (scalar == U'\'' || platform::isAlphanumeric(scalar)) kept.push_back(scalar);
    }
    return platform::toUTF8(kept);
}

struct ReconcilerTokenizedWord {
    std::string token;
    WordTimestamp word;
    std::size_t characterCount = 0;
};

struct ReconcilerRunToken {
    std::string token;
    std::size_t microphoneIndex = 0;
    WordTimestamp word;
    std::size_t characterCount = 0;
};

struct ReconcilerWordRun {
    std::vector<std::size_t> indexes;
    std::vector<WordTimestamp> words;
    std::vector<ReconcilerRunToken> tokenWords;
};

struct ReconcilerRemovalDecision {
    Reason reason;
    std::vector<std::size_t> microphoneIndexes;
    std::vector<WordTimestamp> words;
};

bool reconcilerRangesOverlap(const std::vector<WordTimestamp>& lhs, const std::vector<WordTimestamp>& rhs,
                             std::int64_t toleranceMs) {
    if (lhs.empty() || rhs.empty()) return false;
    return rhs.back().endMs + toleranceMs >= lhs.front().startMs && lhs.back().endMs + toleranceMs >= rhs.front().startMs;
}

// The system side: the system words with a non-empty token, in their order.
class SystemEchoReference {
public:
    explicit SystemEchoReference(const std::vector<WordTimestamp>& words) {
        for (const auto& word : words) {
            auto token = reconcilerToken(word.word);
            if (token.empty()) continue;
            const auto count = platform::graphemeCount(token);
            tokens_.push_back({std::move(token), word, count});
        }
    }

    [[nodiscard]] bool containsExactSequence(const std::vector<ReconcilerRunToken>& runTokens,
                                             const std::vector<WordTimestamp>& runWords,
                                             std::int64_t toleranceMs) const {
        const auto n = runTokens.size();
        if (n == 0 || tokens_.size() < n) return false;
        for (std::size_t start = 0; start + n <= tokens_.size(); ++start) {
            bool equal = true;
            for (std::size_t i = 0; i < n && equal; ++i) equal = tokens_[start + i].token == runTokens[i].token;
            if (!equal) continue;
            std::vector<WordTimestamp> window;
            window.reserve(n);
            for (std::size_t i = 0; i < n; ++i) window.push_back(tokens_[start + i].word);
            if (reconcilerRangesOverlap(runWords, window, toleranceMs)) return true;
        }
        return false;
    }

    [[nodiscard]] std::int64_t temporallyOverlappingMicrophoneTokenCount(const ReconcilerWordRun& run,
                                                                         std::int64_t toleranceMs) const {
        std::size_t cursor = 0;
        std::int64_t count = 0;
        for (const auto& token : run.tokenWords) {
            cursor = advancedPast(cursor, token.word.startMs - toleranceMs);
            if (cursor == tokens_.size()) continue;
            if (tokens_[cursor].word.startMs <= token.word.endMs + toleranceMs) ++count;
        }
        return count;
    }

    [[nodiscard]] std::vector<ReconcilerRunToken> fuzzyMatchedMicrophoneWords(const ReconcilerWordRun& run,
                                                                              std::int64_t toleranceMs) const {
        std::vector<ReconcilerRunToken> matched;
        if (run.tokenWords.empty() || tokens_.empty()) return matched;
        std::size_t cursor = 0;
        for (const auto& token : run.tokenWords) {
            cursor = advancedPast(cursor, token.word.startMs - toleranceMs);
            for (std::size_t j = cursor;
                 j < tokens_.size() && tokens_[j].word.startMs <= token.word.endMs + toleranceMs; ++j) {
                const auto& reference = tokens_[j];
                const bool matches =
                    reference.token == token.token ||
                    (reference.characterCount >= reconcilerFuzzyShortestToken &&
                     token.characterCount >= reconcilerFuzzyShortestToken &&
                     Reconciler::editDistanceIsAtMostOne(reference.token, token.token));
                if (matches) {
                    matched.push_back(token);
                    cursor = j + 1;
                    break;
                }
            }
        }
        return matched;
    }

private:
    // The first position from `cursor` whose token ends at or after `ms`.
    [[nodiscard]] std::size_t advancedPast(std::size_t cursor, std::int64_t ms) const {
        while (cursor < tokens_.size() && tokens_[cursor].word.endMs < ms) ++cursor;
        return cursor;
    }

    std::vector<ReconcilerTokenizedWord> tokens_;
};

std::vector<ReconcilerWordRun> reconcilerContiguousRuns(const std::vector<WordTimestamp>& words) {
    std::vector<ReconcilerWordRun> runs;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i == 0 || words[i].startMs - words[i - 1].endMs > Reconciler::runGapMs) runs.emplace_back();
        auto& run = runs.back();
        run.indexes.push_back(i);
        run.words.push_back(words[i]);
        auto token = reconcilerToken(words[i].word);
        if (!token.empty()) {
            const auto count = platform::graphemeCount(token);
            run.tokenWords.push_back({std::move(token), i, words[i], count});
        }
    }
    return runs;
}

bool reconcilerIsLowConfidenceSystemDuplicate(const ReconcilerWordRun& run, const SystemEchoReference& reference) {
    const auto tokenCount = run.tokenWords.size();
    if (tokenCount == 0 || tokenCount > reconcilerLowConfidenceMostTokens) return false;
    double sum = 0;
    for (const auto& word : run.words) sum += word.confidence;
    const double mean = sum / double(run.words.size());
    if (!(mean <= reconcilerLowConfidenceMean) &&
        !(tokenCount <= reconcilerShortRunMostTokens && mean <= reconcilerShortRunMean)) {
        return false;
    }
    return reference.containsExactSequence(run.tokenWords, run.words, Reconciler::timingToleranceMs);
}

std::optional<std::vector<ReconcilerRunToken>> reconcilerSimultaneousSystemEchoWords(
    const ReconcilerWordRun& run, const SystemEchoReference& reference) {
    if (run.tokenWords.size() < reconcilerSimultaneousFewestTokens) return std::nullopt;
    const auto overlapping = reference.temporallyOverlappingMicrophoneTokenCount(run, Reconciler::timingToleranceMs);
    if (overlapping < reconcilerSimultaneousFewestOverlapping) return std::nullopt;
    const auto required = static_cast<std::size_t>(std::ceil(double(overlapping) * reconcilerMatchedShare));
    auto matched = reference.fuzzyMatchedMicrophoneWords(run, Reconciler::timingToleranceMs);
    if (matched.size() < reconcilerSimultaneousFewestMatched || matched.size() < required) return std::nullopt;
    return matched;
}

std::optional<ReconcilerRemovalDecision> reconcilerRemovalDecision(const ReconcilerWordRun& run,
                                                                   const SystemEchoReference& reference) {
    if (reconcilerIsLowConfidenceSystemDuplicate(run, reference)) {
        return ReconcilerRemovalDecision{Reason::lowConfidenceSystemDuplicate, run.indexes, run.words};
    }
    if (run.tokenWords.size() >= reconcilerExactEchoFewestTokens &&
        reference.containsExactSequence(run.tokenWords, run.words, Reconciler::timingToleranceMs)) {
        return ReconcilerRemovalDecision{Reason::simultaneousSystemEcho, run.indexes, run.words};
    }
    if (const auto matched = reconcilerSimultaneousSystemEchoWords(run, reference)) {
        ReconcilerRemovalDecision decision{Reason::simultaneousSystemEcho, {}, {}};
        for (const auto& token : *matched) {
            decision.microphoneIndexes.push_back(token.microphoneIndex);
            decision.words.push_back(token.word);
        }
        return decision;
    }
    return std::nullopt;
}

}  // namespace

Reconciler::Result Reconciler::reconcile(const std::vector<WordTimestamp>& microphoneWords,
                                         const std::vector<WordTimestamp>& systemWords) {
    if (microphoneWords.empty()) return {};
    const SystemEchoReference reference(systemWords);
    std::set<std::size_t> removed;
    std::vector<MicrophoneRemoval> removals;
    for (const auto& run : reconcilerContiguousRuns(microphoneWords)) {
        auto decision = reconcilerRemovalDecision(run, reference);
        if (!decision) continue;
        removed.insert(decision->microphoneIndexes.begin(), decision->microphoneIndexes.end());
        removals.push_back({decision->reason, std::move(decision->words)});
    }
    if (removed.empty()) return {microphoneWords, 0, {}};
    Result result;
    for (std::size_t i = 0; i < microphoneWords.size(); ++i) {
        if (!removed.contains(i)) result.microphoneWords.push_back(microphoneWords[i]);
    }
    result.removedWordCount = static_cast<std::int64_t>(removed.size());
    result.removals = std::move(removals);
    return result;
}

bool Reconciler::editDistanceIsAtMostOne(std::string_view lhs, std::string_view rhs) {
    const auto a = platform::graphemes(lhs);
    const auto b = platform::graphemes(rhs);
    const auto& shorter = a.size() <= b.size() ? a : b;
    const auto& longer = a.size() <= b.size() ? b : a;
    if (longer.size() - shorter.size() > 1) return false;
    if (longer.size() == shorter.size()) {
        std::size_t differences = 0;
        for (std::size_t i = 0; i < a.size(); ++i) differences += a[i] != b[i] ? 1 : 0;
        return differences <= 1;
    }
    std::size_t i = 0;
    while (i < shorter.size() && shorter[i] == longer[i]) ++i;
    if (i == shorter.size()) return true;
    for (std::size_t j = i; j < shorter.size(); ++j) {
        if (shorter[j] != longer[j + 1]) return false;
    }
    return true;
}

}  // namespace tolvane
