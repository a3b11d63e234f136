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

namespace {

// The frame a call starts at: the caller's override, else the state's time
// jump combined with the caller's context adjustment.
int tdtStartFrame(const TdtDecodeRequest& request, const TdtDecoderState& state) {
    if (request.initialTimeIndexOverride) return *request.initialTimeIndexOverride;
    if (!state.timeJump) return request.contextFrameAdjustment;
    if (*state.timeJump == 0 && request.contextFrameAdjustment == 0) return kDefaultContextStartFrame;
    return std::max(0, *state.timeJump + request.contextFrameAdjustment);
}

// One joint decision: the token, its confidence and its duration in frames.
struct TdtStep {
    int label;
    float confidence;
    int duration;
};

// The working data of one decodeWithTimings call over a window with frames to
// decode: the prediction network's input arrays, the joint step's buffers,
// and the steps that run the two networks and record their tokens.
class TdtWindowDecoding {
public:
    TdtWindowDecoding(TdtDecoderV3& decoder, const TdtDecodeRequest& request, TdtDecoderState& state,
                      TdtHypothesis& hypothesis, const EncoderFrameView& view, int length, const std::stop_token& stop)
        : decoder_(decoder),
          tdt_(decoder.config.tdtConfig),
          blankId_(tdt_.blankId),
          request_(request),
          state_(state),
          hypothesis_(hypothesis),
          view_(view),
          length_(length),
          lastFrame_(length - 1),
          stop_(stop),
          decoderModel_(*request.decoderModel),
          jointModel_(*request.jointModel),
          targets_(std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1}, MLMultiArrayDataType::int32)),
          targetLength_(std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32)),
          buffers_(TdtJointStepBuffers::make(decoder.config.encoderHiddenSize, jointModel_)),
          backsHidden_(decoderModel_.modelDescription().outputDescriptionsByName.contains("h_out")),
          backsCell_(decoderModel_.modelDescription().outputDescriptionsByName.contains("c_out")),
          needsTopK_(request.language.has_value()),
          blocksEnglish_(request.language == Language::french && request.vocabulary != nullptr) {
        targetLength_->setValueAtOffset(0, 1);
    }

    // Priming: a state without a last token starts from the blank.
    void primeIfFresh() {
        if (state_.lastToken || state_.predictorOutput) return;
        resetData(*state_.hiddenState, 0);
        resetData(*state_.cellState, 0);
        (void)runPrediction(blankId_);
    }

    // The greedy loop from frame `t` to the window's end (or the token limit);
    // returns the frame it stopped at.
    int decodeFrames(int t) {
        int countedTokens = 0;
        int lastEmissionFrame = -1;
        int symbolsAtFrame = 0;
        while (t < length_) {
            tdtCheckCancellation(stop_);
            prepareDecoderStep(state_.lastToken.value_or(blankId_));
            TdtStep step = evaluate(std::min(t, lastFrame_), true);
            if (step.label != blankId_ && step.duration == 0 && t == lastEmissionFrame && symbolsAtFrame >= 1) {
                step.duration = 1;
            }
            int advance = step.label == blankId_ ? std::max(step.duration, 1) : step.duration;
            int next = t + advance;
            // Blanks leave the prediction network alone: only the encoder frame changes.
            while (step.label == blankId_ && next < length_) {
                t = next;
                tdtCheckCancellation(stop_);
                step = evaluate(std::min(t, lastFrame_), true);
                advance = step.label == blankId_ ? std::max(step.duration, 1) : step.duration;
                next = t + advance;
            }
            if (next >= length_ || step.label == blankId_) {
                t = next;
                continue;
            }
            if (++countedTokens > tdt_.maxTokensPerChunk) {
                t = next;
                break;
            }
            record(step.label, step.confidence, t, advance);
            (void)runPrediction(step.label);

            bool forceAdvance = false;
            if (t == lastEmissionFrame) {
                forceAdvance = ++symbolsAtFrame >= tdt_.maxSymbolsPerStep;
            } else if (tdt_.maxSymbolsPerStep <= 1) {
                forceAdvance = true;
            } else {
                lastEmissionFrame = t;
                symbolsAtFrame = 1;
            }
            if (forceAdvance) {
                next = std::min(next + 1, lastFrame_);
                symbolsAtFrame = 0;
                lastEmissionFrame = -1;
            }
            t = next;
        }
        return t;
    }

    // Final flush of the last window: what the end of the audio still holds.
    void flushLastWindow(int loopEnd) {
        if (!request_.isLastChunk || tdt_.maxSymbolsPerStep < 1 || tdt_.consecutiveBlankLimit < 1) return;
        int frame = loopEnd;
        int flushLabel = hypothesis_.lastToken.value_or(state_.lastToken.value_or(blankId_));
        const int frames = view_.count();
        int blankRun = 0;
        for (int i = 0; i < tdt_.maxSymbolsPerStep && blankRun < tdt_.consecutiveBlankLimit; ++i) {
            tdtCheckCancellation(stop_);
            prepareDecoderStep(flushLabel);
            int jointFrame = 0;
            switch (i % 3) {
                case 0: jointFrame = std::min(frame, frames - 1); break;
                case 1: jointFrame = std::min(lastFrame_, frames - 1); break;
                default: jointFrame = std::min(std::max(length_ - 2, 0), frames - 1); break;
            }
            const TdtStep step = evaluate(jointFrame, false);
            if (step.label == blankId_) {
                ++blankRun;
            } else {
                record(step.label, step.confidence, std::min(frame, lastFrame_), step.duration);
                flushLabel = step.label;
                (void)runPrediction(step.label);
                blankRun = 0;
            }
            frame = std::min(frame + std::max(step.duration, 1), length_);
        }
    }

    // Hand-back: the LSTM arrays were written in place; the cached output is
    // that of the last prediction run unless the utterance ended here.
    void handBack(int loopEnd) {
        const auto& punctuation = request_.punctuationTokenIds ? *request_.punctuationTokenIds
                                                                : TdtDecoderV3::defaultPunctuationTokenIds();
        if (request_.isLastChunk) state_.predictorOutput = nullptr;
        if (hypothesis_.lastToken) {
            state_.lastToken = hypothesis_.lastToken;
            if (punctuation.contains(*hypothesis_.lastToken)) state_.predictorOutput = nullptr;
        }
        state_.timeJump = request_.isLastChunk ? std::nullopt : std::optional<int>(loopEnd - length_);
        hypothesis_.decState = state_;
    }

