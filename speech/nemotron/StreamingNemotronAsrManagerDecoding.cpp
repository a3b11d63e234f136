// Decoding of one audio chunk by the English streaming recognizer: mel
// features joined behind the previous chunk's last frames, one encoder run
// that carries its caches on, and a greedy transducer search over the
// encoder frames.

#include "speech/nemotron/StreamingNemotronAsrManager.hpp"

#include <algorithm>
#include <limits>

#include "platform/dsp/Vector.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "speech/core/ASRError.hpp"

namespace sonarith {

using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

// Tokens one encoder frame may emit before the search moves on.
constexpr int kNemotronMaxSymbolsPerFrame = 10;
// Seconds of audio per encoder frame.
constexpr double kNemotronFrameSeconds = 0.08;

std::shared_ptr<MLMultiArray> nemotronOutputArray(const platform::MLFeatureProvider& output, const char* name) {
    const auto value = output.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

std::shared_ptr<MLMultiArray> nemotronInt32Array(std::vector<std::int64_t> shape, std::int32_t value) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::int32);
    static_cast<std::int32_t*>(array->dataPointer())[0] = value;
    return array;
}

// [1, n, 1] holding source[0, i, rest...] for i < n, read through the strides;
// `rest` is the index of the remaining dimensions (all at `lastIndex` for the
// third and 0 beyond it).
std::shared_ptr<MLMultiArray> nemotronColumn(const MLMultiArray& source, std::int64_t lastIndex) {
    const auto& shape = source.shape();
    const auto& strides = source.strides();
    const std::int64_t n = shape[1];
    std::int64_t base = lastIndex * strides[2];
    auto column = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, n, 1}, MLMultiArrayDataType::float32);
    auto* out = static_cast<float*>(column->dataPointer());
    for (std::int64_t i = 0; i < n; ++i) out[i] = static_cast<float>(source.valueAtOffset(base + i * strides[1]));
    return column;
}

[[noreturn]] void failNemotronStep(const char* message) { throw ASRError::processingFailed(message); }

// Index of the largest logit in row-major order: the first on ties, NaN skipped.
std::int64_t nemotronArgmax(const MLMultiArray& logits) {
    const auto count = static_cast<std::size_t>(logits.count());
    if (logits.dataType() == MLMultiArrayDataType::float32 && logits.isContiguous()) {
        return static_cast<std::int64_t>(
            platform::dsp::maxWithIndex(static_cast<const float*>(logits.dataPointer()), count).second);
    }
    std::vector<float> values(count);
    for (std::size_t k = 0; k < count; ++k) values[k] = static_cast<float>(logits.value(std::int64_t(k)));
    return static_cast<std::int64_t>(platform::dsp::maxWithIndex(values.data(), count).second);
}

}  // namespace

bool StreamingNemotronAsrManager::processChunk(std::span<const float> samples) {
    if (!melExtractor_ || !encoder_ || !decoder_ || !joint_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ ||
        !hState_ || !cState_) {
        throw ASRError::notInitialized();
    }
    // A chunk that fails leaves nothing behind: its samples stay buffered and
    // are decoded again from this very state.
    const auto channel = cacheChannel_;
    const auto time = cacheTime_;
    const auto length = cacheLen_;
    const auto mel = melCache_;
    const auto h = hState_;
    const auto c = cState_;
    const std::int32_t token = lastToken_;
    const std::int64_t frameBase = absoluteFrameBase_;
    const std::int64_t chunks = processedChunks_;
    const std::size_t tokens = accumulatedTokenIds_.size();
    const std::size_t timings = accumulatedTokenTimings_.size();
    try {
        return decodeChunk(samples);
    } catch (...) {
        cacheChannel_ = channel;
        cacheTime_ = time;
        cacheLen_ = length;
        melCache_ = mel;
        hState_ = h;
        cState_ = c;
        lastToken_ = token;
        absoluteFrameBase_ = frameBase;
        processedChunks_ = chunks;
        accumulatedTokenIds_.resize(tokens);
        accumulatedTokenTimings_.resize(timings);
        throw;
    }
}

