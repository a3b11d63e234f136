#include "speech/vocabulary/VocabularyRescorer.hpp"

#include "base/NumberText.hpp"
#include "platform/text/Text.hpp"
#include "speech/vocabulary/ContextBiasingConstants.hpp"
#include "speech/vocabulary/VocabularyInternal.hpp"
#include "speech/vocabulary/VocabularyRescorerInternal.hpp"
#include "speech/vocabulary/VocabularyText.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace sonarith {

using detail::joined;
using detail::ModifiedWord;
using detail::splitOnSpaces;

namespace {

constexpr float rescorerNegativeInfinity = -std::numeric_limits<float>::infinity();

std::int64_t rescorerCharacterCount(std::string_view text) {
    return static_cast<std::int64_t>(platform::graphemeCount(text));
}

// √(shorter ÷ longer) of the two lengths in characters.
float lengthFactor(std::string_view glued, std::string_view term) {
    const auto a = static_cast<float>(rescorerCharacterCount(glued));
    const auto b = static_cast<float>(rescorerCharacterCount(term));
    const float longer = std::max(a, b);
    if (longer == 0) return 1.0f;
    return std::sqrt(std::min(a, b) / longer);
}

std::optional<float> finiteOrNone(std::optional<float> value) {
    if (value && std::isfinite(*value)) return value;
    return std::nullopt;
}

std::optional<float> finiteOrNone(float value) {
    if (std::isfinite(value)) return value;
    return std::nullopt;
}

bool isLetterOrNumber(std::string_view character) {
    const std::u32string scalars = platform::toUTF32(character);
    return !scalars.empty() && (platform::isLetter(scalars.front()) || platform::isNumber(scalars.front()));
}

}  // namespace

std::vector<std::string> detail::splitOnSpaces(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t position = 0;
    while (position <= text.size()) {
        const std::size_t space = text.find(' ', position);
        const std::size_t end = space == std::string_view::npos ? text.size() : space;
        if (end > position) pieces.emplace_back(text.substr(position, end - position));
        if (space == std::string_view::npos) break;
        position = space + 1;
    }
    return pieces;
}

std::string detail::joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) text += separator;
        text += pieces[i];
    }
    return text;
}

// ---------------------------------------------------------------- construction

VocabularyRescorer::VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                       std::shared_ptr<const CtcTokenizer> ctcTokenizer, Config config)
    : logger_("VocabularyRescorer"),
      spotter_(std::move(spotter)),
      vocabulary_(std::move(vocabulary)),
      ctcTokenizer_(std::move(ctcTokenizer)),
      bkTreeMaxDistance_(ContextBiasingConstants::bkTreeMaxDistance),
      config_(config) {}

VocabularyRescorer detail::VocabularyRescorerAccess::make(CtcKeywordSpotter spotter,
                                                          CustomVocabularyContext vocabulary,
                                                          std::shared_ptr<const CtcTokenizer> ctcTokenizer,
                                                          Rescorer::Config config, RescorerSwitches switches) {
    Rescorer rescorer(std::move(spotter), std::move(vocabulary), std::move(ctcTokenizer), config);
    rescorer.debugMode_ = switches.debugMode;
    rescorer.useBKTree_ = switches.useBKTree;
    if (switches.useBKTree) rescorer.bkTree_ = std::make_shared<const BKTree>(rescorer.vocabulary_.terms);
    return rescorer;
}

VocabularyRescorer VocabularyRescorer::create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                              Config config,
                                              const std::optional<std::filesystem::path>& ctcModelDirectory) {
    auto tokenizer = ctcModelDirectory ? CtcTokenizer::load(*ctcModelDirectory) : CtcTokenizer::load();
    return VocabularyRescorer(std::move(spotter), std::move(vocabulary), std::move(tokenizer), config);
}

float VocabularyRescorer::Config::adaptiveCbw(float baseCbw, std::int64_t tokenCount) const {
    if (!useAdaptiveThresholds) return baseCbw;
    if (shortTermCbwTaperPivot >= 2 && tokenCount < shortTermCbwTaperPivot) {
        const float ratio = static_cast<float>(std::max<std::int64_t>(tokenCount, 1)) /
                            static_cast<float>(shortTermCbwTaperPivot);
        return baseCbw * std::pow(ratio, shortTermCbwTaperExponent);
    }
    // A reference below 1 has no meaningful ratio: the base weight stands.
    if (referenceTokenCount >= 1 && tokenCount > referenceTokenCount) {
        const float ratio = static_cast<float>(tokenCount) / static_cast<float>(referenceTokenCount);
        return baseCbw * (1.0f + 0.3f * std::log2(ratio));
    }
    return baseCbw;
}

