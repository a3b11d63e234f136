#pragma once
// How the Parakeet Unified recognizers reach a vocabulary boosting session:
// one call that rescores a finished stretch of transcript against the audio
// it came from. `SessionVocabularyRescoring` wraps the real session; tests
// give scripted ones.

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "speech/asr/ASRResult.hpp"
#include "speech/vocabulary/VocabularyBoostingSession.hpp"
#include "speech/vocabulary/VocabularyRescorer.hpp"

namespace sonarith {

class UnifiedVocabularyRescoring {
public:
    virtual ~UnifiedVocabularyRescoring() = default;
    // The text rewritten where the audio supports a vocabulary term, or
    // nothing when there is nothing to rescore. Never throws. Token times are
    // seconds from the first of `audioSamples` (16 kHz mono).
    [[nodiscard]] virtual std::optional<VocabularyRescorer::RescoreOutput> rescore(
        const std::string& text, std::span<const TokenTiming> tokenTimings,
        std::span<const float> audioSamples) const = 0;
};

class SessionVocabularyRescoring final : public UnifiedVocabularyRescoring {
public:
    explicit SessionVocabularyRescoring(std::shared_ptr<const VocabularyBoostingSession> session)
        : session_(std::move(session)) {}
    [[nodiscard]] std::optional<VocabularyRescorer::RescoreOutput> rescore(
        const std::string& text, std::span<const TokenTiming> tokenTimings,
        std::span<const float> audioSamples) const override {
        return session_->rescore(text, tokenTimings, audioSamples);
    }

private:
    std::shared_ptr<const VocabularyBoostingSession> session_;
};

// A session over the vocabulary and CTC models with `config`, or the
// session's ITN default configuration when none is given. Throws the
// session's error.
[[nodiscard]] std::shared_ptr<UnifiedVocabularyRescoring> makeUnifiedVocabularyRescoring(
    const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
    const std::optional<VocabularyRescorer::Config>& config);

}  // namespace sonarith