bool StreamingNemotronAsrManager::decodeChunk(std::span<const float> samples) {
    const auto chunkMel = melExtractor_->melSpectrogram(samples);
    const platform::MLDictionaryFeatureProvider encoderInput({
        {"mel", MLFeatureValue::fromMultiArray(prependMelCache(*chunkMel))},
        {"mel_length", MLFeatureValue::fromMultiArray(
                           nemotronInt32Array({1}, static_cast<std::int32_t>(config_.totalMelFrames)))},
        {"cache_channel", MLFeatureValue::fromMultiArray(cacheChannel_)},
        {"cache_time", MLFeatureValue::fromMultiArray(cacheTime_)},
        {"cache_len", MLFeatureValue::fromMultiArray(cacheLen_)},
    });
    const auto encoderOutput = encoder_->prediction(encoderInput);
    if (auto next = nemotronOutputArray(*encoderOutput, "cache_channel_out")) cacheChannel_ = std::move(next);
    if (auto next = nemotronOutputArray(*encoderOutput, "cache_time_out")) cacheTime_ = std::move(next);
    if (auto next = nemotronOutputArray(*encoderOutput, "cache_len_out")) cacheLen_ = std::move(next);
    const auto encoded = nemotronOutputArray(*encoderOutput, "encoded");
    if (!encoded || encoded->shape().size() != 3) {
        throw ASRError::processingFailed("Encoder failed to produce output");
    }
    melCache_ = extractMelCache(*chunkMel);

    const std::int64_t frames = encoded->shape()[2];
    std::int32_t previousToken = lastToken_;
    std::shared_ptr<MLMultiArray> h = hState_;
    std::shared_ptr<MLMultiArray> c = cState_;
    bool emitted = false;

    for (std::int64_t t = 0; t < frames; ++t) {
        const auto encoderStep = nemotronColumn(*encoded, t);
        for (int symbols = 0; symbols < kNemotronMaxSymbolsPerFrame;) {
            const auto tokenInput = MLFeatureValue::fromMultiArray(nemotronInt32Array({1, 1}, previousToken));
            const auto tokenLength = MLFeatureValue::fromMultiArray(nemotronInt32Array({1}, 1));
            std::shared_ptr<MLMultiArray> logits, hOut, cOut;
            const char* failure = nullptr;
            if (decoderJoint_) {
                failure = "Fused decoder_joint failed";
                const auto output = decoderJoint_->prediction(platform::MLDictionaryFeatureProvider({
                    {"token", tokenInput},
                    {"token_length", tokenLength},
                    {"h_in", MLFeatureValue::fromMultiArray(h)},
                    {"c_in", MLFeatureValue::fromMultiArray(c)},
                    {"encoder", MLFeatureValue::fromMultiArray(encoderStep)},
                }));
                logits = nemotronOutputArray(*output, "logits");
                hOut = nemotronOutputArray(*output, "h_out");
                cOut = nemotronOutputArray(*output, "c_out");
                if (!logits || !hOut || !cOut) failNemotronStep(failure);
            } else {
                const auto output = decoder_->prediction(platform::MLDictionaryFeatureProvider({
                    {"token", tokenInput},
                    {"token_length", tokenLength},
                    {"h_in", MLFeatureValue::fromMultiArray(h)},
                    {"c_in", MLFeatureValue::fromMultiArray(c)},
                }));
                const auto decoderOut = nemotronOutputArray(*output, "decoder_out");
                hOut = nemotronOutputArray(*output, "h_out");
                cOut = nemotronOutputArray(*output, "c_out");
                if (!decoderOut || decoderOut->shape().size() < 3 || !hOut || !cOut) failNemotronStep("Decoder failed");
                failure = "Joint failed";
                const auto jointOutput = joint_->prediction(platform::MLDictionaryFeatureProvider({
                    {"encoder", MLFeatureValue::fromMultiArray(encoderStep)},
                    {"decoder", MLFeatureValue::fromMultiArray(nemotronColumn(*decoderOut, 0))},
                }));
                logits = nemotronOutputArray(*jointOutput, "logits");
                if (!logits) failNemotronStep(failure);
            }
            // Token ids go back into the prediction network as 32-bit integers.
            if (logits->count() < 1 || logits->count() - 1 > std::numeric_limits<std::int32_t>::max()) failNemotronStep(failure);
            const std::int64_t k = nemotronArgmax(*logits);
            if (k == config_.blankIdx) break;

            const double start = double(absoluteFrameBase_ + t) * kNemotronFrameSeconds;
            accumulatedTokenIds_.push_back(static_cast<int>(k));
            accumulatedTokenTimings_.push_back(TokenTiming{
                .token = tokenizer_ ? tokenizer_->rawToken(k).value_or("") : "",
                .tokenId = static_cast<int>(k),
                .startTime = start,
                .endTime = start + kNemotronFrameSeconds,
                .confidence = 1.0f,
            });
            h = std::move(hOut);
            c = std::move(cOut);
            previousToken = static_cast<std::int32_t>(k);
            emitted = true;
            ++symbols;
        }
    }
    absoluteFrameBase_ += frames;
    lastToken_ = previousToken;
    hState_ = std::move(h);
    cState_ = std::move(c);
    ++processedChunks_;
    return emitted;
}

std::shared_ptr<MLMultiArray> StreamingNemotronAsrManager::prependMelCache(const MLMultiArray& chunkMel) const {
    const std::int64_t bands = config_.melFeatures;
    const std::int64_t total = config_.totalMelFrames;
    auto input = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, bands, total},
                                                MLMultiArrayDataType::float32);
    auto* out = static_cast<float*>(input->dataPointer());
    const auto copyFrames = [&](const MLMultiArray& source, std::int64_t count, std::int64_t at) {
        const auto& strides = source.strides();
        for (std::int64_t m = 0; m < bands; ++m) {
            for (std::int64_t j = 0; j < count; ++j) {
                out[m * total + at + j] = static_cast<float>(source.valueAtOffset(m * strides[1] + j * strides[2]));
            }
        }
    };
    if (melCache_) copyFrames(*melCache_, std::min(melCache_->shape()[2], total), 0);
    const std::int64_t chunkFrames = std::min(total - config_.preEncodeCache, chunkMel.shape()[2]);
    copyFrames(chunkMel, chunkFrames, config_.preEncodeCache);
    return input;
}

std::shared_ptr<MLMultiArray> StreamingNemotronAsrManager::extractMelCache(const MLMultiArray& chunkMel) const {
    const std::int64_t bands = config_.melFeatures;
    const std::int64_t frames = chunkMel.shape()[2];
    const std::int64_t kept = std::min(frames, config_.preEncodeCache);
    if (kept < 1) return nullptr;
    auto cache = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, bands, kept},
                                                MLMultiArrayDataType::float32);
    auto* out = static_cast<float*>(cache->dataPointer());
    const auto& strides = chunkMel.strides();
    for (std::int64_t m = 0; m < bands; ++m) {
        for (std::int64_t j = 0; j < kept; ++j) {
            out[m * kept + j] = static_cast<float>(chunkMel.valueAtOffset(m * strides[1] + (frames - kept + j) * strides[2]));
        }
    }
    return cache;
}

}  // namespace sonarith
