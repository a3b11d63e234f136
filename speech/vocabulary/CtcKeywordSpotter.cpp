#include "speech/vocabulary/CtcKeywordSpotter.hpp"

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/text/Text.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/vocabulary/ContextBiasingConstants.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sonarith {

namespace {

using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

constexpr float spotterNegativeInfinity = -std::numeric_limits<float>::infinity();

std::shared_ptr<MLMultiArray> int32Scalar(std::int64_t value) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    array->setValue(0, static_cast<double>(value));
    return array;
}

std::shared_ptr<MLMultiArray> arrayOutput(const platform::MLFeatureProvider& outputs, const std::string& name) {
    const auto value = outputs.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

std::vector<float> logSoftmax(std::vector<float> row, float temperature) {
    if (row.empty()) return row;
    if (temperature != 1.0f) {
        for (float& x : row) x /= temperature;
    }
    const float m = *std::max_element(row.begin(), row.end());
    double sum = 0;
    for (const float x : row) sum += std::exp(static_cast<double>(x - m));
    const float logSum = static_cast<float>(std::log(sum));
    for (float& x : row) x = x - m - logSum;
    return row;
}

void applyBlankBias(std::vector<float>& row, std::int64_t blankId, float blankBias) {
    if (blankBias != 0.0f && blankId >= 0 && blankId < static_cast<std::int64_t>(row.size())) {
        row[static_cast<std::size_t>(blankId)] -= blankBias;
    }
}

float thresholdFor(std::optional<float> minScore, std::size_t tokenCount) {
    if (!minScore) return ContextBiasingConstants::defaultMinSpotterScore;
    const auto beyond = std::max<std::int64_t>(
        0, static_cast<std::int64_t>(tokenCount) - ContextBiasingConstants::baselineTokenCountForThreshold);
    return *minScore - static_cast<float>(beyond) * ContextBiasingConstants::thresholdRelaxationPerToken;
}

}  // namespace

CtcKeywordSpotter::CtcKeywordSpotter(CtcModels models, std::int64_t blankId)
    : models_(std::move(models)),
      blankId_(blankId),
      temperature_(ContextBiasingConstants::ctcTemperature),
      blankBias_(ContextBiasingConstants::blankBias) {}

// ---------------------------------------------------------------- Audio to log-probabilities

SpotKeywordsResult CtcKeywordSpotter::spotKeywordsWithLogProbs(std::span<const float> audioSamples,
                                                               const CustomVocabularyContext& customVocabulary,
                                                               std::optional<float> minScore) const {
    if (audioSamples.empty()) return {};
    const CtcLogProbResult computed = static_cast<std::int64_t>(audioSamples.size()) <= maxModelSamples
                                          ? computeWithStagedModels(audioSamples)
                                          : computeLogProbsChunked(audioSamples);
    if (computed.logProbs.empty()) return {};
    return spotKeywordsFromLogProbs(computed.logProbs, computed.frameDuration, customVocabulary, minScore);
}

std::vector<std::pair<std::int64_t, std::int64_t>> CtcKeywordSpotter::windows(std::int64_t sampleCount) {
    std::vector<std::pair<std::int64_t, std::int64_t>> result;
    constexpr std::int64_t stride = maxModelSamples - chunkOverlapSamples;
    for (std::int64_t start = 0; start < sampleCount; start += stride) {
        result.emplace_back(start, std::min(sampleCount, start + maxModelSamples));
        if (start + maxModelSamples >= sampleCount) break;
    }
    return result;
}

CtcLogProbResult CtcKeywordSpotter::computeLogProbsChunked(std::span<const float> audioSamples) const {
    std::vector<CtcLogProbResult> results;
    for (const auto& [start, end] : windows(static_cast<std::int64_t>(audioSamples.size()))) {
        results.push_back(computeWithStagedModels(
            audioSamples.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start))));
    }
    if (results.empty() || results.front().frameDuration <= 0) return {};
    const double firstDuration = results.front().frameDuration;
    const auto overlapFrames = static_cast<std::int64_t>(
        static_cast<double>(chunkOverlapSamples) / static_cast<double>(sampleRate) / firstDuration);

    CtcLogProbs merged;
    for (auto& window : results) {
        if (window.logProbs.empty()) continue;
        if (merged.empty()) {
            merged = std::move(window.logProbs);
            continue;
        }
        const auto k = static_cast<std::size_t>(std::min<std::int64_t>(
            {overlapFrames, static_cast<std::int64_t>(merged.size()), static_cast<std::int64_t>(window.logProbs.size())}));
        const std::size_t base = merged.size() - k;
        for (std::size_t j = 0; j < k; ++j) merged[base + j] = averageLogRows(merged[base + j], window.logProbs[j]);
        merged.insert(merged.end(), std::make_move_iterator(window.logProbs.begin() + static_cast<std::ptrdiff_t>(k)),
                      std::make_move_iterator(window.logProbs.end()));
    }
    const auto frames = static_cast<std::int64_t>(merged.size());
    return {std::move(merged), firstDuration, frames, static_cast<std::int64_t>(audioSamples.size())};
}

