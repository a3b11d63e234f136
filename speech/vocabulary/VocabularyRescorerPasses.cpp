// The rescoring passes of the vocabulary rescorer (word-centric and
// term-centric), the spotter-anchored rescue, and the entry points.

#include "base/NumberText.hpp"
#include "platform/text/Text.hpp"
#include "speech/vocabulary/ContextBiasingConstants.hpp"
#include "speech/vocabulary/VocabularyRescorer.hpp"
#include "speech/vocabulary/VocabularyRescorerInternal.hpp"
#include "speech/vocabulary/VocabularyText.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>
#include <unordered_set>

namespace sonarith {

using detail::ModifiedWord;
using detail::Rescorer;

namespace {

using WordTimings = std::vector<Rescorer::WordTiming>;
using Pending = std::vector<Rescorer::PendingReplacement>;

std::int64_t passCharacterCount(std::string_view text) {
    return static_cast<std::int64_t>(platform::graphemeCount(text));
}

const std::optional<std::vector<std::int64_t>>& tokensOf(const CustomVocabularyTerm& term) {
    return term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
}

bool hasTokens(const CustomVocabularyTerm& term) {
    const auto& tokens = tokensOf(term);
    return tokens && !tokens->empty();
}

std::vector<ModifiedWord> modifiedWordsOf(const WordTimings& wordTimings) {
    std::vector<ModifiedWord> words;
    words.reserve(wordTimings.size());
    for (const auto& timing : wordTimings) words.push_back({timing.word, timing.startTime, timing.endTime});
    return words;
}

std::vector<std::int64_t> indicesFrom(std::int64_t first, std::int64_t count) {
    std::vector<std::int64_t> indices;
    for (std::int64_t i = 0; i < count; ++i) indices.push_back(first + i);
    return indices;
}

std::string recognisedPhrase(const WordTimings& wordTimings, std::span<const std::int64_t> indices) {
    std::vector<std::string> words;
    for (const auto i : indices) words.push_back(wordTimings[static_cast<std::size_t>(i)].word);
    return detail::joined(words, " ");
}

std::unordered_set<std::string> formSetOf(const std::vector<NormalizedForm>& forms) {
    std::unordered_set<std::string> set;
    for (const auto& form : forms) set.insert(form.normalized);
    return set;
}

void logHeader(const Rescorer& rescorer, std::string_view title, const detail::RescorePassRequest& pass,
               bool wordCentric) {
    const auto& logger = rescorer.logger();
    logger.debug("=== VocabularyRescorer (Constrained CTC - " + std::string(title) + ") ===");
    std::string counts = "Words: " + tolvane::numberText(pass.wordTimings.size()) +
                         ", Frames: " + tolvane::numberText(pass.logProbs.size());
    if (wordCentric) counts += ", Vocab: " + tolvane::numberText(rescorer.vocabulary().terms.size());
    logger.debug(counts);
    logger.debug("Frame duration: " + detail::fixedText(pass.frameDuration.count(), 4) + "s");
    logger.debug("CBW: " + tolvane::numberText(pass.cbw) + ", Margin: " + tolvane::numberText(pass.margin.count()) +
                 "s, MinSimilarity: " + tolvane::numberText(pass.minSimilarity));
    if (wordCentric) {
        logger.debug(std::string("Mode: ") + (rescorer.useBKTree() ? "BK-tree O(W \u00D7 log V)" : "Linear scan O(W \u00D7 V)"));
    }
}

// Compare, record, keep: the common end of every candidate.
void judge(const Rescorer& rescorer, const Rescorer::CTCMatchCandidate& candidate,
           const detail::RescorePassRequest& pass, Pending& pending, const std::function<void()>& onReplace = {}) {
    const auto result = rescorer.evaluateCTCMatch(candidate, pass.logProbs, pass.frameDuration.count(), pass.cbw,
                                                  pass.margin.count());
    const auto id = Rescorer::recordCandidateEvidence(candidate, result, pass.candidateEvidence);
    if (!result.shouldReplace) return;
    if (onReplace) onReplace();
    pending.push_back(Rescorer::PendingReplacement{id, candidate, result, candidate.similarity});
}

// The best similarity to a term's forms so far, and the alias that gave it.
struct FormMatch {
    float similarity = 0;
    std::optional<std::string> alias;
};

// Raises `match` to the form most similar to `text` when that one is more
// similar still; true when it did.
bool raiseToBestForm(FormMatch& match, const std::string& text, const std::vector<NormalizedForm>& forms) {
    bool raised = false;
    for (const auto& form : forms) {
        const float similarity = stringSimilarity(text, form.normalized);
        if (similarity > match.similarity) {
            match.similarity = similarity;
            match.alias = form.matchedAlias;
            raised = true;
        }
    }
    return raised;
}

Rescorer::RescoreOutput unchanged(const std::string& transcript) { return {transcript, {}, false, {}}; }

}  // namespace

// ---------------------------------------------------------------- token ranges of spans

std::optional<IndexRange> detail::tokenRange(std::span<const std::int64_t> spanIndices,
                                             const std::vector<Rescorer::WordTiming>& wordTimings) {
    const auto count = static_cast<std::int64_t>(wordTimings.size());
    if (spanIndices.empty()) return std::nullopt;
    if (std::any_of(spanIndices.begin(), spanIndices.end(), [&](std::int64_t i) { return i < 0 || i >= count; })) {
        return std::nullopt;
    }
    const auto& first = wordTimings[static_cast<std::size_t>(spanIndices[0])].tokenRange;
    if (!first) return std::nullopt;
    std::int64_t upper = first->upperBound;
    for (std::size_t k = 1; k < spanIndices.size(); ++k) {
        if (spanIndices[k] != spanIndices[k - 1] + 1) return std::nullopt;
        const auto& range = wordTimings[static_cast<std::size_t>(spanIndices[k])].tokenRange;
        if (!range || range->lowerBound != upper) return std::nullopt;
        upper = range->upperBound;
    }
    return IndexRange{first->lowerBound, upper};
}

// ---------------------------------------------------------------- word-centric pass

Rescorer::RescoreOutput detail::rescoreWithConstrainedCTCWordCentric(const Rescorer& rescorer,
                                                                      const RescorePassRequest& pass) {
    const auto& wordTimings = pass.wordTimings;
    const float minSimilarity = pass.minSimilarity;
    if (wordTimings.empty() || pass.logProbs.empty()) return unchanged(pass.transcript);
    const bool debug = rescorer.debugMode();
    const auto& logger = rescorer.logger();
    if (debug) logHeader(rescorer, "Word-Centric", pass, true);
    const auto& vocabulary = rescorer.vocabulary();
    auto modifiedWords = modifiedWordsOf(wordTimings);
    std::set<std::int64_t> replacedIndices;
    std::vector<Rescorer::RescoringResult> replacements;
    Pending pending;
    const auto vocabularySet = buildVocabularyNormalizedSet(vocabulary);
    std::vector<std::string> normalizedWords;
    for (const auto& timing : wordTimings) normalizedWords.push_back(normalizeForSimilarity(timing.word));
    float searchFloor = minSimilarity;
    for (const auto& term : vocabulary.terms) searchFloor = std::min(searchFloor, term.minSimilarity.value_or(minSimilarity));

    const auto words = static_cast<std::int64_t>(wordTimings.size());
    for (std::int64_t i = 0; i < words; ++i) {
        const std::string& word = normalizedWords[static_cast<std::size_t>(i)];
        if (word.empty()) continue;
        std::vector<std::string> adjacent;
        for (std::int64_t j = i + 1; j < std::min(words, i + 4); ++j) {
            if (normalizedWords[static_cast<std::size_t>(j)].empty()) break;
            adjacent.push_back(normalizedWords[static_cast<std::size_t>(j)]);
        }
        const auto candidates = rescorer.findCandidateTermsForWord(word, adjacent, minSimilarity, searchFloor);
        if (candidates.empty()) continue;
        if (debug) {
            std::vector<std::string> shown;
            for (std::size_t c = 0; c < std::min<std::size_t>(candidates.size(), 5); ++c) {
                shown.push_back(candidates[c].term.text + "(sim=" + fixedText(candidates[c].similarity) +
                                ", span=" + tolvane::numberText(candidates[c].spanLength) + ")");
            }
            logger.debug("  '" + wordTimings[static_cast<std::size_t>(i)].word + "' -> " +
                         tolvane::numberText(candidates.size()) + " candidates: " + joined(shown, ", "));
        }
        for (const auto& match : candidates) {
            const auto& term = match.term;
            if (passCharacterCount(term.text) < vocabulary.minTermLength) continue;
            if (!hasTokens(term)) continue;
            const std::int64_t k = match.spanLength;
            const auto indices = indicesFrom(i, k);
            std::vector<std::string> spanWords;
            for (const auto index : indices) spanWords.push_back(normalizedWords[static_cast<std::size_t>(index)]);
            const std::string phrase = recognisedPhrase(wordTimings, indices);
            const std::string normalizedSpan = joined(spanWords, " ");
            if (normalizedSpan == normalizeForSimilarity(term.text)) continue;
            if (vocabularySet.contains(normalizedSpan) &&
                !formSetOf(buildNormalizedForms(vocabulary, term)).contains(normalizedSpan)) {
                if (debug) logger.debug("  Skipping '" + term.text + "': phrase '" + phrase + "' matches another vocab term");
                continue;
            }
            if (!passesGuardRules(rescorer, term, spanWords, match.similarity, minSimilarity)) continue;

            Rescorer::CTCMatchCandidate candidate;
            candidate.origin = CandidateOrigin::wordCentric;
            candidate.originalPhrase = phrase;
            candidate.vocabTerm = term.text;
            candidate.vocabTokens = *tokensOf(term);
            candidate.similarity = match.similarity;
            candidate.spanLength = k;
            candidate.spanIndices = indices;
            candidate.tokenRange = tokenRange(indices, wordTimings);
            candidate.spanStartTime = wordTimings[static_cast<std::size_t>(i)].startTime;
            candidate.spanEndTime = wordTimings[static_cast<std::size_t>(i + k - 1)].endTime;
            judge(rescorer, candidate, pass, pending);
        }
    }
    return finalizeReplacements(rescorer, pending, modifiedWords, replacedIndices, replacements,
                                pass.candidateEvidence);
}

// ---------------------------------------------------------------- term-centric pass

namespace {

// One term of the term-centric pass: its forms of one word and of several,
// and what a span must not be.
struct TermCentricTerm {
    const CustomVocabularyTerm& term;
    std::int64_t characterCount = 0;
    // The term as normalized: a span reading exactly so is left alone.
    std::string normalizedText;
    std::unordered_set<std::string> formSet;
    std::vector<NormalizedForm> multiWordForms;
    std::vector<NormalizedForm> singleWordForms;
    float threshold = 0;
};

// The term-centric pass over every term: each term's forms against the
// transcript's spans, each candidate judged into `pending`.
class TermCentricPass {
public:
    TermCentricPass(const Rescorer& rescorer, const detail::RescorePassRequest& pass, Pending& pending)
        : rescorer_(rescorer),
          pass_(pass),
          pending_(pending),
          vocabularySet_(buildVocabularyNormalizedSet(rescorer.vocabulary())),
          words_(static_cast<std::int64_t>(pass.wordTimings.size())) {}

