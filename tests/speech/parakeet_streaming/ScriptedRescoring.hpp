#pragma once
// A vocabulary rescorer that answers from a script and records its calls.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "speech/parakeet_streaming/UnifiedVocabularyRescoring.hpp"

namespace sonarith::testing {

class ScriptedRescoring final : public UnifiedVocabularyRescoring {
public:
    struct Call {
        std::string text;
        std::vector<TokenTiming> timings;
        std::size_t audioSamples = 0;
    };
    using Answer = std::function<std::optional<std::string>(const std::string& text)>;

    // Without an answer: the text unchanged.
    explicit ScriptedRescoring(Answer answer = {}) : answer_(std::move(answer)) {}

    [[nodiscard]] std::optional<VocabularyRescorer::RescoreOutput> rescore(
        const std::string& text, std::span<const TokenTiming> tokenTimings,
        std::span<const float> audioSamples) const override {
        std::lock_guard lock(mutex_);
        calls_.push_back(Call{text, {tokenTimings.begin(), tokenTimings.end()}, audioSamples.size()});
        const std::optional<std::string> answer = answer_ ? answer_(text) : std::optional<std::string>(text);
        if (!answer) return std::nullopt;
        return VocabularyRescorer::RescoreOutput{*answer, {}, *answer != text, {}};
    }

    [[nodiscard]] std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    Answer answer_;
    mutable std::mutex mutex_;
    mutable std::vector<Call> calls_;
};

}  // namespace sonarith::testing