std::vector<float> CtcKeywordSpotter::averageLogRows(std::span<const float> a, std::span<const float> b) {
    static const float ln2 = std::log(2.0f);
    const std::size_t length = std::min(a.size(), b.size());
    std::vector<float> row(length);
    for (std::size_t i = 0; i < length; ++i) {
        const float m = std::max(a[i], b[i]);
        row[i] = m == spotterNegativeInfinity ? spotterNegativeInfinity
                                       : m + std::log(std::exp(a[i] - m) + std::exp(b[i] - m)) - ln2;
    }
    return row;
}

CtcLogProbResult CtcKeywordSpotter::computeWithStagedModels(std::span<const float> audioSamples) const {
    // The audio array takes the rank and element type the mel model declares.
    const auto& inputs = models_.melSpectrogram->modelDescription().inputDescriptionsByName;
    bool twoDimensions = false;
    bool half = false;
    if (const auto audio = inputs.find("audio"); audio != inputs.end() && audio->second.multiArrayConstraint) {
        twoDimensions = audio->second.multiArrayConstraint->shape.size() == 2;
        half = audio->second.multiArrayConstraint->dataType == MLMultiArrayDataType::float16;
    }
    auto array = std::make_shared<MLMultiArray>(
        twoDimensions ? std::vector<std::int64_t>{1, maxModelSamples} : std::vector<std::int64_t>{maxModelSamples},
        half ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32);
    const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(audioSamples.size()), maxModelSamples);
    for (std::int64_t i = 0; i < n; ++i) array->setValue(i, audioSamples[static_cast<std::size_t>(i)]);

    const platform::MLDictionaryFeatureProvider melInput(
        {{"audio", MLFeatureValue::fromMultiArray(array)}, {"audio_length", MLFeatureValue::fromMultiArray(int32Scalar(n))}});
    const auto melOutput = models_.melSpectrogram->prediction(melInput, platform::MLPredictionOptions{});
    const auto features = arrayOutput(*melOutput, "melspectrogram_features");
    if (!features) throw ASRError::processingFailed("Missing melspectrogram_features from CTC MelSpectrogram model");
    std::optional<std::int64_t> melLength;
    if (const auto length = arrayOutput(*melOutput, "mel_length"); length && length->count() > 0) {
        melLength = static_cast<std::int64_t>((*length)[0]);
    } else if (!features->shape().empty()) {
        melLength = features->shape().back();
    }
    if (features->shape().size() == 4) melLength = features->shape()[2];
    if (!melLength || *melLength < 1) throw ASRError::processingFailed("Invalid mel_length for CTC encoder input");

    std::map<std::string, MLFeatureValue> encoderInputs{
        {"melspectrogram_features", MLFeatureValue::fromMultiArray(features)},
        {"mel_length", MLFeatureValue::fromMultiArray(int32Scalar(*melLength))}};
    try {
        auto flag = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 1, 1}, MLMultiArrayDataType::float16);
        flag->setValue(0, 1.0);
        encoderInputs.emplace("input_1", MLFeatureValue::fromMultiArray(std::move(flag)));
    } catch (const std::exception&) {
        // The flag is optional; models without it run as well.
    }
    const auto encoderOutput =
        models_.encoder->prediction(platform::MLDictionaryFeatureProvider(std::move(encoderInputs)),
                                    platform::MLPredictionOptions{});
    auto head = arrayOutput(*encoderOutput, "ctc_head_raw_output");
    if (!head) head = arrayOutput(*encoderOutput, "ctc_head_output");
    if (!head) {
        throw ASRError::processingFailed(
            "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)");
    }
    CtcLogProbs logProbs = makeLogProbs(*head);

    // Frames that cover only the zero-filled tail go.
    const auto frames = static_cast<std::int64_t>(logProbs.size());
    if (n < maxModelSamples && frames > 0) {
        const double samplesPerFrame = static_cast<double>(maxModelSamples) / static_cast<double>(frames);
        const auto valid = static_cast<std::int64_t>(std::ceil(static_cast<double>(n) / samplesPerFrame));
        logProbs.resize(static_cast<std::size_t>(std::clamp<std::int64_t>(valid, 1, frames)));
    }
    const auto kept = static_cast<std::int64_t>(logProbs.size());
    const double frameDuration =
        kept == 0 ? 0.0 : static_cast<double>(n) / static_cast<double>(kept) / static_cast<double>(sampleRate);
    return {std::move(logProbs), frameDuration, kept, n};
}

