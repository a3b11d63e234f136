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

void logHeader(const Rescorer& rescorer, std::string_view title, const WordTimings& wordTimings,
               const CtcLogProbs& logProbs, double frameDuration, float cbw, double marginSeconds,
               float minSimilarity, bool wordCentric) {
    const auto& logger = rescorer.logger();
    logger.debug("=== VocabularyRescorer (Constrained CTC - " + std::string(title) + ") ===");
    std::string counts = "Words: " + tolvane::numberText(wordTimings.size()) +
                         ", Frames: " + tolvane::numberText(logProbs.size());
    if (wordCentric) counts += ", Vocab: " + tolvane::numberText(rescorer.vocabulary().terms.size());
    logger.debug(counts);
    logger.debug("Frame duration: " + detail::fixedText(frameDuration, 4) + "s");
    logger.debug("CBW: " + tolvane::numberText(cbw) + ", Margin: " + tolvane::numberText(marginSeconds) +
                 "s, MinSimilarity: " + tolvane::numberText(minSimilarity));
    if (wordCentric) {
        logger.debug(std::string("Mode: ") + (rescorer.useBKTree() ? "BK-tree O(W \u00D7 log V)" : "Linear scan O(W \u00D7 V)"));
    }
}

// Compare, record, keep: the common end of every candidate.
void judge(const Rescorer& rescorer, const Rescorer::CTCMatchCandidate& candidate, const CtcLogProbs& logProbs,
           double frameDuration, float cbw, double marginSeconds, Pending& pending,
           Rescorer::CandidateEvidenceCollector* candidateEvidence,
           const std::function<void()>& onReplace = {}) {
    const auto result = rescorer.evaluateCTCMatch(candidate, logProbs, frameDuration, cbw, marginSeconds);
    const auto id = Rescorer::recordCandidateEvidence(candidate, result, candidateEvidence);
    if (!result.shouldReplace) return;
    if (onReplace) onReplace();
    pending.push_back(Rescorer::PendingReplacement{id, candidate, result, candidate.similarity});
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

Rescorer::RescoreOutput detail::rescoreWithConstrainedCTCWordCentric(
    const Rescorer& rescorer, const std::string& transcript, const std::vector<Rescorer::WordTiming>& wordTimings,
    const CtcLogProbs& logProbs, double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    Rescorer::CandidateEvidenceCollector* candidateEvidence) {
    if (wordTimings.empty() || logProbs.empty()) return unchanged(transcript);
    const bool debug = rescorer.debugMode();
    const auto& logger = rescorer.logger();
    if (debug) {
        logHeader(rescorer, "Word-Centric", wordTimings, logProbs, frameDuration, cbw, marginSeconds, minSimilarity,
                  true);
    }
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
            judge(rescorer, candidate, logProbs, frameDuration, cbw, marginSeconds, pending, candidateEvidence);
        }
    }
    return finalizeReplacements(rescorer, pending, modifiedWords, replacedIndices, replacements, candidateEvidence);
}

// ---------------------------------------------------------------- term-centric pass