const VocabularyRescorer::Config& VocabularyRescorer::Config::defaultConfig() {
    static const Config config{
        .useAdaptiveThresholds = ContextBiasingConstants::defaultUseAdaptiveThresholds,
        .referenceTokenCount = ContextBiasingConstants::defaultReferenceTokenCount,
        .shortTermCbwTaperPivot = ContextBiasingConstants::defaultShortTermCbwTaperPivot(),
        .shortTermCbwTaperExponent = ContextBiasingConstants::defaultShortTermCbwTaperExponent(),
        .spotterRescueMinSimilarity = ContextBiasingConstants::defaultSpotterRescueMinSimilarity(),
        .spotterRescueMultiWordMinSimilarity = ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity(),
        .spotterRescueEnabled = ContextBiasingConstants::defaultSpotterRescueEnabled(),
    };
    return config;
}

// ---------------------------------------------------------------- words from token pieces

std::vector<VocabularyRescorer::WordTiming> VocabularyRescorer::buildWordTimings(
    std::span<const TokenTiming> tokenTimings) {
    std::vector<WordTiming> words;
    std::string text;
    double start = 0;
    double end = 0;
    std::int64_t firstIndex = 0;
    std::int64_t lastKept = -1;
    bool broken = false;
    bool skippedSinceLastKept = false;

    const auto emit = [&] {
        std::string word = platform::trimmed(text, platform::TrimSet::whitespaces);
        if (word.empty()) return;
        std::optional<IndexRange> range;
        if (!broken) range = IndexRange{firstIndex, lastKept + 1};
        words.push_back(WordTiming{std::move(word), start, end, range});
    };

    for (std::size_t i = 0; i < tokenTimings.size(); ++i) {
        const TokenTiming& token = tokenTimings[i];
        if (token.token.empty() || token.token == "<blank>" || token.token == "<pad>") {
            skippedSinceLastKept = true;
            continue;
        }
        if (isWordBoundary(token.token) || text.empty()) {
            emit();
            text = stripWordBoundaryPrefix(token.token);
            start = token.startTime;
            firstIndex = static_cast<std::int64_t>(i);
            broken = false;
        } else {
            text += token.token;
            if (skippedSinceLastKept) broken = true;
        }
        end = token.endTime;
        lastKept = static_cast<std::int64_t>(i);
        skippedSinceLastKept = false;
    }
    emit();
    return words;
}

// ---------------------------------------------------------------- word lists

const std::unordered_set<std::string>& VocabularyRescorer::multiWordStopwords() {
    static const std::unordered_set<std::string> set{
        "a", "an", "the", "some", "any", "no", "every", "each", "all", "and", "or", "but", "so", "if", "then", "than",
        "as", "in", "on", "at", "to", "for", "of", "with", "by", "from", "up", "down", "out", "about", "into", "over",
        "after", "before", "between", "under", "is", "are", "was", "were", "be", "been", "being", "am", "have", "has",
        "had", "do", "does", "did", "will", "would", "can", "could", "i", "you", "he", "she", "it", "we", "they", "me",
        "him", "her", "us", "them", "my", "your", "his", "its", "our", "their", "this", "that", "these", "those",
        "who", "what", "which", "where", "when", "how", "why",
    };
    return set;
}

const std::unordered_set<std::string>& VocabularyRescorer::stopwords() {
    static const std::unordered_set<std::string> set = [] {
        std::unordered_set<std::string> words = multiWordStopwords();
        for (const char* word :
             {"go", "goes", "went", "come", "comes", "came", "get", "got", "take", "took", "make", "made", "say", "said",
              "see", "saw", "know", "knew", "think", "thought", "just", "also", "only", "even", "still", "now", "here",
              "there", "very", "well", "back", "way", "own", "new", "old", "good", "great", "first", "last"}) {
            words.insert(word);
        }
        return words;
    }();
    return set;
}

// ---------------------------------------------------------------- candidate search and guards

