#pragma once
// Everything a recognizer needs to boost its final text with the user's
// vocabulary in one call: the vocabulary with CTC token ids for every term, a
// keyword spotter over loaded CTC models, a rescorer, and thresholds chosen
// by the vocabulary's size. Built once per vocabulary; read-only afterwards.

#include "speech/asr/ASRResult.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/vocabulary/ContextBiasingConstants.hpp"
#include "speech/vocabulary/CtcKeywordSpotter.hpp"
#include "speech/vocabulary/CtcModels.hpp"
#include "speech/vocabulary/CtcTokenizer.hpp"
#include "speech/vocabulary/CustomVocabularyContext.hpp"
#include "speech/vocabulary/VocabularyRescorer.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sonarith {

class VocabularyBoostingSession {
public:
    using TokenizerLoader = std::function<std::shared_ptr<const CtcTokenizer>(const std::filesystem::path&)>;

    // Search margin of every rescoring, in seconds.
    static constexpr double marginSeconds = 0.5;

    // Terms without CTC ids are encoded with the tokenizer of the models'
    // default folder (loaded at most once, by `loadTokenizer`, default
    // `CtcTokenizer::load`); a term that encodes to nothing is dropped. Without
    // `config`, the rescorer's default configuration. Throws the tokenizer's
    // error. Models with an empty vocabulary give a session that does nothing.
    VocabularyBoostingSession(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                              std::optional<VocabularyRescorer::Config> config = std::nullopt,
                              TokenizerLoader loadTokenizer = {});

    // The configuration of recognizers whose callers give none: the default
    // one with the rescue floors fixed at 0.3 (one word) and 0.5 (more).
    [[nodiscard]] static const VocabularyRescorer::Config& itnDefaultConfig();

    // Runs the spotter over the audio (16 kHz mono, the same audio as the
    // transcript) and the rescorer over the transcript; blocks while the
    // spotter runs and never throws. Nothing when the inputs are empty, the
    // spotter fails or yields no matrix, or nothing changed and nothing was
    // detected.
    [[nodiscard]] std::optional<VocabularyRescorer::RescoreOutput> rescore(
        const std::string& text, std::span<const TokenTiming> tokenTimings,
        std::span<const float> audioSamples) const;

    // The detected terms' texts by start time, each lower-cased text once,
    // spelled as the earliest detection.
    [[nodiscard]] static std::vector<std::string> detectedTermTexts(const std::vector<KeywordDetection>& detections);

    [[nodiscard]] const AppLogger& logger() const noexcept { return logger_; }
    [[nodiscard]] const CustomVocabularyContext& vocabulary() const noexcept { return vocabulary_; }
    [[nodiscard]] const CtcKeywordSpotter& spotter() const noexcept { return spotter_; }
    // None when the models have no vocabulary.
    [[nodiscard]] const std::optional<VocabularyRescorer>& rescorer() const noexcept { return rescorer_; }
    [[nodiscard]] const VocabSizeConfig& vocabSizeConfig() const noexcept { return vocabSizeConfig_; }
    // The larger of the vocabulary's and the size tier's minimum similarity.
    [[nodiscard]] float minSimilarity() const noexcept;

private:
    AppLogger logger_;
    CustomVocabularyContext vocabulary_;
    CtcKeywordSpotter spotter_;
    std::optional<VocabularyRescorer> rescorer_;
    VocabSizeConfig vocabSizeConfig_;
};

}  // namespace sonarith