    [[nodiscard]] const std::unordered_set<std::string>& vocabularySet() const { return vocabularySet_; }

    void scanTerm(const CustomVocabularyTerm& term) {
        const auto termForms = prepare(term);
        if (!termForms) return;
        if (!scanMultiWordForms(*termForms)) return;
        scanSingleWordForms(*termForms);
    }

private:
    // None for a term too short, without tokens or without forms.
    [[nodiscard]] std::optional<TermCentricTerm> prepare(const CustomVocabularyTerm& term) const {
        const auto& vocabulary = rescorer_.vocabulary();
        const auto termLength = passCharacterCount(term.text);
        if (termLength < vocabulary.minTermLength) {
            if (rescorer_.debugMode()) {
                rescorer_.logger().debug("  Skipping '" + term.text + "': too short (" +
                                         tolvane::numberText(termLength) + " < " +
                                         tolvane::numberText(vocabulary.minTermLength) + " chars)");
            }
            return std::nullopt;
        }
        if (!hasTokens(term)) return std::nullopt;
        auto forms = buildNormalizedForms(vocabulary, term);
        if (forms.empty()) return std::nullopt;
        TermCentricTerm prepared{.term = term,
                                 .characterCount = termLength,
                                 .normalizedText = normalizeForSimilarity(term.text),
                                 .formSet = formSetOf(forms),
                                 .multiWordForms = {},
                                 .singleWordForms = {},
                                 .threshold = term.minSimilarity.value_or(pass_.minSimilarity)};
        for (auto& form : forms) {
            (form.wordCount > 1 ? prepared.multiWordForms : prepared.singleWordForms).push_back(std::move(form));
        }
        return prepared;
    }