std::vector<VocabularyRescorer::CandidateMatch> VocabularyRescorer::findCandidateTermsForWord(
    std::string_view normalizedWord, const std::vector<std::string>& adjacentNormalized, float minSimilarity,
    std::optional<float> searchFloor) const {
    std::vector<CandidateMatch> matches;
    if (normalizedWord.empty()) return matches;
    const std::string word(normalizedWord);
    const auto accept = [&](const CustomVocabularyTerm& term, float similarity, std::int64_t span) {
        if (similarity >= term.minSimilarity.value_or(minSimilarity)) matches.push_back({term, similarity, span});
    };

    if (!useBKTree_ || !bkTree_) {
        for (const auto& term : vocabulary_.terms) {
            const std::string termText = normalizeForSimilarity(term.text);
            if (termText.empty()) continue;
            if (splitOnSpaces(termText).size() == 1) {
                accept(term, stringSimilarity(word, termText), 1);
                if (!adjacentNormalized.empty() && !adjacentNormalized[0].empty()) {
                    const std::string glued = word + adjacentNormalized[0];
                    accept(term, stringSimilarity(glued, termText) * lengthFactor(glued, termText), 2);
                    if (adjacentNormalized.size() >= 2 && !adjacentNormalized[1].empty()) {
                        const std::string glued3 = glued + adjacentNormalized[1];
                        if (platform::graphemeCount(glued3) >= detail::minimumGluedLength) {
                            accept(term, stringSimilarity(glued3, termText) * lengthFactor(glued3, termText), 3);
                        }
                    }
                }
            } else {
                std::string phrase = word;
                const std::size_t most = std::min<std::size_t>(adjacentNormalized.size(), 3);
                for (std::size_t k = 1; k <= most; ++k) {
                    phrase += ' ' + adjacentNormalized[k - 1];
                    accept(term, stringSimilarity(phrase, termText), static_cast<std::int64_t>(k) + 1);
                }
            }
        }
    } else {
        const float r = 1.0f - std::min(minSimilarity, searchFloor.value_or(minSimilarity));
        const auto radius = [r](std::string_view text, std::int64_t cap) {
            const auto n = std::max<std::int64_t>(rescorerCharacterCount(text), 3);
            return std::min<std::int64_t>(cap, static_cast<std::int64_t>(r * static_cast<float>(n)));
        };
        for (const auto& found : bkTree_->search(word, radius(word, bkTreeMaxDistance_))) {
            accept(found.term, stringSimilarity(word, found.normalizedText), 1);
        }
        if (!adjacentNormalized.empty()) {
            if (!adjacentNormalized[0].empty()) {
                const std::string glued = word + adjacentNormalized[0];
                for (const auto& found : bkTree_->search(glued, radius(glued, bkTreeMaxDistance_))) {
                    accept(found.term,
                           stringSimilarity(glued, found.normalizedText) * lengthFactor(glued, found.normalizedText), 2);
                }
            }
            if (adjacentNormalized.size() >= 2 && !adjacentNormalized[0].empty() && !adjacentNormalized[1].empty()) {
                const std::string glued3 = word + adjacentNormalized[0] + adjacentNormalized[1];
                const auto length = rescorerCharacterCount(glued3);
                if (length >= static_cast<std::int64_t>(detail::minimumGluedLength)) {
                    const auto bound = std::min<std::int64_t>(
                        bkTreeMaxDistance_, static_cast<std::int64_t>(r * static_cast<float>(length)));
                    for (const auto& found : bkTree_->search(glued3, bound)) {
                        accept(found.term,
                               stringSimilarity(glued3, found.normalizedText) *
                                   lengthFactor(glued3, found.normalizedText),
                               3);
                    }
                }
            }
            std::string phrase = word;
            const std::size_t most = std::min<std::size_t>(adjacentNormalized.size(), 3) + 1;
            for (std::size_t k = 2; k <= most; ++k) {
                phrase += ' ' + adjacentNormalized[k - 2];
                for (const auto& found : bkTree_->search(phrase, radius(phrase, bkTreeMaxDistance_ + 1))) {
                    accept(found.term, stringSimilarity(phrase, found.normalizedText), static_cast<std::int64_t>(k));
                }
            }
        }
    }
    std::stable_sort(matches.begin(), matches.end(), [](const CandidateMatch& a, const CandidateMatch& b) {
        if (a.similarity != b.similarity) return a.similarity > b.similarity;
        return a.spanLength > b.spanLength;
    });
    return matches;
}

float detail::checkLengthRatioRules(const Rescorer& rescorer, std::string_view normalizedWord,
                                    std::string_view vocabTerm, float currentSimilarity, float minSimilarity) {
    const auto wordLength = rescorerCharacterCount(normalizedWord);
    const float ratio = static_cast<float>(wordLength) / static_cast<float>(rescorerCharacterCount(vocabTerm));
    if (ratio >= ContextBiasingConstants::lengthRatioThreshold ||
        wordLength > ContextBiasingConstants::shortWordMaxLength) {
        return minSimilarity;
    }
    const float raised = std::max(minSimilarity, ContextBiasingConstants::shortWordSimilarity);
    if (rescorer.debugMode() && currentSimilarity >= minSimilarity) {
        rescorer.logger().debug("    [LENGTH] '" + std::string(normalizedWord) + "' too short (ratio=" +
                                fixedText(ratio) + "), raising threshold to " + fixedText(raised));
    }
    return raised;
}

