#include "speech/vocabulary/VocabularyBoostingSession.hpp"

#include "base/Error.hpp"
#include "base/NumberText.hpp"
#include "speech/vocabulary/VocabularyRescorerInternal.hpp"

#include <algorithm>
#include <exception>
#include <unordered_set>

namespace sonarith {
namespace {

constexpr const char* boostingLogCategory = "VocabBoosting";

bool allTermsHaveCtcIds(const CustomVocabularyContext& vocabulary) {
    return std::all_of(vocabulary.terms.begin(), vocabulary.terms.end(),
                       [](const CustomVocabularyTerm& term) { return term.ctcTokenIds && !term.ctcTokenIds->empty(); });
}

}  // namespace

VocabularyBoostingSession::VocabularyBoostingSession(const CustomVocabularyContext& vocabulary,
                                                     const CtcModels& ctcModels,
                                                     std::optional<VocabularyRescorer::Config> config,
                                                     TokenizerLoader loadTokenizer)
    : logger_(boostingLogCategory),
      vocabulary_(vocabulary),
      spotter_(ctcModels, static_cast<std::int64_t>(ctcModels.vocabulary.size())),
      vocabSizeConfig_(ContextBiasingConstants::rescorerConfig(static_cast<std::int64_t>(vocabulary.terms.size()))) {
    // The blank is the entry after the last piece: without pieces there is
    // no blank to align against, and every score would be meaningless.
    if (ctcModels.vocabulary.empty()) {
        logger_.warning("CTC model vocabulary is empty; vocabulary boosting disabled");
        return;
    }
    if (!loadTokenizer) loadTokenizer = [](const std::filesystem::path& folder) { return CtcTokenizer::load(folder); };
    const std::filesystem::path folder = CtcModels::defaultCacheDirectory(ctcModels.variant);
    std::shared_ptr<const CtcTokenizer> tokenizer;

    if (!allTermsHaveCtcIds(vocabulary)) {
        tokenizer = loadTokenizer(folder);
        std::vector<CustomVocabularyTerm> terms;
        std::vector<std::string> dropped;
        std::int64_t tokenized = 0;
        for (const auto& term : vocabulary.terms) {
            if (term.ctcTokenIds && !term.ctcTokenIds->empty()) {
                terms.push_back(term);
                continue;
            }
            auto ids = tokenizer->encode(term.text);
            if (ids.empty()) {
                dropped.push_back(term.text);
                continue;
            }
            terms.emplace_back(term.text, term.weight, term.aliases, term.tokenIds, std::move(ids), term.minSimilarity);
            ++tokenized;
        }
        logger_.info("Tokenized " + tolvane::numberText(tokenized) + " vocabulary term(s) with the CTC tokenizer");
        for (const auto& text : dropped) logger_.warning("Vocabulary term '" + text + "' produced no CTC tokens; dropped");
        vocabulary_.terms = std::move(terms);
    }
    if (vocabulary_.terms.empty()) {
        logger_.warning("Vocabulary boosting configured with no usable terms; rescoring will be a no-op");
    }
    vocabSizeConfig_ = ContextBiasingConstants::rescorerConfig(static_cast<std::int64_t>(vocabulary_.terms.size()));
    // The same folder gives the same encoder: the tokenizer is loaded once.
    if (!tokenizer) tokenizer = loadTokenizer(folder);
    rescorer_ = detail::VocabularyRescorerAccess::make(spotter_, vocabulary_, std::move(tokenizer),
                                                       config.value_or(VocabularyRescorer::Config::defaultConfig()));
}

const VocabularyRescorer::Config& VocabularyBoostingSession::itnDefaultConfig() {
    static const VocabularyRescorer::Config config = [] {
        VocabularyRescorer::Config c = VocabularyRescorer::Config::defaultConfig();
        c.shortTermCbwTaperPivot = ContextBiasingConstants::defaultShortTermCbwTaperPivot();
        c.shortTermCbwTaperExponent = ContextBiasingConstants::defaultShortTermCbwTaperExponent();
        c.spotterRescueEnabled = ContextBiasingConstants::defaultSpotterRescueEnabled();
        c.spotterRescueMinSimilarity = 0.3f;
        c.spotterRescueMultiWordMinSimilarity = 0.5f;
        return c;
    }();
    return config;
}

float VocabularyBoostingSession::minSimilarity() const noexcept {
    return std::max(vocabulary_.minSimilarity, vocabSizeConfig_.minSimilarity);
}

std::optional<VocabularyRescorer::RescoreOutput> VocabularyBoostingSession::rescore(
    const std::string& text, std::span<const TokenTiming> tokenTimings, std::span<const float> audioSamples) const {
    if (tokenTimings.empty() || audioSamples.empty() || !rescorer_) return std::nullopt;
    SpotKeywordsResult spotted;
    try {
        spotted = spotter_.spotKeywordsWithLogProbs(audioSamples, vocabulary_, std::nullopt);
    } catch (const tolvane::Error& error) {
        logger_.warning("Vocabulary rescoring failed: " + error.description());
        return std::nullopt;
    } catch (const std::exception& error) {
        logger_.warning(std::string("Vocabulary rescoring failed: ") + error.what());
        return std::nullopt;
    }
    if (spotted.logProbs.empty()) {
        logger_.debug("Vocabulary rescoring skipped: no log probs from CTC");
        return std::nullopt;
    }
    const auto output = rescorer_->ctcTokenRescore(text, tokenTimings, spotted.logProbs, spotted.frameDuration,
                                                   vocabSizeConfig_.cbw, marginSeconds, minSimilarity());
    auto detected = detectedTermTexts(spotted.detections);
    if (output.wasModified) {
        logger_.info("Vocabulary rescoring applied " + tolvane::numberText(output.replacements.size()) +
                     " replacement(s)");
        for (const auto& replacement : output.replacements) {
            if (!replacement.shouldReplace) continue;
            logger_.debug("  '" + replacement.originalWord + "' \u2192 '" + replacement.replacementWord.value_or("") +
                          "'");
        }
        return VocabularyRescorer::RescoreOutput{output.text, output.replacements, true, std::move(detected)};
    }
    if (!detected.empty()) {
        return VocabularyRescorer::RescoreOutput{text, output.replacements, false, std::move(detected)};
    }
    return std::nullopt;
}

std::vector<std::string> VocabularyBoostingSession::detectedTermTexts(const std::vector<KeywordDetection>& detections) {
    std::vector<const KeywordDetection*> ordered;
    for (const auto& detection : detections) ordered.push_back(&detection);
    std::stable_sort(ordered.begin(), ordered.end(), [](const KeywordDetection* a, const KeywordDetection* b) {
        return a->startTime < b->startTime;
    });
    std::vector<std::string> texts;
    std::unordered_set<std::string> seen;
    for (const auto* detection : ordered) {
        if (seen.insert(detection->term.textLowercased).second) texts.push_back(detection->term.text);
    }
    return texts;
}

}  // namespace sonarith