    [[nodiscard]] std::string normalizedWordAt(std::int64_t index) const {
        return normalizeForSimilarity(pass_.wordTimings[static_cast<std::size_t>(index)].word);
    }

    [[nodiscard]] Rescorer::CTCMatchCandidate candidate(const TermCentricTerm& term, CandidateOrigin origin,
                                                        std::int64_t first, std::int64_t span,
                                                        const FormMatch& match) const {
        const auto& wordTimings = pass_.wordTimings;
        const auto indices = indicesFrom(first, span);
        Rescorer::CTCMatchCandidate candidate;
        candidate.origin = origin;
        candidate.originalPhrase = recognisedPhrase(wordTimings, indices);
        candidate.vocabTerm = term.term.text;
        candidate.matchedAlias = match.alias;
        candidate.vocabTokens = *tokensOf(term.term);
        candidate.similarity = match.similarity;
        candidate.spanLength = span;
        candidate.spanIndices = indices;
        candidate.tokenRange = detail::tokenRange(indices, wordTimings);
        candidate.spanStartTime = wordTimings[static_cast<std::size_t>(first)].startTime;
        candidate.spanEndTime = wordTimings[static_cast<std::size_t>(first + span - 1)].endTime;
        return candidate;
    }

    // Multi-word forms, in spans of their length and one word more. False
    // when the forms are too long for any span: the term is then not scanned
    // any further.
    bool scanMultiWordForms(const TermCentricTerm& term) {
        const auto& forms = term.multiWordForms;
        if (forms.empty()) return true;
        std::int64_t smallest = forms.front().wordCount;
        std::int64_t largest = smallest;
        for (const auto& form : forms) {
            smallest = std::min(smallest, form.wordCount);
            largest = std::max(largest, form.wordCount);
        }
        const std::int64_t lowest = std::max<std::int64_t>(2, smallest);
        const std::int64_t highest = std::min<std::int64_t>(4, largest + 1);
        if (lowest > highest) return false;
        for (std::int64_t length = lowest; length <= highest && length <= words_; ++length) {
            for (std::int64_t start = 0; start + length <= words_; ++start) scanMultiWordSpan(term, start, length);
        }
        return true;
    }

