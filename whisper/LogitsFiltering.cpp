#include "whisper/LogitsFiltering.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "platform/dsp/Vector.hpp"
#include "whisper/quorvexcore/Logging.hpp"
#include "whisper/quorvexcore/MLMultiArrayUtilities.hpp"

namespace lyrebox {

namespace {

constexpr quorvexcore::Float16 kLogitsNegativeInfinity{0xFC00};

std::int64_t logitsFilterWidth(const platform::MLMultiArray& logits) {
    return logits.shape().empty() ? 0 : logits.shape().back();
}

std::vector<std::int64_t> logitsFilterTokenIndex(std::int64_t token) { return {0, 0, token}; }

// Writes negative infinity at each index whose id lies in 0 ..< width; ids
// outside are skipped. The common case (all inside) writes the list as it is.
void logitsFilterSuppressIndexes(platform::MLMultiArray& logits,
                                 const std::vector<std::vector<std::int64_t>>& indexes) {
    const std::int64_t width = logitsFilterWidth(logits);
    const auto inside = [width](const std::vector<std::int64_t>& index) {
        return index.back() >= 0 && index.back() < width;
    };
    if (std::all_of(indexes.begin(), indexes.end(), inside)) {
        quorvexcore::fill(logits, indexes, kLogitsNegativeInfinity);
        return;
    }
    std::vector<std::vector<std::int64_t>> kept;
    std::copy_if(indexes.begin(), indexes.end(), std::back_inserter(kept), inside);
    quorvexcore::fill(logits, kept, kLogitsNegativeInfinity);
}

// Negative infinity at ids begin ..< end, both clamped to 0 ..< width.
void logitsFilterSuppressRange(platform::MLMultiArray& logits, std::int64_t begin, std::int64_t end) {
    const std::int64_t width = logitsFilterWidth(logits);
    begin = std::clamp<std::int64_t>(begin, 0, width);
    end = std::clamp<std::int64_t>(end, begin, width);
    quorvexcore::fillLastDimension(logits, {begin, end}, kLogitsNegativeInfinity);
}

}  // namespace

// MARK: SuppressTokensFilter

SuppressTokensFilter::SuppressTokensFilter(std::vector<std::int64_t> suppressTokens)
    : suppressTokens_(std::move(suppressTokens)) {
    suppressTokenIndexes_.reserve(suppressTokens_.size());
    for (const auto token : suppressTokens_) suppressTokenIndexes_.push_back(logitsFilterTokenIndex(token));
}

std::shared_ptr<platform::MLMultiArray> SuppressTokensFilter::filterLogits(std::shared_ptr<platform::MLMultiArray> logits,
                                                                           const std::vector<std::int64_t>&) const {
    logitsFilterSuppressIndexes(*logits, suppressTokenIndexes_);
    return logits;
}

// MARK: SuppressBlankFilter

SuppressBlankFilter::SuppressBlankFilter(SpecialTokens specialTokens, std::int64_t sampleBegin)
    : specialTokens_(specialTokens),
      sampleBegin_(sampleBegin),
      suppressTokenIndexes_{logitsFilterTokenIndex(specialTokens.whitespaceToken),
                            logitsFilterTokenIndex(specialTokens.endToken)} {}

std::shared_ptr<platform::MLMultiArray> SuppressBlankFilter::filterLogits(std::shared_ptr<platform::MLMultiArray> logits,
                                                                          const std::vector<std::int64_t>& tokens) const {
    if (static_cast<std::int64_t>(tokens.size()) == sampleBegin_) {
        logitsFilterSuppressIndexes(*logits, suppressTokenIndexes_);
    }
    return logits;
}

// MARK: TimestampRulesFilter

TimestampRulesFilter::TimestampRulesFilter(SpecialTokens specialTokens, std::int64_t sampleBegin,
                                           std::optional<std::int64_t> maxInitialTimestampIndex,
                                           bool isModelMultilingual)
    : specialTokens_(specialTokens),
      sampleBegin_(sampleBegin),
      maxInitialTimestampIndex_(maxInitialTimestampIndex),
      isModelMultilingual_(isModelMultilingual) {}

std::optional<std::int64_t> TimestampRulesFilter::sampleBegin(const std::vector<std::int64_t>& tokens) const {
    if (!isModelMultilingual_) return sampleBegin_;
    // A multilingual prompt names its task among its first three tokens; a
    // list without one (a previous-context prompt) has no sampled part yet.
    const std::size_t reach = std::min<std::size_t>(tokens.size(), 3);
    for (std::size_t p = 0; p < reach; ++p) {
        if (tokens[p] == specialTokens_.transcribeToken || tokens[p] == specialTokens_.translateToken) {
            return std::max(static_cast<std::int64_t>(p) + 1, sampleBegin_);
        }
    }
    return std::nullopt;
}

std::shared_ptr<platform::MLMultiArray> TimestampRulesFilter::filterLogits(
    std::shared_ptr<platform::MLMultiArray> logits, const std::vector<std::int64_t>& tokens) const {
    const auto begin = sampleBegin(tokens);
    const auto count = static_cast<std::int64_t>(tokens.size());
    if (!begin || count < *begin) return logits;
    const std::int64_t b = *begin;
    const std::int64_t timeTokenBegin = specialTokens_.timeTokenBegin;
    auto& array = *logits;

    logitsFilterSuppressIndexes(array, {logitsFilterTokenIndex(specialTokens_.noTimestampsToken)});

    if (count > b) {
        const bool lastIsTime = tokens[count - 1] >= timeTokenBegin;
        // A lone sampled timestamp counts as a complete pair.
        const bool penultimateIsTime = count - b < 2 || tokens[count - 2] >= timeTokenBegin;
        if (lastIsTime && penultimateIsTime) {
            logitsFilterSuppressRange(array, timeTokenBegin, logitsFilterWidth(array));
        }
        const bool textThenTime = lastIsTime && !penultimateIsTime;
        if (textThenTime) logitsFilterSuppressRange(array, 0, specialTokens_.endToken);

        std::optional<std::int64_t> lastTimestamp;
        for (std::int64_t i = b; i < count; ++i) {
            if (tokens[i] >= timeTokenBegin) lastTimestamp = tokens[i];
        }
        if (lastTimestamp) {
            // Timestamps never go backwards, and move on unless the one just
            // sampled closes a text run (then the same one may follow).
            const std::int64_t limit = textThenTime ? *lastTimestamp : *lastTimestamp + 1;
            logitsFilterSuppressRange(array, timeTokenBegin, limit);
        }
    }

    if (sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(array, timeTokenBegin)) {
        logitsFilterSuppressRange(array, 0, timeTokenBegin);
    }
    return logits;
}

bool TimestampRulesFilter::sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(const platform::MLMultiArray& logits,
                                                                             std::int64_t timeTokenBegin) {
    const std::int64_t count = logits.count();
    const std::int64_t width = logitsFilterWidth(logits);
    if (logits.dataType() != platform::MLMultiArrayDataType::float16 || count != width ||
        (width > 0 && logits.strides().back() != 1)) {
        quorvexcore::Logging::error("Cannot create `logprobsInputDescriptor`");
        return false;
    }
    const std::vector<std::int64_t> timeIndex = logitsFilterTokenIndex(timeTokenBegin);
    const std::int64_t offset = quorvexcore::linearOffset(logits, timeIndex);
    if (offset < 0 || offset >= count) {
        quorvexcore::Logging::error("Cannot create `logSumExpInputDescriptor`");
        return false;
    }
    if (offset == 0) {
        quorvexcore::Logging::error("Cannot create `maxTextTokenLogProbInputDescriptor`");
        return false;
    }

    // Log-softmax of the whole vector, widened to single precision.
    std::vector<float> logProbs(static_cast<std::size_t>(count));
    platform::dsp::fp16ToFp32(static_cast<const std::uint16_t*>(logits.dataPointer()), logProbs.data(), logProbs.size());
    const float maximum = *std::max_element(logProbs.begin(), logProbs.end());
    if (!std::isfinite(maximum)) return false;
    // Every term is at most 1, so single-precision exponentials lose nothing
    // that matters; the sum is kept in double.
    double total = 0;
    for (const float value : logProbs) total += static_cast<double>(std::exp(value - maximum));
    const auto logTotal = static_cast<float>(std::log(total));
    for (float& value : logProbs) value = (value - maximum) - logTotal;

    const std::span<const float> times(logProbs.data() + offset, logProbs.size() - static_cast<std::size_t>(offset));
    const std::span<const float> texts(logProbs.data(), static_cast<std::size_t>(offset));

    const float timeMaximum = *std::max_element(times.begin(), times.end());
    double timestampMass = -std::numeric_limits<double>::infinity();
    if (timeMaximum != -std::numeric_limits<float>::infinity()) {
        double sum = 0;
        for (const float value : times) sum += std::exp(static_cast<double>(value) - timeMaximum);
        timestampMass = static_cast<double>(timeMaximum) + std::log(sum);
    }
    const float maxTextTokenLogProb = *std::max_element(texts.begin(), texts.end());
    return timestampMass > static_cast<double>(maxTextTokenLogProb);
}

// MARK: LanguageLogitsFilter

LanguageLogitsFilter::LanguageLogitsFilter(std::unordered_set<std::int64_t> allLanguageTokens, std::int64_t logitsDim,
                                           std::int64_t sampleBegin)
    : allLanguageTokens_(std::move(allLanguageTokens)),
      logitsDim_(logitsDim),
      sampleBegin_(sampleBegin),
      nonLanguageTokenIndexes_(getNonLanguageTokenIndexes(logitsDim_, allLanguageTokens_)) {
    // The ascending list as runs of consecutive ids, so a step writes a few
    // ranges instead of one index at a time.
    for (const auto& index : nonLanguageTokenIndexes_) {
        const std::int64_t id = index.back();
        if (!nonLanguageTokenRuns_.empty() && nonLanguageTokenRuns_.back().end == id) {
            nonLanguageTokenRuns_.back().end = id + 1;
        } else {
            nonLanguageTokenRuns_.push_back({id, id + 1});
        }
    }
}

std::vector<std::vector<std::int64_t>> LanguageLogitsFilter::getNonLanguageTokenIndexes(
    std::int64_t logitsDim, const std::unordered_set<std::int64_t>& allLanguageTokens) {
    std::vector<std::vector<std::int64_t>> indexes;
    if (logitsDim <= 0) return indexes;
    indexes.reserve(static_cast<std::size_t>(logitsDim));
    for (std::int64_t i = 0; i < logitsDim; ++i) {
        if (!allLanguageTokens.contains(i)) indexes.push_back(logitsFilterTokenIndex(i));
    }
    return indexes;
}

std::shared_ptr<platform::MLMultiArray> LanguageLogitsFilter::filterLogits(
    std::shared_ptr<platform::MLMultiArray> logits, const std::vector<std::int64_t>& tokens) const {
    if (static_cast<std::int64_t>(tokens.size()) < sampleBegin_) return logits;
    // The runs cover exactly the listed ids; ids beyond narrower logits are cut off.
    for (const auto& run : nonLanguageTokenRuns_) logitsFilterSuppressRange(*logits, run.begin, run.end);
    return logits;
}

}  // namespace lyrebox
