#include "speech/canary/CanaryManager.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/text/Regex.hpp"
#include "platform/text/Text.hpp"
#include "speech/asr/Tokenizer.hpp"
#include "speech/audio/AudioConverter.hpp"
#include "speech/canary/CanaryConfig.hpp"
#include "speech/cohere/CoherePipeline.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/ml/ModelFiles.hpp"

namespace sonarith {

namespace {

using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

constexpr std::int64_t canaryHop = CanaryConfig::maxSamples - CanaryConfig::chunkOverlapSamples;
constexpr int canaryMergeWindowTokens = 32;
constexpr int canaryMergeMinMatch = 4;

std::shared_ptr<MLMultiArray> canaryArray(std::vector<std::int64_t> shape, MLMultiArrayDataType type) {
    return std::make_shared<MLMultiArray>(std::move(shape), type);
}

std::shared_ptr<MLMultiArray> canaryInt32(std::int64_t value) {
    auto array = canaryArray({1}, MLMultiArrayDataType::int32);
    array->setValue(0, double(value));
    return array;
}

std::shared_ptr<MLMultiArray> requireCanaryOutput(const platform::MLFeatureProvider& output, const std::string& name,
                                                  const std::string& missingMessage) {
    auto array = multiArrayOutput(output, name);
    if (!array) throw ASRError::processingFailed(missingMessage);
    return array;
}

// Element `offset` of an output as a 32-bit float: half floats widened,
// other types through their numeric value.
float canaryElement(const MLMultiArray& array, std::int64_t offset) {
    return static_cast<float>(array.valueAtOffset(offset));
}

// The first index of the largest score; NaN is never taken, so an all-NaN
// output gives 0.
int canaryArgmax(std::span<const float> scores) {
    int best = 0;
    float bestScore = -std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < scores.size(); ++i) {
        if (scores[i] > bestScore) {
            bestScore = scores[i];
            best = static_cast<int>(i);
        }
    }
    return best;
}

// Token positions of the decoder input: the last dimension of its
// "input_ids" constraint, 128 when it states none.
std::int64_t canaryDecoderLength(const platform::MLModel& decoder) {
    const auto& inputs = decoder.modelDescription().inputDescriptionsByName;
    const auto found = inputs.find("input_ids");
    if (found == inputs.end() || !found->second.multiArrayConstraint || found->second.multiArrayConstraint->shape.empty()) {
        return CanaryConfig::maxDecoderSteps;
    }
    return found->second.multiArrayConstraint->shape.back();
}

struct CanaryEncoding {
    std::shared_ptr<MLMultiArray> embeddings;  // [1, 188, 1024]
    std::shared_ptr<MLMultiArray> mask;        // [1, 188]
};

CanaryEncoding encodeCanaryWindow(const CanaryModels& models, std::span<const float> window) {
    const auto count = std::min<std::int64_t>(std::int64_t(window.size()), CanaryConfig::maxSamples);
    auto signal = canaryArray({1, CanaryConfig::maxSamples}, MLMultiArrayDataType::float32);
    std::copy_n(window.begin(), count, static_cast<float*>(signal->dataPointer()));
    const auto processedOutput = models.preprocessor->prediction(platform::MLDictionaryFeatureProvider({
        {"audio_signal", MLFeatureValue::fromMultiArray(signal)},
        {"audio_length", MLFeatureValue::fromMultiArray(canaryInt32(count))},
    }));
    const std::string noProcessed = "Canary preprocessor produced no `processed`";
    auto processed = requireCanaryOutput(*processedOutput, "processed", noProcessed);
    const auto processedLength = requireCanaryOutput(*processedOutput, "processed_length", noProcessed);
    if (processedLength->count() < 1) {
        throw ASRError::processingFailed("Canary preprocessor output `processed_length` is empty");
    }

    const auto encoded = models.encoder->prediction(platform::MLDictionaryFeatureProvider({
        {"features", MLFeatureValue::fromMultiArray(std::move(processed))},
        {"features_length", MLFeatureValue::fromMultiArray(canaryInt32(std::int64_t(processedLength->value(0))))},
    }));
    const auto encoder = requireCanaryOutput(*encoded, "encoder", "Canary encoder produced no `encoder`");
    const auto& shape = encoder->shape();
    if (shape.size() != 3 || shape[0] < 1 || shape[1] < CanaryConfig::encoderHidden || shape[2] < CanaryConfig::encoderFrames) {
        throw ASRError::processingFailed("Canary encoder output `encoder` has shape " + platform::shapeDescription(shape) +
                                         "; it needs [1, 1024, 188] or more");
    }
    std::int64_t validFrames = CanaryConfig::encoderFrames;
    if (const auto length = multiArrayOutput(*encoded, "encoder_length"); length && length->count() > 0) {
        validFrames = std::int64_t(length->value(0));
    }

    CanaryEncoding encoding;
    encoding.embeddings =
        canaryArray({1, CanaryConfig::encoderFrames, CanaryConfig::encoderHidden}, MLMultiArrayDataType::float32);
    auto* embeddings = static_cast<float*>(encoding.embeddings->dataPointer());
    const auto& strides = encoder->strides();
    for (std::int64_t t = 0; t < CanaryConfig::encoderFrames; ++t) {
        for (std::int64_t h = 0; h < CanaryConfig::encoderHidden; ++h) {
            embeddings[t * CanaryConfig::encoderHidden + h] = canaryElement(*encoder, h * strides[1] + t * strides[2]);
        }
    }
    encoding.mask = canaryArray({1, CanaryConfig::encoderFrames}, MLMultiArrayDataType::float32);
    const std::int64_t open = std::clamp<std::int64_t>(validFrames, 1, CanaryConfig::encoderFrames);
    std::fill_n(static_cast<float*>(encoding.mask->dataPointer()), open, 1.0f);
    return encoding;
}

// Greedy decoding: the prompt, then at every step the decoder over the whole
// sequence, the projection of the last filled position and its best token,
// until the end token or a full input.
std::vector<int> decodeCanaryWindow(const CanaryModels& models, const std::vector<std::int32_t>& prompt,
                                    const CanaryEncoding& encoding) {
    const std::int64_t length = canaryDecoderLength(*models.decoder);
    const auto filledPrompt = std::int64_t(prompt.size());
    if (filledPrompt >= length) return {};

    auto inputIds = canaryArray({1, length}, MLMultiArrayDataType::int32);
    auto decoderMask = canaryArray({1, length}, MLMultiArrayDataType::float32);
    auto hidden = canaryArray({1, CanaryConfig::encoderHidden}, MLMultiArrayDataType::float32);
    auto* ids = static_cast<std::int32_t*>(inputIds->dataPointer());
    auto* mask = static_cast<float*>(decoderMask->dataPointer());
    std::copy_n(prompt.begin(), filledPrompt, ids);
    std::fill_n(mask, filledPrompt, 1.0f);

    const platform::MLDictionaryFeatureProvider decoderInputs({
        {"input_ids", MLFeatureValue::fromMultiArray(inputIds)},
        {"decoder_mask", MLFeatureValue::fromMultiArray(decoderMask)},
        {"encoder_embeddings", MLFeatureValue::fromMultiArray(encoding.embeddings)},
        {"encoder_mask", MLFeatureValue::fromMultiArray(encoding.mask)},
    });
    const platform::MLDictionaryFeatureProvider projectionInputs({{"hidden", MLFeatureValue::fromMultiArray(hidden)}});

    std::vector<int> tokens;
    for (std::int64_t filled = filledPrompt;;) {
        const auto decoded = models.decoder->prediction(decoderInputs);
        const auto states = requireCanaryOutput(*decoded, "decoder", "Canary decoder produced no `decoder`");
        const auto& shape = states->shape();
        if (filled < 1 || shape.size() != 3 || shape[0] < 1 || shape[1] < filled || shape[2] < CanaryConfig::encoderHidden) {
            throw ASRError::processingFailed("Canary decoder output `decoder` has shape " +
                                             platform::shapeDescription(shape) + "; it needs [1, " +
                                             std::to_string(filled) + ", 1024] or more");
        }
        const auto& strides = states->strides();
        auto* hiddenValues = static_cast<float*>(hidden->dataPointer());
        for (std::int64_t h = 0; h < CanaryConfig::encoderHidden; ++h) {
            hiddenValues[h] = canaryElement(*states, (filled - 1) * strides[1] + h * strides[2]);
        }

        const auto projected = models.projection->prediction(projectionInputs);
        const auto logits = requireCanaryOutput(*projected, "logits", "Canary projection produced no `logits`");
        const int token = canaryArgmax(leadingFloats(*logits, logits->count()));
        if (token == CanaryConfig::eosId) break;
        tokens.push_back(token);
        ids[filled] = token;
        mask[filled] = 1.0f;
        if (++filled == length) break;
    }
    return tokens;
}

std::string canaryText(const Tokenizer& tokenizer, std::span<const int> tokens) {
    static const platform::Regex specialToken("<\\|[^|]*\\|>");
    const std::string text = specialToken.replaceAll(tokenizer.decode(tokens), "");
    return platform::trimmed(text, platform::TrimSet::whitespaces);
}

}  // namespace