    void scanMultiWordSpan(const TermCentricTerm& term, std::int64_t start, std::int64_t length) {
        const std::string phrase = recognisedPhrase(pass_.wordTimings, indicesFrom(start, length));
        const std::string normalized = normalizeForSimilarity(phrase);
        if (normalized.empty()) return;
        FormMatch best;
        raiseToBestForm(best, normalized, term.multiWordForms);
        if (normalized == term.normalizedText) return;
        if (vocabularySet_.contains(normalized) && !term.formSet.contains(normalized)) {
            if (rescorer_.debugMode()) {
                rescorer_.logger().debug("  [MULTI] Skipping '" + term.term.text + "': phrase '" + phrase +
                                         "' matches another vocab term");
            }
            return;
        }
        if (best.similarity < std::max(term.threshold, detail::multiWordFloor)) return;
        judge(rescorer_, candidate(term, CandidateOrigin::termCentricMultiWord, start, length, best), pass_, pending_);
    }

    // Single-word forms, against a word alone or glued to the next one or two.
    void scanSingleWordForms(const TermCentricTerm& term) {
        if (term.singleWordForms.empty()) return;
        for (std::int64_t p = 0; p < words_; ++p) scanSingleWordAt(term, p);
    }

    [[nodiscard]] static bool isNearlyAForm(const TermCentricTerm& term, const std::string& word) {
        return std::any_of(term.singleWordForms.begin(), term.singleWordForms.end(),
                           [&](const NormalizedForm& form) { return stringSimilarity(word, form.normalized) >= 0.9f; });
    }