detail::StopwordDecision detail::checkStopwordRules(const Rescorer& rescorer, std::string_view normalizedWord,
                                                    std::int64_t spanLength,
                                                    const std::vector<std::string>& spanWords,
                                                    std::string_view vocabTerm, float currentSimilarity) {
    if (spanLength <= 1) {
        if (Rescorer::stopwords().contains(std::string(normalizedWord))) {
            if (rescorer.debugMode()) {
                rescorer.logger().debug("    [STOPWORD] '" + std::string(normalizedWord) +
                                        "' is a stopword, skipping replacement with '" + std::string(vocabTerm) + "'");
            }
            return {true, currentSimilarity};
        }
        return {false, currentSimilarity};
    }
    const auto& set = Rescorer::multiWordStopwords();
    if (std::any_of(spanWords.begin(), spanWords.end(), [&](const std::string& w) { return set.contains(w); })) {
        const float raised = std::max(currentSimilarity, ContextBiasingConstants::stopwordSpanSimilarity);
        if (rescorer.debugMode()) {
            rescorer.logger().debug("    [STOPWORD] span '" + joined(spanWords, " ") +
                                    "' contains stopword, raising threshold to " + fixedText(raised));
        }
        return {false, raised};
    }
    return {false, currentSimilarity};
}

bool detail::passesGuardRules(const Rescorer& rescorer, const CustomVocabularyTerm& term,
                              const std::vector<std::string>& spanWords, float similarity, float minSimilarity) {
    if (spanWords.empty()) return false;
    float threshold = term.minSimilarity.value_or(minSimilarity);
    const auto span = static_cast<std::int64_t>(spanWords.size());
    if (span >= 2 && threshold <= multiWordFloor) threshold = multiWordFloor;
    if (span == 1) {
        threshold = checkLengthRatioRules(rescorer, spanWords[0], term.text, similarity, threshold);
        if (checkStopwordRules(rescorer, spanWords[0], 1, spanWords, term.text, threshold).shouldSkip) return false;
    } else {
        threshold = checkStopwordRules(rescorer, spanWords[0], span, spanWords, term.text, threshold)
                        .adjustedMinSimilarity;
    }
    return similarity >= threshold;
}

std::string VocabularyRescorer::nonNumericComparisonReason(std::string_view legacyReason,
                                                           bool comparisonWasPerformed, bool comparisonPassed) {
    if (legacyReason.find(" > ") == std::string_view::npos && legacyReason.find(" <= ") == std::string_view::npos) {
        return std::string(legacyReason);
    }
    if (!comparisonWasPerformed) return "CTC comparison unavailable: required finite score evidence was missing";
    return std::string("CTC comparison ") + (comparisonPassed ? "passed" : "rejected") +
           ": one or more finite diagnostic scores were unavailable";
}

// ---------------------------------------------------------------- constrained-CTC evaluation