CanaryManager::CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt)
    : models_(std::move(models)), prompt_(std::move(prompt)) {}

CanaryManager CanaryManager::load(CanaryPrecision precision, const DownloadProgressHandler& progressHandler,
                                  std::stop_token stop) {
    const auto folder = CanaryModels::download(precision, false, progressHandler, std::move(stop));
    return CanaryManager(CanaryModels::load(folder, precision),
                         {CanaryConfig::promptEnTranscribePnc.begin(), CanaryConfig::promptEnTranscribePnc.end()});
}

const AppLogger& CanaryManager::logger() {
    static const AppLogger instance("CanaryManager");
    return instance;
}

std::string CanaryManager::transcribe(const std::filesystem::path& audioURL) {
    const AudioConverter converter;
    return transcribe(converter.resampleAudioFile(audioURL));
}

std::string CanaryManager::transcribe(std::span<const float> audio) {
    // Held for the whole transcription: it calls out to no other service.
    const std::lock_guard lock(mutex_);
    const auto count = std::int64_t(audio.size());
    std::vector<int> tokens;
    if (count <= CanaryConfig::maxSamples) {
        tokens = transcribeWindow(audio);
    } else {
        for (std::int64_t start = 0;; start += canaryHop) {
            const std::int64_t end = std::min(start + CanaryConfig::maxSamples, count);
            const auto window = transcribeWindow(audio.subspan(std::size_t(start), std::size_t(end - start)));
            tokens = mergeTokenStreams(tokens, window, canaryMergeWindowTokens, canaryMergeMinMatch);
            if (start + CanaryConfig::maxSamples >= count) break;
        }
    }
    return canaryText(*models_.tokenizer, tokens);
}

std::vector<int> CanaryManager::transcribeWindow(std::span<const float> window) const {
    return decodeCanaryWindow(models_, prompt_, encodeCanaryWindow(models_, window));
}

std::vector<int> CanaryManager::mergeTokenStreams(std::span<const int> prefix, std::span<const int> suffix,
                                                  int windowTokens, int minMatch) {
    return CoherePipeline::mergeTokenStreams(prefix, suffix, windowTokens, minMatch);
}

}  // namespace sonarith
