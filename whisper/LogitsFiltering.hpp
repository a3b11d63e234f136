#pragma once
// The filters a decoding step's logits pass through before a token is
// sampled. Logits are float16 arrays of shape [1, 1, V]; a filter forbids a
// token by writing negative infinity at its id, in place, and returns the same
// array. `tokens` is the window's token list so far: the initial prompt
// followed by the tokens sampled so far.
//
//   std::vector<std::shared_ptr<LogitsFiltering>> chain{
//       std::make_shared<TimestampRulesFilter>(tokenizer.specialTokens(), promptLength, std::nullopt, true)};
//   for (const auto& filter : chain) logits = filter->filterLogits(logits, tokens);
//
// Filters build their index lists when they are made and never change
// afterwards, so one chain may serve several windows at once. Ids outside
// 0 ..< V are never written: a negative id or one at or beyond the logits'
// width is skipped.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"
#include "whisper/quorvexcore/MLMultiArrayUtilities.hpp"
#include "whisper/WhisperTokenizer.hpp"

namespace lyrebox {

class LogitsFiltering {
public:
    virtual ~LogitsFiltering() = default;
    [[nodiscard]] virtual std::shared_ptr<platform::MLMultiArray> filterLogits(
        std::shared_ptr<platform::MLMultiArray> logits, const std::vector<std::int64_t>& tokens) const = 0;
};

// Forbids the listed ids at every step.
class SuppressTokensFilter final : public LogitsFiltering {
public:
    explicit SuppressTokensFilter(std::vector<std::int64_t> suppressTokens);

    [[nodiscard]] std::shared_ptr<platform::MLMultiArray> filterLogits(
        std::shared_ptr<platform::MLMultiArray> logits, const std::vector<std::int64_t>& tokens) const override;

    [[nodiscard]] const std::vector<std::int64_t>& suppressTokens() const noexcept { return suppressTokens_; }
    // One [0, 0, t] per listed id, in the same order.
    [[nodiscard]] const std::vector<std::vector<std::int64_t>>& suppressTokenIndexes() const noexcept {
        return suppressTokenIndexes_;
    }

private:
    std::vector<std::int64_t> suppressTokens_;
    std::vector<std::vector<std::int64_t>> suppressTokenIndexes_;
};

// Forbids the whitespace and end-of-text tokens at the first sampled position
// (when the token count equals `sampleBegin`) and nowhere else.
class SuppressBlankFilter final : public LogitsFiltering {
public:
    SuppressBlankFilter(SpecialTokens specialTokens, std::int64_t sampleBegin);

    [[nodiscard]] std::shared_ptr<platform::MLMultiArray> filterLogits(
        std::shared_ptr<platform::MLMultiArray> logits, const std::vector<std::int64_t>& tokens) const override;

    [[nodiscard]] const SpecialTokens& specialTokens() const noexcept { return specialTokens_; }
    [[nodiscard]] std::int64_t sampleBegin() const noexcept { return sampleBegin_; }
    // [[0, 0, whitespaceToken], [0, 0, endToken]].
    [[nodiscard]] const std::vector<std::vector<std::int64_t>>& suppressTokenIndexes() const noexcept {
        return suppressTokenIndexes_;
    }

private:
    SpecialTokens specialTokens_;
    std::int64_t sampleBegin_ = 0;
    std::vector<std::vector<std::int64_t>> suppressTokenIndexes_;
};

// Keeps Whisper's timestamp grammar: timestamps come in pairs after the
// first, never go backwards, and are forced when together they are more
// likely than any single other token. `maxInitialTimestampIndex` is kept but
// puts no limit on the first timestamp.
class TimestampRulesFilter final : public LogitsFiltering {
public:
    TimestampRulesFilter(SpecialTokens specialTokens, std::int64_t sampleBegin,
                         std::optional<std::int64_t> maxInitialTimestampIndex, bool isModelMultilingual);

    [[nodiscard]] std::shared_ptr<platform::MLMultiArray> filterLogits(
        std::shared_ptr<platform::MLMultiArray> logits, const std::vector<std::int64_t>& tokens) const override;

    // The first position of the sampled part of `tokens`. For a multilingual
    // model: after the first task token among the first three tokens (and not
    // before the stored sampleBegin), none when there is no such token.
    [[nodiscard]] std::optional<std::int64_t> sampleBegin(const std::vector<std::int64_t>& tokens) const;

    // Whether the log-probability mass of ids timeTokenBegin ..< V is strictly
    // greater than the log-probability of the best id below timeTokenBegin.
    // An empty part on either side logs the reason and answers false.
    [[nodiscard]] static bool sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(
        const platform::MLMultiArray& logits, std::int64_t timeTokenBegin);

    [[nodiscard]] const SpecialTokens& specialTokens() const noexcept { return specialTokens_; }
    [[nodiscard]] std::int64_t storedSampleBegin() const noexcept { return sampleBegin_; }
    [[nodiscard]] std::optional<std::int64_t> maxInitialTimestampIndex() const noexcept {
        return maxInitialTimestampIndex_;
    }
    [[nodiscard]] bool isModelMultilingual() const noexcept { return isModelMultilingual_; }

private:
    SpecialTokens specialTokens_;
    std::int64_t sampleBegin_ = 0;
    std::optional<std::int64_t> maxInitialTimestampIndex_;
    bool isModelMultilingual_ = false;
};

// Forbids every id that is not a language token, once the token count reaches
// `sampleBegin`.
class LanguageLogitsFilter final : public LogitsFiltering {
public:
    LanguageLogitsFilter(std::unordered_set<std::int64_t> allLanguageTokens, std::int64_t logitsDim,
                         std::int64_t sampleBegin);

    [[nodiscard]] std::shared_ptr<platform::MLMultiArray> filterLogits(
        std::shared_ptr<platform::MLMultiArray> logits, const std::vector<std::int64_t>& tokens) const override;

    // [0, 0, i] for every i in 0 ..< logitsDim that is not a language token,
    // ascending; none for a logitsDim below 1.
    [[nodiscard]] static std::vector<std::vector<std::int64_t>> getNonLanguageTokenIndexes(
        std::int64_t logitsDim, const std::unordered_set<std::int64_t>& allLanguageTokens);

    [[nodiscard]] const std::unordered_set<std::int64_t>& allLanguageTokens() const noexcept {
        return allLanguageTokens_;
    }
    [[nodiscard]] std::int64_t logitsDim() const noexcept { return logitsDim_; }
    [[nodiscard]] std::int64_t sampleBegin() const noexcept { return sampleBegin_; }
    [[nodiscard]] const std::vector<std::vector<std::int64_t>>& nonLanguageTokenIndexes() const noexcept {
        return nonLanguageTokenIndexes_;
    }

private:
    std::unordered_set<std::int64_t> allLanguageTokens_;
    std::int64_t logitsDim_ = 0;
    std::int64_t sampleBegin_ = 0;
    std::vector<std::vector<std::int64_t>> nonLanguageTokenIndexes_;
    std::vector<quorvexcore::IndexRange> nonLanguageTokenRuns_;
};

}  // namespace lyrebox