VocabularyRescorer::CTCMatchResult VocabularyRescorer::evaluateCTCMatch(const CTCMatchCandidate& candidate,
                                                                        const CtcLogProbs& logProbs,
                                                                        double frameDuration, float cbw,
                                                                        double marginSeconds) const {
    const auto unperformed = [&](float vocabScore, std::string reason) {
        CTCMatchResult result;
        result.shouldReplace = false;
        result.comparisonWasPerformed = false;
        result.originalScore = rescorerNegativeInfinity;
        result.boostedVocabScore = vocabScore;
        result.rawVocabularyCTCScore = finiteOrNone(vocabScore);
        result.replacement = candidate.vocabTerm;
        result.reason = std::move(reason);
        return result;
    };

    // The window, in frames. Every quotient is checked before it becomes an
    // integer, and only values clamped to the matrix are converted.
    const auto invalid = [&] {
        return unperformed(rescorerNegativeInfinity, std::string(detail::invalidFrameTimingReason));
    };
    if (!(frameDuration > 0) || !std::isfinite(frameDuration)) return invalid();
    const double rows = static_cast<double>(logProbs.size());
    const double marginFrames = std::trunc(marginSeconds / frameDuration);
    const double startFrame = std::trunc(candidate.spanStartTime / frameDuration);
    const double endFrame = std::trunc(candidate.spanEndTime / frameDuration);
    if (!std::isfinite(marginFrames) || !std::isfinite(startFrame) || !std::isfinite(endFrame)) return invalid();
    const auto windowStart = static_cast<std::int64_t>(std::clamp(startFrame - marginFrames, 0.0, rows));
    const auto windowEnd = static_cast<std::int64_t>(std::clamp(endFrame + marginFrames, 0.0, rows));

    const auto score = [&](std::span<const std::int64_t> tokens) {
        return spotter_.ctcWordSpotConstrained(logProbs, tokens, windowStart, windowEnd).score;
    };

    float vocabScore = score(candidate.vocabTokens);
    if (!ctcTokenizer_) {
        if (debugMode_) {
            logger_.debug("  [WARN] No tokenizer - skipping CTC comparison for '" + candidate.originalPhrase + "'");
        }
        return unperformed(vocabScore, "No tokenizer available");
    }

    std::size_t chosenCount = candidate.vocabTokens.size();
    bool boundaryChosen = true;
    const std::vector<std::int64_t> altTokens = ctcTokenizer_->encodeWithoutBoundary(candidate.vocabTerm);
    if (!altTokens.empty() && altTokens != candidate.vocabTokens) {
        const float altScore = score(altTokens);
        if (altScore > vocabScore) {
            vocabScore = altScore;
            chosenCount = altTokens.size();
            boundaryChosen = false;
        }
    }

    const std::vector<std::int64_t> origTokens = ctcTokenizer_->encode(candidate.originalPhrase);
    if (origTokens.empty()) {
        if (debugMode_) logger_.debug("  [WARN] Empty tokens for '" + candidate.originalPhrase + "' - skipping");
        return unperformed(vocabScore, "Empty tokens for original phrase");
    }
    const float originalScore = score(origTokens);
    const float effectiveBoost = config_.adaptiveCbw(cbw, static_cast<std::int64_t>(chosenCount));
    const float boosted = vocabScore + effectiveBoost;
    const bool shouldReplace = originalScore < boosted;

    const std::vector<std::string> phraseWords = splitOnSpaces(candidate.originalPhrase);
    const std::string& firstWord = phraseWords.empty() ? candidate.originalPhrase : phraseWords.front();

    CTCMatchResult result;
    result.shouldReplace = shouldReplace;
    result.comparisonWasPerformed = true;
    result.originalScore = originalScore;
    result.boostedVocabScore = boosted;
    result.rawVocabularyCTCScore = finiteOrNone(vocabScore);
    result.rawOriginalCTCScore = finiteOrNone(originalScore);
    result.effectiveBoost = finiteOrNone(effectiveBoost);
    result.replacement = preserveCapitalization(firstWord, candidate.vocabTerm);
    result.reason = std::string(candidate.spanLength > 1 ? "CTC-vs-CTC (multi-word)" : "CTC-vs-CTC") + ": '" +
                    candidate.vocabTerm + "'=" + detail::fixedText(boosted) + (shouldReplace ? " > " : " <= ") + "'" +
                    candidate.originalPhrase + "'=" + detail::fixedText(originalScore);

    if (debugMode_) {
        logger_.debug(std::string("  ") + (candidate.spanLength >= 2 ? "[MULTI] " : "") + "'" +
                      candidate.originalPhrase + "' vs '" + candidate.vocabTerm + "' (sim=" +
                      detail::fixedText(candidate.similarity) + ", span=" + tolvane::numberText(candidate.spanLength) +
                      ")");
        logger_.debug("    TDT span: [" + detail::fixedText(candidate.spanStartTime) + "-" +
                      detail::fixedText(candidate.spanEndTime) + "s]");
        logger_.debug("    CTC('" + candidate.originalPhrase + "'): " + detail::fixedText(originalScore));
        const std::string weight =
            config_.useAdaptiveThresholds
                ? "adaptive=" + detail::fixedText(effectiveBoost) + " (base=" + tolvane::numberText(cbw) +
                      ", tokens=" + tolvane::numberText(chosenCount) + ")"
                : detail::fixedText(cbw);
        logger_.debug("    CTC('" + candidate.vocabTerm + "' [" + (boundaryChosen ? "boundary" : "no-boundary") +
                      "]): " + detail::fixedText(vocabScore) + " + cbw=" + weight + " = " + detail::fixedText(boosted));
        logger_.debug(std::string("    -> ") + (shouldReplace ? "REPLACE" : "KEEP") + " (vocab " +
                      (shouldReplace ? ">" : "<=") + " original)");
    }
    return result;
}

// ---------------------------------------------------------------- arbitration and finalization

