#include "speech/asr/TdtDecoderV3.hpp"

#include <algorithm>
#include <cmath>

#include "base/Error.hpp"
#include "base/NumberText.hpp"
#include "speech/asr/EncoderFrameView.hpp"
#include "speech/asr/TokenLanguageFilter.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/ml/MLMultiArrayOperations.hpp"

namespace sonarith {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

// Frame a continuation starts at when neither its state nor its caller skips
// anything: 2 s into the window, past the left context already decoded.
constexpr int kDefaultContextStartFrame = 25;

void tdtCheckCancellation(const std::stop_token& stop) {
    if (stop.stop_requested()) throw tolvane::CancellationError();
}

float clampedConfidence(float probability) {
    return std::isfinite(probability) ? std::clamp(probability, 0.0f, 1.0f) : 0.0f;
}

// exp(logits[index] − m) / Σ exp(logits[i] − m), m the largest logit; 0 when
// the sum is not positive. Single precision.
float softmaxProbability(std::span<const float> logits, std::size_t index) {
    const float maxLogit = *std::max_element(logits.begin(), logits.end());
    float sum = 0;
    for (const float logit : logits) sum += std::exp(logit - maxLogit);
    if (!(sum > 0)) return 0;
    return std::exp(logits[index] - maxLogit) / sum;
}

}  // namespace

const std::unordered_set<int>& TdtDecoderV3::englishBlocklistIds() {
    static const std::unordered_set<int> ids{506,  1502, 575,  1976, 2530, 1180, 3247, 1868, 1050, 7603, 1974,
                                             5831, 1647, 3109, 924,  4020, 4250, 1714, 4908, 4223, 6167, 2783,
                                             4396, 3357, 4611, 3470, 6843, 4333, 4980, 1491, 3592, 2681, 1960,
                                             547,  2336, 750,  1842, 3285, 3629, 1103, 4384, 1535, 4421, 5726};
    return ids;
}

const std::unordered_set<int>& TdtDecoderV3::defaultPunctuationTokenIds() {
    static const std::unordered_set<int> ids{7883, 7956, 8020};
    return ids;
}

std::shared_ptr<MLMultiArray> TdtDecoderV3::extractFeatureValue(const platform::MLFeatureProvider& output,
                                                                const std::string& key,
                                                                const std::string& errorMessage) {
    const auto value = output.featureValue(key);
    auto array = value ? value->multiArrayValue() : nullptr;
    if (!array) throw ASRError::processingFailed(errorMessage);
    return array;
}

void TdtDecoderV3::tokenLanguageFilter(int& label, float& score, const std::optional<std::vector<int>>& topKIds,
                                       const std::optional<std::vector<float>>& topKLogits,
                                       std::optional<Language> language, const TokenVocabulary* vocabulary,
                                       int blankId) {
    if (label == blankId || !language || vocabulary == nullptr || !topKIds || !topKLogits || topKIds->empty()) return;
    const auto piece = vocabulary->find(label);
    if (piece == vocabulary->end()) return;
    const Script preferred = script(*language);
    const std::string text = removingWordMarkers(piece->second);
    if (text.empty() || TokenLanguageFilter::matches(text, preferred)) return;
    if (const auto candidate = TokenLanguageFilter::filterTopK(*topKIds, *topKLogits, *vocabulary, preferred)) {
        label = candidate->tokenId;
        score = clampedConfidence(candidate->probability);
    }
}

void TdtDecoderV3::applyEnglishBlocklist(int& label, float& score, std::span<const int> topKIds,
                                         std::span<const float> topKLogits, const TokenVocabulary& vocabulary,
                                         int blankId) {
    const auto& blocklist = englishBlocklistIds();
    const std::size_t count = std::min(topKIds.size(), topKLogits.size());
    if (label == blankId || !blocklist.contains(label) || count == 0) return;
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < count; ++i) {
        const int id = topKIds[i];
        if (id == blankId || blocklist.contains(id)) continue;
        const auto piece = vocabulary.find(id);
        if (piece == vocabulary.end()) continue;
        const std::string text = removingWordMarkers(piece->second);
        if (!text.empty() && !TokenLanguageFilter::matches(text, Script::latin)) continue;
        if (!best || topKLogits[i] > topKLogits[*best]) best = i;
    }
    if (!best) return;
    label = topKIds[*best];
    score = softmaxProbability(topKLogits, *best);
}