    void scanSingleWordAt(const TermCentricTerm& term, std::int64_t p) {
        const auto& forms = term.singleWordForms;
        const std::string word = normalizedWordAt(p);
        if (word.empty() || word == term.normalizedText) return;
        if (vocabularySet_.contains(word) && !term.formSet.contains(word)) {
            if (rescorer_.debugMode()) {
                rescorer_.logger().debug("  Skipping '" + term.term.text + "': word '" +
                                         pass_.wordTimings[static_cast<std::size_t>(p)].word +
                                         "' matches another vocab term");
            }
            return;
        }
        FormMatch best;
        raiseToBestForm(best, word, forms);
        std::int64_t span = 1;
        const std::optional<std::string> x = p + 1 < words_ ? std::optional(normalizedWordAt(p + 1)) : std::nullopt;
        const std::optional<std::string> y = p + 2 < words_ ? std::optional(normalizedWordAt(p + 2)) : std::nullopt;
        if (x && !x->empty() && term.characterCount >= 4 && !isNearlyAForm(term, *x)) {
            if (raiseToBestForm(best, word + *x, forms)) span = 2;
        }
        if (x && !x->empty() && y && !y->empty() && term.characterCount >= 8 && !isNearlyAForm(term, *x) &&
            !isNearlyAForm(term, *y)) {
            if (raiseToBestForm(best, word + *x + *y, forms)) span = 3;
        }
        std::vector<std::string> spanWords{word};
        if (span >= 2) spanWords.push_back(*x);
        if (span >= 3) spanWords.push_back(*y);
        if (!detail::passesGuardRules(rescorer_, term.term, spanWords, best.similarity, pass_.minSimilarity)) return;
        judge(rescorer_, candidate(term, CandidateOrigin::termCentricSingleWord, p, span, best), pass_, pending_);
    }