VocabularyRescorer::ReplacementArbitration VocabularyRescorer::arbitratePendingReplacements(
    std::vector<PendingReplacement> pending, const std::set<std::int64_t>& occupiedIndices) {
    const auto bucket = [](float similarity) { return std::round(similarity / 0.05f); };
    std::stable_sort(pending.begin(), pending.end(), [&](const PendingReplacement& a, const PendingReplacement& b) {
        const float bucketA = bucket(a.similarity);
        const float bucketB = bucket(b.similarity);
        if (bucketA != bucketB) return bucketA > bucketB;
        if (a.candidate.spanLength != b.candidate.spanLength) return a.candidate.spanLength < b.candidate.spanLength;
        return a.similarity > b.similarity;
    });
    ReplacementArbitration arbitration;
    std::set<std::int64_t> occupied = occupiedIndices;
    for (auto& replacement : pending) {
        const auto& indices = replacement.candidate.spanIndices;
        if (std::any_of(indices.begin(), indices.end(), [&](std::int64_t i) { return occupied.contains(i); })) continue;
        occupied.insert(indices.begin(), indices.end());
        arbitration.accepted.push_back(std::move(replacement));
    }
    return arbitration;
}

VocabularyRescorer::RescoreOutput detail::finalizeReplacements(
    const Rescorer& rescorer, const std::vector<Rescorer::PendingReplacement>& pending,
    std::vector<ModifiedWord>& modifiedWords, std::set<std::int64_t>& replacedIndices,
    std::vector<Rescorer::RescoringResult>& replacements, Rescorer::CandidateEvidenceCollector* candidateEvidence) {
    const auto arbitration = Rescorer::arbitratePendingReplacements(pending, replacedIndices);
    std::set<std::int64_t> applied;
    for (const auto& replacement : arbitration.accepted) {
        const auto& indices = replacement.candidate.spanIndices;
        if (!indices.empty()) {
            for (std::size_t i = 0; i < indices.size(); ++i) {
                modifiedWords[static_cast<std::size_t>(indices[i])].word =
                    i == 0 ? replacement.result.replacement : std::string();
                replacedIndices.insert(indices[i]);
            }
            replacements.push_back(Rescorer::RescoringResult{
                .originalWord = replacement.candidate.originalPhrase,
                .originalScore = replacement.result.originalScore,
                .replacementWord = replacement.result.replacement,
                .replacementScore = replacement.result.boostedVocabScore,
                .shouldReplace = true,
                .reason = replacement.result.reason,
            });
        }
        if (replacement.candidateID) applied.insert(*replacement.candidateID);
    }
    if (candidateEvidence) Rescorer::reconcileLegacyOutcomes(candidateEvidence->candidates, applied);

    std::string text;
    for (const auto& word : modifiedWords) {
        if (word.word.empty()) continue;
        if (!text.empty()) text += ' ';
        text += word.word;
    }
    if (rescorer.debugMode()) {
        rescorer.logger().debug("Final: " + text);
        rescorer.logger().debug("Replacements: " + tolvane::numberText(replacements.size()));
        rescorer.logger().debug("===========================================");
    }
    return Rescorer::RescoreOutput{std::move(text), replacements, !replacements.empty(), {}};
}

// ---------------------------------------------------------------- evidence