Rescorer::RescoreOutput detail::rescoreWithConstrainedCTCTermCentric(
    const Rescorer& rescorer, const std::string& transcript, const std::vector<Rescorer::WordTiming>& wordTimings,
    const CtcLogProbs& logProbs, double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    Rescorer::CandidateEvidenceCollector* candidateEvidence) {
    if (wordTimings.empty() || logProbs.empty()) return unchanged(transcript);
    const bool debug = rescorer.debugMode();
    const auto& logger = rescorer.logger();
    if (debug) {
        logHeader(rescorer, "Term-Centric", wordTimings, logProbs, frameDuration, cbw, marginSeconds, minSimilarity,
                  false);
    }
    const auto& vocabulary = rescorer.vocabulary();
    auto modifiedWords = modifiedWordsOf(wordTimings);
    std::set<std::int64_t> replacedIndices;
    std::vector<Rescorer::RescoringResult> replacements;
    Pending pending;
    const auto vocabularySet = buildVocabularyNormalizedSet(vocabulary);
    const auto words = static_cast<std::int64_t>(wordTimings.size());
    const auto normalizedAt = [&](std::int64_t index) {
        return normalizeForSimilarity(wordTimings[static_cast<std::size_t>(index)].word);
    };

    for (const auto& term : vocabulary.terms) {
        const auto termLength = passCharacterCount(term.text);
        if (termLength < vocabulary.minTermLength) {
            if (debug) {
                logger.debug("  Skipping '" + term.text + "': too short (" + tolvane::numberText(termLength) + " < " +
                             tolvane::numberText(vocabulary.minTermLength) + " chars)");
            }
            continue;
        }
        if (!hasTokens(term)) continue;
        const auto forms = buildNormalizedForms(vocabulary, term);
        if (forms.empty()) continue;
        const std::vector<std::int64_t>& tokens = *tokensOf(term);
        const std::string termText = normalizeForSimilarity(term.text);
        const auto formSet = formSetOf(forms);
        std::vector<NormalizedForm> multiForms;
        std::vector<NormalizedForm> singleForms;
        for (const auto& form : forms) (form.wordCount > 1 ? multiForms : singleForms).push_back(form);
        const float threshold = term.minSimilarity.value_or(minSimilarity);

        const auto candidateOf = [&](CandidateOrigin origin, std::int64_t first, std::int64_t span, float similarity,
                                     const std::optional<std::string>& alias) {
            const auto indices = indicesFrom(first, span);
            Rescorer::CTCMatchCandidate candidate;
            candidate.origin = origin;
            candidate.originalPhrase = recognisedPhrase(wordTimings, indices);
            candidate.vocabTerm = term.text;
            candidate.matchedAlias = alias;
            candidate.vocabTokens = tokens;
            candidate.similarity = similarity;
            candidate.spanLength = span;
            candidate.spanIndices = indices;
            candidate.tokenRange = tokenRange(indices, wordTimings);
            candidate.spanStartTime = wordTimings[static_cast<std::size_t>(first)].startTime;
            candidate.spanEndTime = wordTimings[static_cast<std::size_t>(first + span - 1)].endTime;
            return candidate;
        };

        // Multi-word forms, in spans of their length and one word more.
        if (!multiForms.empty()) {
            std::int64_t smallest = multiForms.front().wordCount;
            std::int64_t largest = smallest;
            for (const auto& form : multiForms) {
                smallest = std::min(smallest, form.wordCount);
                largest = std::max(largest, form.wordCount);
            }
            const std::int64_t lowest = std::max<std::int64_t>(2, smallest);
            const std::int64_t highest = std::min<std::int64_t>(4, largest + 1);
            if (lowest > highest) continue;
            for (std::int64_t length = lowest; length <= highest && length <= words; ++length) {
                for (std::int64_t start = 0; start + length <= words; ++start) {
                    const std::string phrase = recognisedPhrase(wordTimings, indicesFrom(start, length));
                    const std::string normalized = normalizeForSimilarity(phrase);
                    if (normalized.empty()) continue;
                    float best = 0;
                    std::optional<std::string> alias;
                    for (const auto& form : multiForms) {
                        const float similarity = stringSimilarity(normalized, form.normalized);
                        if (similarity > best) {
                            best = similarity;
                            alias = form.matchedAlias;
                        }
                    }
                    if (normalized == termText) continue;
                    if (vocabularySet.contains(normalized) && !formSet.contains(normalized)) {
                        if (debug) {
                            logger.debug("  [MULTI] Skipping '" + term.text + "': phrase '" + phrase +
                                         "' matches another vocab term");
                        }
                        continue;
                    }
                    if (best < std::max(threshold, multiWordFloor)) continue;
                    judge(rescorer, candidateOf(CandidateOrigin::termCentricMultiWord, start, length, best, alias),
                          logProbs, frameDuration, cbw, marginSeconds, pending, candidateEvidence);
                }
            }
        }

        // Single-word forms, against a word alone or glued to the next one or two.
        if (singleForms.empty()) continue;
        const auto nearlyAForm = [&](const std::string& word) {
            return std::any_of(singleForms.begin(), singleForms.end(), [&](const NormalizedForm& form) {
                return stringSimilarity(word, form.normalized) >= 0.9f;
            });
        };
        for (std::int64_t p = 0; p < words; ++p) {
            const std::string word = normalizedAt(p);
            if (word.empty() || word == termText) continue;
            if (vocabularySet.contains(word) && !formSet.contains(word)) {
                if (debug) {
                    logger.debug("  Skipping '" + term.text + "': word '" + wordTimings[static_cast<std::size_t>(p)].word +
                                 "' matches another vocab term");
                }
                continue;
            }
            float best = 0;
            std::optional<std::string> alias;
            for (const auto& form : singleForms) {
                const float similarity = stringSimilarity(word, form.normalized);
                if (similarity > best) {
                    best = similarity;
                    alias = form.matchedAlias;
                }
            }
            std::int64_t span = 1;
            const std::optional<std::string> x = p + 1 < words ? std::optional(normalizedAt(p + 1)) : std::nullopt;
            const std::optional<std::string> y = p + 2 < words ? std::optional(normalizedAt(p + 2)) : std::nullopt;
            if (x && !x->empty() && termLength >= 4 && !nearlyAForm(*x)) {
                const std::string compound = word + *x;
                for (const auto& form : singleForms) {
                    const float similarity = stringSimilarity(compound, form.normalized);
                    if (similarity > best) {
                        best = similarity;
                        span = 2;
                        alias = form.matchedAlias;
                    }
                }
            }
            if (x && !x->empty() && y && !y->empty() && termLength >= 8 && !nearlyAForm(*x) && !nearlyAForm(*y)) {
                const std::string compound = word + *x + *y;
                for (const auto& form : singleForms) {
                    const float similarity = stringSimilarity(compound, form.normalized);
                    if (similarity > best) {
                        best = similarity;
                        span = 3;
                        alias = form.matchedAlias;
                    }
                }
            }
            std::vector<std::string> spanWords{word};
            if (span >= 2) spanWords.push_back(*x);
            if (span >= 3) spanWords.push_back(*y);
            if (!passesGuardRules(rescorer, term, spanWords, best, minSimilarity)) continue;
            judge(rescorer, candidateOf(CandidateOrigin::termCentricSingleWord, p, span, best, alias), logProbs,
                  frameDuration, cbw, marginSeconds, pending, candidateEvidence);
        }
    }

    if (rescorer.config().spotterRescueEnabled &&
        static_cast<std::int64_t>(vocabulary.terms.size()) <= ContextBiasingConstants::largeVocabThreshold) {
        collectSpotterAnchoredCandidates(rescorer, wordTimings, logProbs, frameDuration, cbw, marginSeconds,
                                         vocabularySet, pending, candidateEvidence);
    }
    return finalizeReplacements(rescorer, pending, modifiedWords, replacedIndices, replacements, candidateEvidence);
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

void detail::collectSpotterAnchoredCandidates(const Rescorer& rescorer,
                                              const std::vector<Rescorer::WordTiming>& wordTimings,
                                              const CtcLogProbs& logProbs, double frameDuration, float cbw,
                                              double marginSeconds,
                                              const std::unordered_set<std::string>& vocabularyNormalizedSet,
                                              std::vector<Rescorer::PendingReplacement>& pendingReplacements,
                                              Rescorer::CandidateEvidenceCollector* candidateEvidence) {
    const auto& vocabulary = rescorer.vocabulary();
    auto detections =
        rescorer.spotter().spotKeywordsFromLogProbs(logProbs, frameDuration, vocabulary, spotterRescueMinScore).detections;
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
        float best = 0;
        std::optional<std::string> alias;
        for (const auto& form : forms) {
            const float similarity = stringSimilarity(normalized, form.normalized);
            if (similarity > best) {
                best = similarity;
                alias = form.matchedAlias;
            }
        }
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
        candidate.matchedAlias = alias;
        candidate.vocabTokens = *tokensOf(term);
        candidate.similarity = best;
        candidate.spanLength = static_cast<std::int64_t>(indices.size());
        candidate.spanIndices = indices;
        candidate.tokenRange = tokenRange(indices, wordTimings);
        candidate.spanStartTime = wordTimings[static_cast<std::size_t>(indices.front())].startTime;
        candidate.spanEndTime = wordTimings[static_cast<std::size_t>(indices.back())].endTime;
        judge(rescorer, candidate, logProbs, frameDuration, cbw, marginSeconds, pendingReplacements, candidateEvidence,
              [&] {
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
    return pass(*this, transcript, wordTimings, logProbs, frameDuration, cbw, marginSeconds, minSimilarity, nullptr);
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
    (void)pass(*this, transcript, wordTimings, logProbs, frameDuration, cbw, marginSeconds, minSimilarity, &collector);
    return {std::move(collector.baseText), std::move(collector.baseWords), std::move(collector.candidates)};
}

}  // namespace sonarith