    const Rescorer& rescorer_;
    const detail::RescorePassRequest& pass_;
    Pending& pending_;
    const std::unordered_set<std::string> vocabularySet_;
    const std::int64_t words_;
};

}  // namespace

Rescorer::RescoreOutput detail::rescoreWithConstrainedCTCTermCentric(const Rescorer& rescorer,
                                                                      const RescorePassRequest& pass) {
    if (pass.wordTimings.empty() || pass.logProbs.empty()) return unchanged(pass.transcript);
    if (rescorer.debugMode()) logHeader(rescorer, "Term-Centric", pass, false);
    const auto& vocabulary = rescorer.vocabulary();
    auto modifiedWords = modifiedWordsOf(pass.wordTimings);
    std::set<std::int64_t> replacedIndices;
    std::vector<Rescorer::RescoringResult> replacements;
    Pending pending;
    TermCentricPass termPass(rescorer, pass, pending);
    for (const auto& term : vocabulary.terms) termPass.scanTerm(term);

    if (rescorer.config().spotterRescueEnabled &&
        static_cast<std::int64_t>(vocabulary.terms.size()) <= ContextBiasingConstants::largeVocabThreshold) {
        collectSpotterAnchoredCandidates(rescorer, pass, termPass.vocabularySet(), pending);
    }
    return finalizeReplacements(rescorer, pending, modifiedWords, replacedIndices, replacements,
                                pass.candidateEvidence);
}

// ---------------------------------------------------------------- spotter-anchored rescue

std::optional<detail::NearestWord> detail::nearestWord(const std::vector<Rescorer::WordTiming>& wordTimings,
                                                       double center) {
    std::optional<NearestWord> nearest;
    for (std::size_t i = 0; i < wordTimings.size(); ++i) {
        const double delta = std::abs((wordTimings[i].startTime + wordTimings[i].endTime) * 0.5 - center);
        if (!nearest || delta < nearest->delta) nearest = NearestWord{static_cast<std::int64_t>(i), delta};
    }
    return nearest;
}

std::vector<std::int64_t> detail::wordIndices(const Rescorer& rescorer,
                                              const std::vector<Rescorer::WordTiming>& wordTimings, double start,
                                              double end, double fallbackRadius) {
    if (wordTimings.empty() || !(start < end)) return {};
    std::vector<std::int64_t> overlapped;
    for (std::size_t i = 0; i < wordTimings.size(); ++i) {
        if (wordTimings[i].endTime < start) continue;
        if (wordTimings[i].startTime > end) break;
        overlapped.push_back(static_cast<std::int64_t>(i));
    }
    if (!overlapped.empty()) {
        std::vector<std::int64_t> run{overlapped.front()};
        for (std::size_t k = 1; k < overlapped.size() && overlapped[k] == run.back() + 1; ++k) run.push_back(overlapped[k]);
        return run;
    }
    const auto nearest = nearestWord(wordTimings, (start + end) * 0.5);
    if (!nearest) return {};
    const std::string& word = wordTimings[static_cast<std::size_t>(nearest->index)].word;
    char prefix[96];
    std::snprintf(prefix, sizeof prefix, "  [SPOTTER-RESCUE] detection %.2f\u2013%.2fs overlaps no word; ", start, end);
    if (nearest->delta <= fallbackRadius) {
        if (rescorer.debugMode()) {
            rescorer.logger().debug(prefix + ("using nearest '" + word + "' (" + fixedText(nearest->delta) + "s away)"));
        }
        return {nearest->index};
    }
    if (rescorer.debugMode()) {
        rescorer.logger().debug(prefix + ("nearest '" + word + "' is " + fixedText(nearest->delta) + "s away (> " +
                                          fixedText(fallbackRadius) + "s), skipped"));
    }
    return {};
}

void detail::collectSpotterAnchoredCandidates(const Rescorer& rescorer, const RescorePassRequest& pass,
                                              const std::unordered_set<std::string>& vocabularyNormalizedSet,
                                              std::vector<Rescorer::PendingReplacement>& pendingReplacements) {
    const auto& vocabulary = rescorer.vocabulary();
    const auto& wordTimings = pass.wordTimings;
    auto detections = rescorer.spotter()
                          .spotKeywordsFromLogProbs(pass.logProbs, pass.frameDuration.count(), vocabulary,
                                                    spotterRescueMinScore)
                          .detections;
    if (detections.empty()) return;
    std::stable_sort(detections.begin(), detections.end(),
                     [](const KeywordDetection& a, const KeywordDetection& b) { return a.score > b.score; });
    std::unordered_set<std::string> seen;
    const auto& config = rescorer.config();
    for (const auto& detection : detections) {
        const auto& term = detection.term;
        if (passCharacterCount(term.text) < vocabulary.minTermLength) continue;
        const auto indices =
            wordIndices(rescorer, wordTimings, detection.startTime, detection.endTime, spotterRescueFallbackRadius);
        if (indices.empty() || indices.size() > spotterRescueMaxWords) continue;
        const std::string key = term.textLowercased + ":" + tolvane::numberText(indices.front()) + ":" +
                                tolvane::numberText(indices.size());
        if (!seen.insert(key).second) continue;
        const std::string phrase = recognisedPhrase(wordTimings, indices);
        const std::string normalized = normalizeForSimilarity(phrase);
        const auto forms = buildNormalizedForms(vocabulary, term);
        const auto formSet = formSetOf(forms);
        if (vocabularyNormalizedSet.contains(normalized) && !formSet.contains(normalized)) continue;
        if (normalized == normalizeForSimilarity(term.text) || formSet.contains(normalized)) continue;
        if (!hasTokens(term)) continue;
        if (std::all_of(indices.begin(), indices.end(), [&](std::int64_t i) {
                return Rescorer::stopwords().contains(
                    normalizeForSimilarity(wordTimings[static_cast<std::size_t>(i)].word));
            })) {
            continue;
        }
        FormMatch match;
        raiseToBestForm(match, normalized, forms);
        const float best = match.similarity;
        const float floor = std::max(term.minSimilarity.value_or(0.0f),
                                     indices.size() == 1 ? config.spotterRescueMinSimilarity
                                                         : config.spotterRescueMultiWordMinSimilarity);
        if (best < floor) {
            if (rescorer.debugMode()) {
                rescorer.logger().debug("  [SPOTTER-RESCUE] Skipping '" + term.text + "' over '" + phrase +
                                        "': similarity " + fixedText(best) + " < floor " + fixedText(floor) +
                                        " (span=" + tolvane::numberText(indices.size()) + ")");
            }
            continue;
        }
        Rescorer::CTCMatchCandidate candidate;
        candidate.origin = CandidateOrigin::spotterRescue;
        candidate.originalPhrase = phrase;
        candidate.vocabTerm = term.text;
        candidate.matchedAlias = match.alias;
        candidate.vocabTokens = *tokensOf(term);
        candidate.similarity = best;
        candidate.spanLength = static_cast<std::int64_t>(indices.size());
        candidate.spanIndices = indices;
        candidate.tokenRange = tokenRange(indices, wordTimings);
        candidate.spanStartTime = wordTimings[static_cast<std::size_t>(indices.front())].startTime;
        candidate.spanEndTime = wordTimings[static_cast<std::size_t>(indices.back())].endTime;
        judge(rescorer, candidate, pass, pendingReplacements, [&] {
                  if (rescorer.debugMode()) {
                      rescorer.logger().debug("  [SPOTTER-RESCUE] '" + phrase + "' \u2192 '" + term.text +
                                              "' spotter=" + fixedText(detection.score) + ", sim=" + fixedText(best));
                  }
              });
    }
}

// ---------------------------------------------------------------- entry points

VocabularyRescorer::RescoreOutput VocabularyRescorer::ctcTokenRescore(const std::string& transcript,
                                                                      std::span<const TokenTiming> tokenTimings,
                                                                      const CtcLogProbs& logProbs,
                                                                      double frameDuration, float cbw,
                                                                      double marginSeconds,
                                                                      float minSimilarity) const {
    const auto wordTimings = buildWordTimings(tokenTimings);
    const auto pass = useBKTree_ ? &detail::rescoreWithConstrainedCTCWordCentric
                                 : &detail::rescoreWithConstrainedCTCTermCentric;
    return pass(*this, {.transcript = transcript,
                        .wordTimings = wordTimings,
                        .logProbs = logProbs,
                        .frameDuration = std::chrono::duration<double>(frameDuration),
                        .cbw = cbw,
                        .margin = std::chrono::duration<double>(marginSeconds),
                        .minSimilarity = minSimilarity,
                        .candidateEvidence = nullptr});
}

VocabularyRescorer::CandidateEvidenceOutput VocabularyRescorer::ctcTokenEvaluateCandidates(
    const std::string& transcript, std::span<const TokenTiming> tokenTimings, const CtcLogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity) const {
    const auto wordTimings = buildWordTimings(tokenTimings);
    CandidateEvidenceCollector collector;
    collector.baseText = transcript;
    for (const auto& timing : wordTimings) collector.baseWords.push_back(timing.word);
    collector.baseWordUTF8Ranges = alignBaseWordsToUTF8Ranges(transcript, collector.baseWords);
    const auto pass = useBKTree_ ? &detail::rescoreWithConstrainedCTCWordCentric
                                 : &detail::rescoreWithConstrainedCTCTermCentric;
    (void)pass(*this, {.transcript = transcript,
                       .wordTimings = wordTimings,
                       .logProbs = logProbs,
                       .frameDuration = std::chrono::duration<double>(frameDuration),
                       .cbw = cbw,
                       .margin = std::chrono::duration<double>(marginSeconds),
                       .minSimilarity = minSimilarity,
                       .candidateEvidence = &collector});
    return {std::move(collector.baseText), std::move(collector.baseWords), std::move(collector.candidates)};
}

}  // namespace sonarith