std::optional<std::int64_t> VocabularyRescorer::recordCandidateEvidence(const CTCMatchCandidate& candidate,
                                                                        const CTCMatchResult& result,
                                                                        CandidateEvidenceCollector* candidateEvidence) {
    if (!candidateEvidence) return std::nullopt;
    auto& collector = *candidateEvidence;
    const auto id = static_cast<std::int64_t>(collector.candidates.size());

    IndexRange wordRange{0, 0};
    const auto& indices = candidate.spanIndices;
    if (!indices.empty()) {
        bool run = true;
        for (std::size_t i = 1; i < indices.size(); ++i) run = run && indices[i] == indices[0] + static_cast<std::int64_t>(i);
        if (run) wordRange = IndexRange{indices.front(), indices.back() + 1};
    }

    std::optional<IndexRange> baseTextRange;
    if (!wordRange.isEmpty() && wordRange.lowerBound >= 0 &&
        wordRange.upperBound <= static_cast<std::int64_t>(collector.baseWordUTF8Ranges.size())) {
        bool allPresent = true;
        for (auto i = wordRange.lowerBound; i < wordRange.upperBound; ++i) {
            allPresent = allPresent && collector.baseWordUTF8Ranges[static_cast<std::size_t>(i)].has_value();
        }
        if (allPresent) {
            const IndexRange cut{collector.baseWordUTF8Ranges[static_cast<std::size_t>(wordRange.lowerBound)]->lowerBound,
                                 collector.baseWordUTF8Ranges[static_cast<std::size_t>(wordRange.upperBound - 1)]->upperBound};
            const auto slice = substring(collector.baseText, cut);
            if (slice && normalizeForSimilarity(*slice) == normalizeForSimilarity(candidate.originalPhrase)) {
                baseTextRange = cut;
            }
        }
    }

    CandidateEvidence evidence;
    evidence.candidateID = id;
    evidence.origin = candidate.origin;
    evidence.basePhrase = candidate.originalPhrase;
    evidence.canonicalTerm = candidate.vocabTerm;
    evidence.matchedAlias = candidate.matchedAlias;
    evidence.similarity = candidate.similarity;
    evidence.rawVocabularyCTCScore = finiteOrNone(result.rawVocabularyCTCScore);
    evidence.rawOriginalCTCScore = finiteOrNone(result.rawOriginalCTCScore);
    evidence.effectiveBoost = finiteOrNone(result.effectiveBoost);
    evidence.wordRange = wordRange;
    evidence.tokenRange = candidate.tokenRange;
    evidence.baseTextUTF8Range = baseTextRange;
    if (std::isfinite(candidate.spanStartTime)) evidence.startTime = candidate.spanStartTime;
    if (std::isfinite(candidate.spanEndTime)) evidence.endTime = candidate.spanEndTime;
    if (result.comparisonWasPerformed) {
        evidence.comparisonPassed = result.shouldReplace;
        evidence.legacyOutcome = result.shouldReplace ? LegacyApplicationOutcome::applied
                                                      : LegacyApplicationOutcome::rejectedByComparison;
    } else {
        evidence.comparisonPassed = false;
        evidence.legacyOutcome = LegacyApplicationOutcome::unavailableEvidence;
    }
    const bool scoresComplete =
        evidence.rawVocabularyCTCScore && evidence.rawOriginalCTCScore && evidence.effectiveBoost;
    evidence.reason = scoresComplete ? result.reason
                                     : nonNumericComparisonReason(result.reason, result.comparisonWasPerformed,
                                                                  evidence.comparisonPassed);
    collector.candidates.push_back(std::move(evidence));
    return id;
}

void VocabularyRescorer::reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                                 const std::set<std::int64_t>& appliedCandidateIDs) {
    for (auto& evidence : candidates) {
        if (!evidence.comparisonPassed) continue;
        evidence.legacyOutcome = appliedCandidateIDs.contains(evidence.candidateID)
                                     ? LegacyApplicationOutcome::applied
                                     : LegacyApplicationOutcome::supersededByOverlap;
    }
}

// ---------------------------------------------------------------- base-text alignment

std::vector<std::optional<IndexRange>> VocabularyRescorer::alignBaseWordsToUTF8Ranges(
    std::string_view baseText, const std::vector<std::string>& baseWords) {
    using detail::AlignmentFrame;
    using detail::AlignmentState;
    const std::size_t wordCount = baseWords.size();
    std::vector<std::optional<IndexRange>> absent(wordCount);
    if (wordCount == 0) return {};
    if (std::any_of(baseWords.begin(), baseWords.end(), [](const std::string& w) { return w.empty(); })) return absent;

    // Positions are character boundaries (byte offsets); `lexical[i]` is the
    // first boundary at or after boundary i whose character is a letter or
    // a number, or the end of the text.
    const std::vector<std::size_t> boundaries = platform::graphemeBoundaries(baseText);
    const std::size_t characters = boundaries.size() - 1;
    const std::size_t textEnd = baseText.size();
    std::unordered_map<std::size_t, std::size_t> indexOf;
    for (std::size_t i = 0; i < boundaries.size(); ++i) indexOf.emplace(boundaries[i], i);
    std::vector<std::size_t> lexical(boundaries.size(), textEnd);
    for (std::size_t i = characters; i-- > 0;) {
        const std::string_view character = baseText.substr(boundaries[i], boundaries[i + 1] - boundaries[i]);
        lexical[i] = isLetterOrNumber(character) ? boundaries[i] : lexical[i + 1];
    }
    const auto lexicalStart = [&](std::size_t offset) { return lexical[indexOf.at(offset)]; };
    const auto nextPosition = [&](std::size_t offset) { return boundaries[indexOf.at(offset) + 1]; };

    std::vector<AlignmentFrame> stack;
    std::vector<IndexRange> partial;
    std::vector<IndexRange> best;
    std::unordered_set<AlignmentState, detail::AlignmentStateHash> failed;
    std::int64_t found = 0;
    stack.push_back(AlignmentFrame{AlignmentState{0, 0}, lexicalStart(0), std::size_t{0}, 0});

    while (!stack.empty()) {
        AlignmentFrame& frame = stack.back();
        if (frame.state.wordIndex == static_cast<std::int64_t>(wordCount)) {
            if (frame.limit == textEnd) {
                if (found == 0) {
                    best = partial;
                    found = 1;
                } else {
                    found = 2;
                }
            }
            stack.pop_back();
            partial.pop_back();
            if (found == 2) break;
            continue;
        }
        if (!frame.next || *frame.next == textEnd) {
            if (found == frame.alignmentsAtEntry) failed.insert(frame.state);
            stack.pop_back();
            if (!partial.empty()) partial.pop_back();
            continue;
        }
        const std::size_t start = *frame.next;
        frame.next = start < frame.limit ? std::optional<std::size_t>(nextPosition(start)) : std::nullopt;

        const std::string& word = baseWords[static_cast<std::size_t>(frame.state.wordIndex)];
        if (baseText.substr(start, word.size()) != word || start + word.size() > textEnd) continue;
        const std::size_t end = start + word.size();
        // A match that ends inside a character is no match.
        if (!indexOf.contains(end)) continue;
        const AlignmentState next{frame.state.wordIndex + 1, end};
        if (failed.contains(next)) continue;
        partial.push_back(IndexRange{static_cast<std::int64_t>(start), static_cast<std::int64_t>(end)});
        const std::int64_t entry = found;
        stack.push_back(AlignmentFrame{next, lexicalStart(end), end, entry});
    }

    if (found != 1) return absent;
    std::vector<std::optional<IndexRange>> ranges;
    ranges.reserve(wordCount);
    for (const auto& range : best) {
        ranges.push_back(detail::lexicalUTF8Range(static_cast<std::size_t>(range.lowerBound),
                                                  static_cast<std::size_t>(range.upperBound), baseText));
    }
    return ranges;
}