TdtHypothesis TdtDecoderV3::decodeWithTimings(const TdtDecodeRequest& request, TdtDecoderState& state,
                                              std::stop_token stop) {
    const TdtConfig& tdt = config.tdtConfig;
    const int blankId = tdt.blankId;
    TdtHypothesis hypothesis;
    hypothesis.decState = state;
    if (request.encoderSequenceLength < 2) return hypothesis;

    const EncoderFrameView view(request.encoderOutput, request.encoderSequenceLength, config.encoderHiddenSize);

    int t = 0;
    if (request.initialTimeIndexOverride) {
        t = *request.initialTimeIndexOverride;
    } else if (!state.timeJump) {
        t = request.contextFrameAdjustment;
    } else if (*state.timeJump == 0 && request.contextFrameAdjustment == 0) {
        t = kDefaultContextStartFrame;
    } else {
        t = std::max(0, *state.timeJump + request.contextFrameAdjustment);
    }
    const int length = std::min(request.actualAudioFrames, request.encoderSequenceLength);
    const int lastFrame = length - 1;
    if (t >= length) return hypothesis;

    // Working data of this call.
    const platform::MLModel& decoderModel = *request.decoderModel;
    const platform::MLModel& jointModel = *request.jointModel;
    const auto targets = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1}, MLMultiArrayDataType::int32);
    const auto targetLength = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    targetLength->setValueAtOffset(0, 1);
    TdtJointStepBuffers buffers = TdtJointStepBuffers::make(config.encoderHiddenSize, jointModel);
    const auto& decoderOutputs = decoderModel.modelDescription().outputDescriptionsByName;
    const bool backsHidden = decoderOutputs.contains("h_out");
    const bool backsCell = decoderOutputs.contains("c_out");
    const bool needsTopK = request.language.has_value();
    const auto& punctuation = request.punctuationTokenIds ? *request.punctuationTokenIds : defaultPunctuationTokenIds();
    const bool blocksEnglish = request.language == Language::french && request.vocabulary != nullptr;

    // Feeds `token` through the prediction network on the state's LSTM arrays,
    // which the prediction overwrites in place, and keeps the output as the
    // state's cached prediction output.
    const auto runPrediction = [&](int token) {
        targets->setValueAtOffset(0, token);
        const platform::MLDictionaryFeatureProvider input(
            {{"targets", platform::MLFeatureValue::fromMultiArray(targets)},
             {"target_length", platform::MLFeatureValue::fromMultiArray(targetLength)},
             {"h_in", platform::MLFeatureValue::fromMultiArray(state.hiddenState)},
             {"c_in", platform::MLFeatureValue::fromMultiArray(state.cellState)}});
        modelInference.predictionOptions.outputBackings.clear();
        if (backsHidden) modelInference.predictionOptions.outputBackings.emplace("h_out", state.hiddenState);
        if (backsCell) modelInference.predictionOptions.outputBackings.emplace("c_out", state.cellState);
        const auto output = decoderModel.prediction(input, modelInference.predictionOptions);
        state.update(*output);
        state.predictorOutput = extractFeatureValue(*output, "decoder", "Invalid decoder output");
        return state.predictorOutput;
    };
    // Fills the decoder step from the cached output, or from a run with `token` when none is cached.
    const auto prepareDecoderStep = [&](int token) {
        const auto projection = state.predictorOutput ? state.predictorOutput : runPrediction(token);
        (void)TdtModelInference::normalizeDecoderProjection(*projection, buffers.decoderStep);
    };
    struct Step {
        int label;
        float confidence;
        int duration;
    };
    // One joint evaluation at `frame` with the current decoder step.
    const auto evaluate = [&](int frame, bool filtered) {
        const TdtJointDecision decision = modelInference.runJointPrepared(view, frame, jointModel, buffers, needsTopK);
        Step step{decision.token, clampedConfidence(decision.probability), 0};
        if (filtered) {
            tokenLanguageFilter(step.label, step.confidence, decision.topKIds, decision.topKLogits, request.language,
                                request.vocabulary, blankId);
            if (blocksEnglish && decision.topKIds && decision.topKLogits) {
                applyEnglishBlocklist(step.label, step.confidence, *decision.topKIds, *decision.topKLogits,
                                      *request.vocabulary, blankId);
            }
        }
        // An id the vocabulary cannot hold never reaches the prediction network.
        if (step.label < 0 || step.label > blankId) {
            throw ASRError::processingFailed("Joint decision token id out of range: " +
                                             tolvane::numberText(step.label) + " (blank id " +
                                             tolvane::numberText(blankId) + ")");
        }
        step.duration = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt.durationBins);
        return step;
    };
    // Emits the token, or sets it aside when it lies before the emission threshold.
    const auto record = [&](int label, float confidence, int frame, int duration) {
        const int globalFrame = frame + request.globalFrameOffset;
        if (!request.emitTokensAfterGlobalFrame || globalFrame >= *request.emitTokensAfterGlobalFrame) {
            hypothesis.ySequence.push_back(label);
            hypothesis.score += confidence;
            hypothesis.timestamps.push_back(globalFrame);
            hypothesis.tokenConfidences.push_back(confidence);
            hypothesis.tokenDurations.push_back(duration);
        } else {
            hypothesis.suppressedTokens.push_back(label);
            hypothesis.suppressedTimestamps.push_back(globalFrame);
        }
        hypothesis.lastToken = label;
    };

    // Priming: a state without a last token starts from the blank.
    if (!state.lastToken && !state.predictorOutput) {
        resetData(*state.hiddenState, 0);
        resetData(*state.cellState, 0);
        (void)runPrediction(blankId);
    }

    int countedTokens = 0;
    int lastEmissionFrame = -1;
    int symbolsAtFrame = 0;
    while (t < length) {
        tdtCheckCancellation(stop);
        prepareDecoderStep(state.lastToken.value_or(blankId));
        Step step = evaluate(std::min(t, lastFrame), true);
        if (step.label != blankId && step.duration == 0 && t == lastEmissionFrame && symbolsAtFrame >= 1) {
            step.duration = 1;
        }
        int advance = step.label == blankId ? std::max(step.duration, 1) : step.duration;
        int next = t + advance;
        // Blanks leave the prediction network alone: only the encoder frame changes.
        while (step.label == blankId && next < length) {
            t = next;
            tdtCheckCancellation(stop);
            step = evaluate(std::min(t, lastFrame), true);
            advance = step.label == blankId ? std::max(step.duration, 1) : step.duration;
            next = t + advance;
        }
        if (next >= length || step.label == blankId) {
            t = next;
            continue;
        }
        if (++countedTokens > tdt.maxTokensPerChunk) {
            t = next;
            break;
        }
        record(step.label, step.confidence, t, advance);
        (void)runPrediction(step.label);

        bool forceAdvance = false;
        if (t == lastEmissionFrame) {
            forceAdvance = ++symbolsAtFrame >= tdt.maxSymbolsPerStep;
        } else if (tdt.maxSymbolsPerStep <= 1) {
            forceAdvance = true;
        } else {
            lastEmissionFrame = t;
            symbolsAtFrame = 1;
        }
        if (forceAdvance) {
            next = std::min(next + 1, lastFrame);
            symbolsAtFrame = 0;
            lastEmissionFrame = -1;
        }
        t = next;
    }
    const int loopEnd = t;

    // Final flush of the last window: what the end of the audio still holds.
    if (request.isLastChunk && tdt.maxSymbolsPerStep >= 1 && tdt.consecutiveBlankLimit >= 1) {
        int frame = loopEnd;
        int flushLabel = hypothesis.lastToken.value_or(state.lastToken.value_or(blankId));
        const int frames = view.count();
        int blankRun = 0;
        for (int i = 0; i < tdt.maxSymbolsPerStep && blankRun < tdt.consecutiveBlankLimit; ++i) {
            tdtCheckCancellation(stop);
            prepareDecoderStep(flushLabel);
            int jointFrame = 0;
            switch (i % 3) {
                case 0: jointFrame = std::min(frame, frames - 1); break;
                case 1: jointFrame = std::min(lastFrame, frames - 1); break;
                default: jointFrame = std::min(std::max(length - 2, 0), frames - 1); break;
            }
            const Step step = evaluate(jointFrame, false);
            if (step.label == blankId) {
                ++blankRun;
            } else {
                record(step.label, step.confidence, std::min(frame, lastFrame), step.duration);
                flushLabel = step.label;
                (void)runPrediction(step.label);
                blankRun = 0;
            }
            frame = std::min(frame + std::max(step.duration, 1), length);
        }
    }

    // Hand-back: the LSTM arrays were written in place; the cached output is
    // that of the last prediction run unless the utterance ended here.
    if (request.isLastChunk) state.predictorOutput = nullptr;
    if (hypothesis.lastToken) {
        state.lastToken = hypothesis.lastToken;
        if (punctuation.contains(*hypothesis.lastToken)) state.predictorOutput = nullptr;
    }
    state.timeJump = request.isLastChunk ? std::nullopt : std::optional<int>(loopEnd - length);
    hypothesis.decState = state;
    return hypothesis;
}

