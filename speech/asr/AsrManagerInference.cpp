// One window through the preprocessor, the encoder and the token-and-duration
// decoder, with the retries of an empty decode under other length conventions.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <set>

#include "base/Error.hpp"
#include "base/NumberText.hpp"
#include "speech/asr/ASRConstants.hpp"
#include "speech/asr/AsrManager.hpp"
#include "speech/asr/TdtDecoderV3.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/ml/MLArrayCache.hpp"

namespace sonarith {

using platform::MLFeatureProvider;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

struct AsrManager::ModelSnapshot {
    std::shared_ptr<platform::MLModel> preprocessor;
    std::shared_ptr<platform::MLModel> encoder;
    std::shared_ptr<platform::MLModel> decoder;
    std::shared_ptr<platform::MLModel> joint;
    std::optional<AsrModelVersion> version;
    std::shared_ptr<const TokenVocabulary> vocabulary;
    std::shared_ptr<const std::unordered_set<int>> punctuationTokenIds;
};

namespace {

constexpr std::int64_t kSamplesPerFrame = ASRConstants::samplesPerEncoderFrame;
// Real samples (2 s) and level a window needs before an empty decode is retried.
constexpr std::int64_t kMinimumRecoverySamples = 32000;
constexpr float kMinimumRecoveryLevel = 0.003f;
// Samples (0.2 s) that `trimmedTail` silences at the end of the real audio.
constexpr std::int64_t kTrimmedTailSamples = 3200;
constexpr float kCredibleMeanConfidence = 0.7f;

void checkCancellation(const std::stop_token& stop) {
    if (stop.stop_requested()) throw tolvane::CancellationError();
}

std::int64_t framesFor(std::int64_t samples) {
    return static_cast<std::int64_t>(std::ceil(static_cast<double>(samples) / static_cast<double>(kSamplesPerFrame)));
}

std::shared_ptr<MLMultiArray> arrayFeature(const MLFeatureProvider& provider, const std::string& name) {
    const auto value = provider.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

std::string joinedSorted(const std::set<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// The time dimension of an encoder output whose hidden axis has `hidden`
// values (axis 1 when both fit); none when no axis fits.
std::optional<std::int64_t> encoderFrameCount(const MLMultiArray& encoder, int hidden) {
    const auto& shape = encoder.shape();
    if (shape.size() != 3) return std::nullopt;
    if (shape[1] == hidden) return shape[2];
    if (shape[2] == hidden) return shape[1];
    return std::nullopt;
}

// Element 0 of "encoder_length", whatever its element type, within 0 and the
// encoder's frame count.
int encoderSequenceLengthOf(const MLMultiArray& length, std::optional<std::int64_t> frames) {
    if (length.count() < 1) throw ASRError::processingFailed("Invalid encoder output length");
    const double value = length.value(0);
    double limit = static_cast<double>(std::numeric_limits<int>::max());
    if (frames) limit = std::min(limit, static_cast<double>(*frames));
    if (!std::isfinite(value) || value <= 0) return 0;
    return static_cast<int>(std::min(std::trunc(value), limit));
}

// An independent copy of a state that keeps the cached prediction output:
// the decoder does not feed a state's last token again when its output is
// cached, and the output array is never written after it was made.
TdtDecoderState copyOfState(const TdtDecoderState& state) {
    TdtDecoderState copy = TdtDecoderState::from(state);
    copy.predictorOutput = state.predictorOutput;
    return copy;
}

}  // namespace

// ---------------------------------------------------------------- Length policies

const AsrManager::InferenceLengthPolicy AsrManager::InferenceLengthPolicy::encoderFull{1};
const AsrManager::InferenceLengthPolicy AsrManager::InferenceLengthPolicy::preprocessorFull{2};
const AsrManager::InferenceLengthPolicy AsrManager::InferenceLengthPolicy::trimmedTail{4};

std::string AsrManager::InferenceLengthPolicy::description() const {
    std::string text;
    for (const auto& [member, name] : {std::pair{encoderFull, "encoderFull"}, std::pair{preprocessorFull, "preprocessorFull"},
                                       std::pair{trimmedTail, "trimmedTail"}}) {
        if (!contains(member)) continue;
        if (!text.empty()) text += '+';
        text += name;
    }
    return text.empty() ? "actual" : text;
}

const std::vector<AsrManager::InferenceLengthPolicy>& AsrManager::emptyDecodeRecoveryPolicies() {
    using P = InferenceLengthPolicy;
    static const std::vector<P> policies{P::encoderFull, P::preprocessorFull, P::trimmedTail,
                                         P::encoderFull | P::trimmedTail, P::preprocessorFull | P::trimmedTail};
    return policies;
}

// ---------------------------------------------------------------- Helpers

AsrManager::ModelSnapshot AsrManager::snapshot() const {
    std::lock_guard guard(mutex_);
    ModelSnapshot models{preprocessorModel_, encoderModel_, decoderModel_, jointModel_, std::nullopt, vocabulary_,
                         punctuationTokenIds_};
    if (asrModels_) models.version = asrModels_->version;
    return models;
}

std::shared_ptr<MLFeatureProvider> AsrManager::createFeatureProvider(
    const std::vector<std::pair<std::string, std::shared_ptr<MLMultiArray>>>& features) {
    std::map<std::string, MLFeatureValue> dictionary;
    for (const auto& [name, array] : features) dictionary.insert_or_assign(name, MLFeatureValue::fromMultiArray(array));
    return std::make_shared<platform::MLDictionaryFeatureProvider>(std::move(dictionary));
}

std::shared_ptr<MLFeatureProvider> AsrManager::preparePreprocessorInput(std::span<const float> samples,
                                                                        std::optional<std::int64_t> actualLength) const {
    const auto count = static_cast<std::int64_t>(samples.size());
    auto audio = sharedMLArrayCache().getArray(std::vector<std::int64_t>{1, count}, MLMultiArrayDataType::float32);
    if (audio->strides().back() == 1) {
        std::memcpy(audio->dataPointer(), samples.data(), samples.size_bytes());
    } else {
        for (std::int64_t k = 0; k < count; ++k) audio->setValue(k, samples[static_cast<std::size_t>(k)]);
    }
    auto length = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    length->setValue(0, static_cast<double>(actualLength.value_or(count)));
    return createFeatureProvider({{"audio_signal", std::move(audio)}, {"audio_length", std::move(length)}});
}

std::shared_ptr<MLFeatureProvider> AsrManager::prepareEncoderInput(
    const platform::MLModel& encoder, const std::shared_ptr<MLFeatureProvider>& preprocessorOutput,
    const MLFeatureProvider& originalInput) {
    const auto& inputs = encoder.modelDescription().inputDescriptionsByName;
    const bool complete = std::all_of(inputs.begin(), inputs.end(), [&](const auto& input) {
        return preprocessorOutput->featureValue(input.first).has_value();
    });
    if (complete) return preprocessorOutput;
    std::map<std::string, MLFeatureValue> dictionary;
    for (const auto& [name, description] : inputs) {
        auto value = preprocessorOutput->featureValue(name);
        if (!value) value = originalInput.featureValue(name);
        if (!value) {
            throw ASRError::processingFailed("Missing required encoder input: " + name + ". Available inputs: " +
                                             joinedSorted(preprocessorOutput->featureNames()) +
                                             ", fallback inputs: " + joinedSorted(originalInput.featureNames()));
        }
        dictionary.emplace(name, std::move(*value));
    }
    return std::make_shared<platform::MLDictionaryFeatureProvider>(std::move(dictionary));
}

std::shared_ptr<MLFeatureProvider> AsrManager::declaringFullMelLength(
    const std::shared_ptr<MLFeatureProvider>& provider) {
    const auto mel = arrayFeature(*provider, "mel");
    const auto melLength = arrayFeature(*provider, "mel_length");
    if (!mel || !melLength || mel->shape().size() != 3) return provider;
    auto full = std::make_shared<MLMultiArray>(melLength->shape(), melLength->dataType());
    full->setValue(0, static_cast<double>(mel->shape()[2]));
    std::map<std::string, MLFeatureValue> dictionary;
    for (const auto& name : provider->featureNames()) {
        if (auto value = provider->featureValue(name)) dictionary.emplace(name, std::move(*value));
    }
    dictionary.insert_or_assign("mel_length", MLFeatureValue::fromMultiArray(full));
    return std::make_shared<platform::MLDictionaryFeatureProvider>(std::move(dictionary));
}

AsrManager::FrameAlignedAudio AsrManager::frameAlignedAudio(std::vector<float> samples, bool allowAlignment) {
    const auto count = static_cast<std::int64_t>(samples.size());
    const std::int64_t aligned = framesFor(count) * kSamplesPerFrame;
    if (allowAlignment && aligned > count && aligned <= ASRConstants::maxModelSamples) {
        samples.resize(static_cast<std::size_t>(aligned), 0.0f);
        return {std::move(samples), aligned};
    }
    return {std::move(samples), count};
}

bool AsrManager::shouldRecoverEmptyDecode(std::span<const float> samples, std::int64_t actualLength) {
    const std::int64_t n = std::min(static_cast<std::int64_t>(samples.size()), actualLength);
    if (n < kMinimumRecoverySamples) return false;
    double sum = 0;
    for (std::int64_t k = 0; k < n; ++k) {
        const float sample = samples[static_cast<std::size_t>(k)];
        sum += static_cast<double>(sample * sample);
    }
    return std::sqrt(sum / static_cast<double>(n)) >= static_cast<double>(kMinimumRecoveryLevel);
}

bool AsrManager::recoveryIsCredible(const TdtHypothesis& hypothesis) {
    if (hypothesis.ySequence.size() < 2 || hypothesis.tokenConfidences.empty()) return false;
    float sum = 0;
    for (const float confidence : hypothesis.tokenConfidences) sum += confidence;
    return sum / static_cast<float>(hypothesis.tokenConfidences.size()) >= kCredibleMeanConfidence;
}

// ---------------------------------------------------------------- Inference

AsrManager::InferenceResult AsrManager::executeMLInferenceWithTimings(const InferenceRequest& request,
                                                                      TdtDecoderState& decoderState,
                                                                      std::stop_token stop) {
    const ModelSnapshot models = snapshot();
    const std::int64_t length = request.originalLength.value_or(static_cast<std::int64_t>(request.samples.size()));

    std::optional<TdtDecoderState> recoverySnapshot;
    if (models.version && isV3Family(*models.version) && shouldRecoverEmptyDecode(request.samples, length)) {
        recoverySnapshot = copyOfState(decoderState);
    }
    InferenceResult first = runInference(models, request, {}, decoderState, stop);
    const bool empty = first.hypothesis.ySequence.empty() && first.hypothesis.suppressedTokens.empty();
    if (!empty || !recoverySnapshot) return first;

    for (const InferenceLengthPolicy policy : emptyDecodeRecoveryPolicies()) {
        TdtDecoderState attemptState = copyOfState(*recoverySnapshot);
        InferenceResult attempt = runInference(models, request, policy, attemptState, stop);
        if (!recoveryIsCredible(attempt.hypothesis)) continue;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(length) / ASRConstants::sampleRate);
        logger_.info("Empty decode of " + std::string(seconds) + " s of speech recovered with the " +
                     policy.description() + " length policy (#909): " +
                     tolvane::numberText(attempt.hypothesis.ySequence.size()) + " tokens");
        decoderState = std::move(attemptState);
        return attempt;
    }
    return first;
}

AsrManager::InferenceResult AsrManager::runInference(const ModelSnapshot& models, const InferenceRequest& request,
                                                     InferenceLengthPolicy policy, TdtDecoderState& decoderState,
                                                     const std::stop_token& stop) const {
    using P = InferenceLengthPolicy;
    const auto count = static_cast<std::int64_t>(request.samples.size());
    const std::int64_t length = request.originalLength.value_or(count);

    std::span<const float> samples = request.samples;
    std::vector<float> trimmed;
    std::int64_t effectiveLength = length;
    if (policy.contains(P::trimmedTail)) {
        const std::int64_t keep =
            std::max(length - kTrimmedTailSamples, kMinimumRecoverySamples) / kSamplesPerFrame * kSamplesPerFrame;
        const std::int64_t end = std::min(length, count);
        if (keep < end) {
            trimmed = request.samples;
            std::fill(trimmed.begin() + keep, trimmed.begin() + end, 0.0f);
            samples = trimmed;
        }
        effectiveLength = keep;
    }

    const auto input = preparePreprocessorInput(
        samples, policy.contains(P::preprocessorFull) ? std::nullopt : std::optional(effectiveLength));
    // The window's array goes back to the shared cache on every way out.
    struct ReturnToCache {
        std::shared_ptr<MLMultiArray> array;
        ~ReturnToCache() { sharedMLArrayCache().returnArray(array); }
    } audioSignal{arrayFeature(*input, "audio_signal")};

    if (!models.preprocessor) throw ASRError::notInitialized();
    checkCancellation(stop);
    std::shared_ptr<MLFeatureProvider> encoderOutput = models.preprocessor->prediction(*input, predictionOptions_);
    if (models.encoder) {
        auto encoderInput = prepareEncoderInput(*models.encoder, encoderOutput, *input);
        if (policy.contains(P::encoderFull)) encoderInput = declaringFullMelLength(encoderInput);
        checkCancellation(stop);
        encoderOutput = models.encoder->prediction(*encoderInput, predictionOptions_);
    }

    const auto encoder = arrayFeature(*encoderOutput, "encoder");
    if (!encoder) throw ASRError::processingFailed("Invalid encoder output");
    const auto encoderLength = arrayFeature(*encoderOutput, "encoder_length");
    if (!encoderLength) throw ASRError::processingFailed("Invalid encoder output length");
    const int hidden = models.version ? encoderHiddenSize(*models.version) : config_.encoderHiddenSize;
    const int encoderSequenceLength = encoderSequenceLengthOf(*encoderLength, encoderFrameCount(*encoder, hidden));

    std::int64_t frames = 0;
    if (policy.contains(P::trimmedTail)) {
        frames = framesFor(effectiveLength);
    } else {
        frames = request.actualAudioFrames ? *request.actualAudioFrames : framesFor(length);
    }

    if (!models.version || !models.decoder || !models.joint) throw ASRError::notInitialized();
    const AsrModelVersion version = *models.version;
    ASRConfig decoderConfig = config_;
    decoderConfig.tdtConfig.blankId = blankId(version);
    decoderConfig.encoderHiddenSize = hidden;

    TdtDecodeRequest decode;
    decode.encoderOutput = encoder;
    decode.encoderSequenceLength = encoderSequenceLength;
    decode.actualAudioFrames = static_cast<int>(std::min<std::int64_t>(frames, std::numeric_limits<int>::max()));
    decode.decoderModel = models.decoder;
    decode.jointModel = models.joint;
    decode.contextFrameAdjustment = request.contextFrameAdjustment;
    decode.isLastChunk = request.isLastChunk;
    decode.globalFrameOffset = request.globalFrameOffset;
    decode.punctuationTokenIds = *models.punctuationTokenIds;
    decode.emitTokensAfterGlobalFrame = request.emitTokensAfterGlobalFrame;
    decode.initialTimeIndexOverride = request.initialTimeIndexOverride;

    TdtHypothesis hypothesis;
    if (isV3Family(version)) {
        decode.language = request.language;
        decode.vocabulary = models.vocabulary.get();
        TdtDecoderV3 decoder(decoderConfig);
        hypothesis = decoder.decodeWithTimings(decode, decoderState, stop);
    } else if (version == AsrModelVersion::tdtJa) {
        if (request.language) {
            logger_.debug("Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports Latin/Cyrillic "
                          "only; Japanese output is always kept.");
        }
        TdtDecoderV3 decoder(decoderConfig);
        hypothesis = decoder.decodeWithTimings(decode, decoderState, stop);
    } else {
        if (request.language) {
            logger_.debug(
                "Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is " +
                std::string(caseName(version)) + ".");
        }
        const TdtDecoderV2 decoder(decoderConfig);
        hypothesis = decoder.decodeWithTimings(decode, decoderState, stop);
    }
    return {std::move(hypothesis), encoderSequenceLength};
}

}  // namespace sonarith