CtcLogProbs CtcKeywordSpotter::makeLogProbs(const MLMultiArray& output) const {
    const auto& shape = output.shape();
    std::int64_t frames = 0;
    std::int64_t vocabulary = 0;
    bool framesFirst = true;
    if (shape.size() == 3) {
        frames = shape[1];
        vocabulary = shape[2];
    } else if (shape.size() == 4) {
        vocabulary = shape[1];
        frames = shape[3];
        framesFirst = false;
    } else {
        throw ASRError::processingFailed("Unexpected CTC output rank: " + platform::shapeDescription(shape));
    }
    if (frames < 1 || vocabulary < 1) return {};
    CtcLogProbs logProbs;
    logProbs.reserve(static_cast<std::size_t>(frames));
    std::vector<std::int64_t> index(shape.size(), 0);
    for (std::int64_t t = 0; t < frames; ++t) {
        std::vector<float> row(static_cast<std::size_t>(vocabulary));
        for (std::int64_t v = 0; v < vocabulary; ++v) {
            if (framesFirst) {
                index[1] = t;
                index[2] = v;
            } else {
                index[1] = v;
                index[3] = t;
            }
            row[static_cast<std::size_t>(v)] = static_cast<float>(output.value(index));
        }
        row = logSoftmax(std::move(row), temperature_);
        applyBlankBias(row, blankId_, blankBias_);
        logProbs.push_back(std::move(row));
    }
    return logProbs;
}

CtcLogProbs CtcKeywordSpotter::applyLogSoftmax(const CtcLogProbs& rawLogits, std::int64_t blankId, float temperature,
                                               float blankBias) {
    CtcLogProbs result;
    result.reserve(rawLogits.size());
    for (const auto& raw : rawLogits) {
        auto row = logSoftmax(raw, temperature);
        applyBlankBias(row, blankId, blankBias);
        result.push_back(std::move(row));
    }
    return result;
}

// ---------------------------------------------------------------- Spotting

SpotKeywordsResult CtcKeywordSpotter::spotKeywordsFromLogProbs(const CtcLogProbs& logProbs, double frameDuration,
                                                               const CustomVocabularyContext& customVocabulary,
                                                               std::optional<float> minScore) const {
    if (logProbs.empty()) return {};
    SpotKeywordsResult result;
    result.logProbs = logProbs;
    result.frameDuration = frameDuration;
    result.totalFrames = static_cast<std::int64_t>(logProbs.size());
    for (const auto& term : customVocabulary.terms) {
        if (static_cast<std::int64_t>(platform::graphemeCount(term.text)) < customVocabulary.minTermLength) continue;
        const auto& tokens = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
        if (!tokens || tokens->empty()) continue;
        for (const auto& match : CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, *tokens, thresholdFor(minScore, tokens->size()),
                                                                     true, blankId_)) {
            result.detections.push_back({term, match.score, result.totalFrames, match.startFrame, match.endFrame,
                                         frameDuration * static_cast<double>(match.startFrame),
                                         frameDuration * static_cast<double>(match.endFrame)});
        }
    }
    return result;
}

ConstrainedSpot CtcKeywordSpotter::ctcWordSpotConstrained(const CtcLogProbs& logProbs,
                                                          std::span<const std::int64_t> keywordTokens,
                                                          std::int64_t searchStartFrame,
                                                          std::int64_t searchEndFrame) const {
    const std::int64_t start = std::max<std::int64_t>(0, searchStartFrame);
    const std::int64_t end = std::min<std::int64_t>(searchEndFrame, static_cast<std::int64_t>(logProbs.size()));
    const auto tokenCount = static_cast<std::int64_t>(keywordTokens.size());
    if (tokenCount == 0 || end <= start || end - start < tokenCount) return {spotterNegativeInfinity, start, start};
    const CtcLogProbs window(logProbs.begin() + start, logProbs.begin() + end);
    const auto column = CtcDPAlgorithm::fillFinalColumn(window, keywordTokens, blankId_);
    float best = CtcDPAlgorithm::floor;
    std::size_t bestRow = 0;
    for (auto t = static_cast<std::size_t>(tokenCount); t < column.dp.size(); ++t) {
        if (column.dp[t] > best) {
            best = column.dp[t];
            bestRow = t;
        }
    }
    const auto count = CtcDPAlgorithm::nonWildcardCount(keywordTokens);
    const float score = count >= 1 ? best / static_cast<float>(count) : best;
    return {score, start + column.backtrack[bestRow], start + column.lastMatch[bestRow]};
}

}  // namespace sonarith