private:
    // Feeds `token` through the prediction network on the state's LSTM arrays,
    // which the prediction overwrites in place, and keeps the output as the
    // state's cached prediction output.
    std::shared_ptr<MLMultiArray> runPrediction(int token) {
        targets_->setValueAtOffset(0, token);
        const platform::MLDictionaryFeatureProvider input(
            {{"targets", platform::MLFeatureValue::fromMultiArray(targets_)},
             {"target_length", platform::MLFeatureValue::fromMultiArray(targetLength_)},
             {"h_in", platform::MLFeatureValue::fromMultiArray(state_.hiddenState)},
             {"c_in", platform::MLFeatureValue::fromMultiArray(state_.cellState)}});
        auto& options = decoder_.modelInference.predictionOptions;
        options.outputBackings.clear();
        if (backsHidden_) options.outputBackings.emplace("h_out", state_.hiddenState);
        if (backsCell_) options.outputBackings.emplace("c_out", state_.cellState);
        const auto output = decoderModel_.prediction(input, options);
        state_.update(*output);
        state_.predictorOutput = TdtDecoderV3::extractFeatureValue(*output, "decoder", "Invalid decoder output");
        return state_.predictorOutput;
    }

    // Fills the decoder step from the cached output, or from a run with `token` when none is cached.
    void prepareDecoderStep(int token) {
        const auto projection = state_.predictorOutput ? state_.predictorOutput : runPrediction(token);
        (void)TdtModelInference::normalizeDecoderProjection(*projection, buffers_.decoderStep);
    }

    // One joint evaluation at `frame` with the current decoder step.
    TdtStep evaluate(int frame, bool filtered) {
        const TdtJointDecision decision =
            decoder_.modelInference.runJointPrepared(view_, frame, jointModel_, buffers_, needsTopK_);
        TdtStep step{decision.token, clampedConfidence(decision.probability), 0};
        if (filtered) {
            TdtDecoderV3::tokenLanguageFilter(step.label, step.confidence, decision.topKIds, decision.topKLogits,
                                              request_.language, request_.vocabulary, blankId_);
            if (blocksEnglish_ && decision.topKIds && decision.topKLogits) {
                TdtDecoderV3::applyEnglishBlocklist(step.label, step.confidence, *decision.topKIds,
                                                    *decision.topKLogits, *request_.vocabulary, blankId_);
            }
        }
        // An id the vocabulary cannot hold never reaches the prediction network.
        if (step.label < 0 || step.label > blankId_) {
            throw ASRError::processingFailed("Joint decision token id out of range: " +
                                             tolvane::numberText(step.label) + " (blank id " +
                                             tolvane::numberText(blankId_) + ")");
        }
        step.duration = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt_.durationBins);
        return step;
    }

    // Emits the token, or sets it aside when it lies before the emission threshold.
    void record(int label, float confidence, int frame, int duration) {
        const int globalFrame = frame + request_.globalFrameOffset;
        if (!request_.emitTokensAfterGlobalFrame || globalFrame >= *request_.emitTokensAfterGlobalFrame) {
            hypothesis_.ySequence.push_back(label);
            hypothesis_.score += confidence;
            hypothesis_.timestamps.push_back(globalFrame);
            hypothesis_.tokenConfidences.push_back(confidence);
            hypothesis_.tokenDurations.push_back(duration);
        } else {
            hypothesis_.suppressedTokens.push_back(label);
            hypothesis_.suppressedTimestamps.push_back(globalFrame);
        }
        hypothesis_.lastToken = label;
    }

    TdtDecoderV3& decoder_;
    const TdtConfig& tdt_;
    const int blankId_;
    const TdtDecodeRequest& request_;
    TdtDecoderState& state_;
    TdtHypothesis& hypothesis_;
    const EncoderFrameView& view_;
    const int length_;
    const int lastFrame_;
    const std::stop_token& stop_;
    const platform::MLModel& decoderModel_;
    const platform::MLModel& jointModel_;
    const std::shared_ptr<MLMultiArray> targets_;
    const std::shared_ptr<MLMultiArray> targetLength_;
    TdtJointStepBuffers buffers_;
    const bool backsHidden_;
    const bool backsCell_;
    const bool needsTopK_;
    const bool blocksEnglish_;
};

}  // namespace

TdtHypothesis TdtDecoderV3::decodeWithTimings(const TdtDecodeRequest& request, TdtDecoderState& state,
                                              std::stop_token stop) {
    TdtHypothesis hypothesis;
    hypothesis.decState = state;
    if (request.encoderSequenceLength < 2) return hypothesis;

    const EncoderFrameView view(request.encoderOutput, request.encoderSequenceLength, config.encoderHiddenSize);
    const int start = tdtStartFrame(request, state);
    const int length = std::min(request.actualAudioFrames, request.encoderSequenceLength);
    if (start >= length) return hypothesis;

    TdtWindowDecoding window(*this, request, state, hypothesis, view, length, stop);
    window.primeIfFresh();
    const int loopEnd = window.decodeFrames(start);
    window.flushLastWindow(loopEnd);
    window.handBack(loopEnd);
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