// ---------------------------------------------------------------- TdtDecoderV2

namespace {

constexpr int kV2BlankId = 1024;

ASRConfig v2Config(const ASRConfig& config) {
    if (config.tdtConfig.blankId == kV2BlankId) return config;
    TdtConfig tdt = config.tdtConfig;
    tdt.blankId = kV2BlankId;
    return ASRConfig(ASRConfig::Parameters{.sampleRate = config.sampleRate,
                                           .tdtConfig = tdt,
                                           .encoderHiddenSize = config.encoderHiddenSize,
                                           .parallelChunkConcurrency = config.parallelChunkConcurrency,
                                           .streamingEnabled = config.streamingEnabled,
                                           .streamingThreshold = config.streamingThreshold,
                                           .melChunkContext = config.melChunkContextOverride,
                                           .dualDecodeArbitration = config.dualDecodeArbitration});
}

}  // namespace

TdtDecoderV2::TdtDecoderV2(const ASRConfig& config) : config(v2Config(config)) {}

TdtHypothesis TdtDecoderV2::decodeWithTimings(TdtDecodeRequest request, TdtDecoderState& decoderState,
                                              std::stop_token stop) const {
    request.language = std::nullopt;
    request.vocabulary = nullptr;
    TdtDecoderV3 decoder(config);
    return decoder.decodeWithTimings(request, decoderState, std::move(stop));
}

}  // namespace sonarith