std::optional<IndexRange> detail::lexicalUTF8Range(std::size_t lower, std::size_t upper, std::string_view text) {
    if (lower >= upper) return std::nullopt;
    const auto characterAt = [&](std::size_t offset) {
        return std::string(text.substr(offset, platform::graphemePrefixLength(text.substr(offset), 1)));
    };
    const auto characterBefore = [&](std::size_t offset) {
        const std::size_t begin = platform::graphemeBoundaryAtOrBefore(text, offset - 1);
        return std::pair{begin, std::string(text.substr(begin, offset - begin))};
    };
    const auto& leading = leadingQuotationWrappers();
    const auto& trailingQuotes = trailingQuotationWrappers();
    const auto& trailingPunctuation = trailingSentencePunctuation();
    while (leading.contains(characterAt(lower))) {
        lower += characterAt(lower).size();
        if (lower >= upper) return std::nullopt;
    }
    while (true) {
        const auto [begin, last] = characterBefore(upper);
        if (!trailingQuotes.contains(last) && !trailingPunctuation.contains(last)) break;
        if (lower >= begin) return std::nullopt;
        upper = begin;
    }
    if (!isSafeLexicalBoundary(characterAt(lower)) || !isSafeLexicalBoundary(characterBefore(upper).second)) {
        return std::nullopt;
    }
    return IndexRange{static_cast<std::int64_t>(lower), static_cast<std::int64_t>(upper)};
}

bool detail::isSafeLexicalBoundary(std::string_view character) {
    if (isLetterOrNumber(character)) return true;
    if (technicalPunctuation().contains(std::string(character))) return true;
    bool symbol = false;
    for (const char32_t scalar : platform::toUTF32(character)) {
        switch (platform::generalCategory(scalar)) {
            case platform::GeneralCategory::nonspacingMark:
            case platform::GeneralCategory::spacingMark:
            case platform::GeneralCategory::enclosingMark:
                break;
            case platform::GeneralCategory::mathSymbol:
            case platform::GeneralCategory::currencySymbol:
                symbol = true;
                break;
            default:
                return false;
        }
    }
    return symbol;
}

std::optional<std::string> VocabularyRescorer::substring(std::string_view text, IndexRange utf8Range) {
    if (utf8Range.lowerBound < 0 || utf8Range.upperBound < utf8Range.lowerBound ||
        utf8Range.upperBound > static_cast<std::int64_t>(text.size())) {
        return std::nullopt;
    }
    const auto lower = static_cast<std::size_t>(utf8Range.lowerBound);
    const auto upper = static_cast<std::size_t>(utf8Range.upperBound);
    if (!platform::isGraphemeBoundary(text, lower) || !platform::isGraphemeBoundary(text, upper)) return std::nullopt;
    return std::string(text.substr(lower, upper - lower));
}

std::string detail::fixedText(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace sonarith
