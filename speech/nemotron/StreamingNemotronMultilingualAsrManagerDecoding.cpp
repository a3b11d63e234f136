// Decoding of one audio chunk by the multilingual streaming session: the
// silence gate, mel frames joined behind the previous chunk's last frames,
// the cache-aware encoder (its next run prepared while this chunk decodes),
// and a greedy transducer search on the fastest path the loaded models offer.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <utility>

#include "base/Error.hpp"
#include "base/NumberText.hpp"
#include "base/Task.hpp"
#include "platform/dsp/Vector.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/ml/ModelFiles.hpp"
#include "speech/nemotron/StreamingNemotronMultilingualAsrManager.hpp"

namespace sonarith {

using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Manager = StreamingNemotronMultilingualAsrManager;

namespace {

constexpr std::size_t kChunkSamplesPerEncoderFrame = 1280;
constexpr double kChunkFrameSeconds = 0.08;
// Tokens one encoder frame may emit before the search moves on.
constexpr int kChunkMaxSymbolsPerFrame = 10;
// Values of one projected encoder frame.
constexpr std::int64_t kProjectedWidth = 640;
constexpr const char* kTripleStageVariable = "SONARITH_DISABLE_TRIPLE_STAGE";
constexpr const char* kTokenPreallocVariable = "SONARITH_DISABLE_TOKEN_PREALLOC";

std::uint64_t chunkNanosSince(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
}

std::shared_ptr<MLMultiArray> chunkInt32Array(std::vector<std::int64_t> shape, std::int32_t value) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::int32);
    static_cast<std::int32_t*>(array->dataPointer())[0] = value;
    return array;
}

std::shared_ptr<MLMultiArray> chunkNewFloats(std::vector<std::int64_t> shape) {
    return std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float32);
}

const float* chunkFloats(const MLMultiArray& array) { return static_cast<const float*>(array.dataPointer()); }

bool chunkIsThreeAxisFloat(const MLMultiArray& array) {
    return array.shape().size() == 3 && array.dataType() == MLMultiArrayDataType::float32;
}

// Whether the gate (at `threshold` > 0) calls these samples quiet.
bool chunkIsQuiet(std::span<const float> samples, float threshold) {
    return samples.empty() || platform::dsp::rms(samples.data(), samples.size()) < threshold;
}

// Copies `frames` mel frames of `source` (from frame `from`) into the dense
// [1, bands, total] `out` from frame `at`, through the source's strides.
void chunkCopyMelFrames(float* out, std::int64_t bands, std::int64_t total, const MLMultiArray& source,
                        std::int64_t from, std::int64_t frames, std::int64_t at) {
    const float* in = chunkFloats(source);
    const auto& strides = source.strides();
    for (std::int64_t b = 0; b < bands; ++b) {
        for (std::int64_t j = 0; j < frames; ++j) out[b * total + at + j] = in[b * strides[1] + (from + j) * strides[2]];
    }
}

// The P values of frame t of "encoder_proj" [1, T, P] into `out`, through
// the strides; 16-bit floats are widened.
void chunkReadProjectedFrame(const MLMultiArray& from, std::int64_t t, float* out) {
    const std::int64_t width = from.shape()[2];
    const auto& strides = from.strides();
    if (from.dataType() == MLMultiArrayDataType::float16) {
        const auto* in = static_cast<const std::uint16_t*>(from.dataPointer()) + t * strides[1];
        if (strides[2] == 1) {
            platform::dsp::fp16ToFp32(in, out, static_cast<std::size_t>(width));
        } else {
            for (std::int64_t k = 0; k < width; ++k) platform::dsp::fp16ToFp32(in + k * strides[2], out + k, 1);
        }
        return;
    }
    const float* in = chunkFloats(from) + t * strides[1];
    for (std::int64_t k = 0; k < width; ++k) out[k] = in[k * strides[2]];
}

bool chunkIsProjectedFloat(const MLMultiArray& array) {
    return array.dataType() == MLMultiArrayDataType::float32 || array.dataType() == MLMultiArrayDataType::float16;
}

}  // namespace

// Everything a chunk may change before it fails, to put back.
struct StreamingNemotronMultilingualAsrManager::ChunkRollback {
    std::shared_ptr<MLMultiArray> cacheChannel;
    std::shared_ptr<MLMultiArray> cacheTime;
    std::shared_ptr<MLMultiArray> cacheLen;
    std::shared_ptr<MLMultiArray> melCache;
    std::shared_ptr<MLMultiArray> prefetchedEncoded;
    std::shared_ptr<MLMultiArray> prefetchedEncoderProj;
    // The stateful encoder's buffers, as bytes by state name.
    std::map<std::string, std::vector<std::byte>> encoderState;
    // Committed only at the chunk's end; kept for a callback that throws.
    std::shared_ptr<MLMultiArray> hState;
    std::shared_ptr<MLMultiArray> cState;
    std::int32_t lastToken = 0;
    std::int64_t absoluteFrameBase = 0;
    std::int64_t processedChunks = 0;
    std::size_t tokenCount = 0;
    std::size_t timingCount = 0;
    std::optional<std::string> firstDetectedLanguage;
    std::optional<NemotronVocabularyBias::MatchState> biasMatch;
};

// The next chunk's encoder output and the state standing after it.
struct StreamingNemotronMultilingualAsrManager::PrefetchRecord {
    std::shared_ptr<MLMultiArray> encoded;
    std::shared_ptr<MLMultiArray> encoderProj;
    std::shared_ptr<MLMultiArray> cacheChannel;
    std::shared_ptr<MLMultiArray> cacheTime;
    std::shared_ptr<MLMultiArray> cacheLen;
    std::shared_ptr<MLMultiArray> newMelCache;
};

// What the prefetch works on: copies taken when it starts.
struct StreamingNemotronMultilingualAsrManager::PrefetchRequest {
    std::vector<float> samples;
    std::shared_ptr<MLMultiArray> cacheChannel;
    std::shared_ptr<MLMultiArray> cacheTime;
    std::shared_ptr<MLMultiArray> cacheLen;
    NemotronMelExtractor melExtractor;
    std::shared_ptr<MLMultiArray> melCache;
    std::int32_t promptId = 0;
    std::int64_t totalMelFrames = 0;
    std::int64_t melFeatures = 0;
    std::int64_t preEncodeCache = 0;
    std::shared_ptr<const platform::MLModel> encoder;
};

// ---------------------------------------------------------------- Switches

float Manager::vadRmsThreshold() {
    static const float threshold = [] {
        const char* value = std::getenv("SONARITH_VAD_RMS_THRESHOLD");
        if (value == nullptr) return 0.0f;
        const std::optional<float> parsed = tolvane::parseCLocaleFloat(value);
        return parsed && *parsed > 0.0f && *parsed < 1.0f ? *parsed : 0.0f;
    }();
    return threshold;
}

std::int64_t Manager::vadHangoverChunks() {
    static const std::int64_t chunks = [] {
        const char* value = std::getenv("SONARITH_VAD_HANGOVER_CHUNKS");
        if (value == nullptr) return std::int64_t{2};
        const std::optional<std::int64_t> parsed = tolvane::parseDecimalInteger(value);
        return parsed && *parsed >= 1 ? *parsed : std::int64_t{2};
    }();
    return chunks;
}

// ---------------------------------------------------------------- Tensor helpers

std::shared_ptr<MLMultiArray> Manager::prependMelCachePure(const MLMultiArray* melCache, const MLMultiArray& chunkMel,
                                                           std::int64_t totalMelFrames, std::int64_t melFeatures,
                                                           std::int64_t preEncodeCache) {
    auto input = chunkNewFloats({1, melFeatures, totalMelFrames});  // zero-filled
    auto* out = static_cast<float*>(input->dataPointer());
    if (melCache != nullptr) {
        chunkCopyMelFrames(out, melFeatures, totalMelFrames, *melCache, 0,
                           std::min(melCache->shape()[2], totalMelFrames), 0);
    }
    const std::int64_t frames = std::min(totalMelFrames - preEncodeCache, chunkMel.shape()[2]);
    if (frames > 0) chunkCopyMelFrames(out, melFeatures, totalMelFrames, chunkMel, 0, frames, preEncodeCache);
    return input;
}

std::shared_ptr<MLMultiArray> Manager::extractMelCachePure(const MLMultiArray& chunkMel, std::int64_t melFeatures,
                                                           std::int64_t preEncodeCache) {
    const std::int64_t frames = chunkMel.shape()[2];
    const std::int64_t kept = std::min(frames, preEncodeCache);
    auto cache = chunkNewFloats({1, melFeatures, kept});
    chunkCopyMelFrames(static_cast<float*>(cache->dataPointer()), melFeatures, kept, chunkMel, frames - kept, kept, 0);
    return cache;
}

void Manager::fillEncoderStep(MLMultiArray& into, const MLMultiArray& from, std::int64_t timeIndex) {
    const std::int64_t channels = from.shape()[1];
    const auto& strides = from.strides();
    const float* in = chunkFloats(from) + timeIndex * strides[2];
    auto* out = static_cast<float*>(into.dataPointer());
    for (std::int64_t c = 0; c < channels; ++c) out[c] = in[c * strides[1]];
}

std::shared_ptr<MLMultiArray> Manager::extractEncoderStep(const MLMultiArray& from, std::int64_t timeIndex) {
    auto step = chunkNewFloats({1, from.shape()[1], 1});
    fillEncoderStep(*step, from, timeIndex);
    return step;
}

void Manager::fillEncoderProjStep(MLMultiArray& into, const MLMultiArray& from, std::int64_t timeIndex) {
    chunkReadProjectedFrame(from, timeIndex, static_cast<float*>(into.dataPointer()));
}

std::shared_ptr<MLMultiArray> Manager::extractEncoderProjStep(const MLMultiArray& from, std::int64_t timeIndex) {
    auto step = chunkNewFloats({1, 1, from.shape()[2]});
    fillEncoderProjStep(*step, from, timeIndex);
    return step;
}

std::shared_ptr<MLMultiArray> Manager::sliceDecoderOutput(const MLMultiArray& decoderOut) {
    // Step 0 of every hidden unit: the encoder-step copy at frame 0.
    return extractEncoderStep(decoderOut, 0);
}

void Manager::appendTokenTiming(std::int64_t tokenId, std::int64_t frameInChunk) {
    OperationLock lock(*this);
    appendTokenTimingLocked(tokenId, frameInChunk, tokenizer_.get());
}

void Manager::appendTokenTimingLocked(std::int64_t tokenId, std::int64_t frameInChunk,
                                      const NemotronMultilingualTokenizer* tokenizer) {
    if (vocabularyBias_) vocabularyBias_->observe(tokenId);
    if (config_.langTagTokenIds.contains(tokenId)) return;
    const double start = double(absoluteFrameBase_ + frameInChunk) * kChunkFrameSeconds;
    accumulatedTokenTimings_.push_back(TokenTiming{
        .token = tokenizer ? tokenizer->rawToken(tokenId).value_or("") : "",
        .tokenId = static_cast<int>(tokenId),
        .startTime = start,
        .endTime = start + kChunkFrameSeconds,
        .confidence = 1.0f,
    });
}

std::optional<std::string> Manager::tokenizerPiece(std::int64_t forId, const NemotronMultilingualTokenizer& tokenizer) {
    const std::int64_t ids[] = {forId};
    NemotronMultilingualDecoded decoded = tokenizer.decode(ids);
    if (decoded.detectedLanguage) {
        std::string tag = "<";
        tag += *decoded.detectedLanguage;
        tag += '>';
        return tag;
    }
    if (decoded.text.empty()) return std::nullopt;
    return std::move(decoded.text);
}

// ---------------------------------------------------------------- Chunk pipeline

void Manager::processChunk(std::span<const float> chunk, std::optional<std::span<const float>> nextChunkSamples) {
    OperationLock lock(*this);
    processChunkLocked(chunk, nextChunkSamples);
}

void Manager::processChunkLocked(std::span<const float> chunk,
                                 std::optional<std::span<const float>> nextChunkSamples) {
    if (!melExtractor_ || !encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ || !hState_ || !cState_ ||
        !tokenizer_) {
        throw ASRError::notInitialized();
    }
    ++chunkCount_;

    const float threshold = vadRmsThreshold();
    if (threshold > 0.0f) {
        if (chunkIsQuiet(chunk, threshold)) {
            ++vadConsecutiveLowChunks_;
            if (vadConsecutiveLowChunks_ >= vadHangoverChunks()) {
                // The model continues from the audio before the silence;
                // timings stay on the audio's clock.
                ++vadSkipCount_;
                absoluteFrameBase_ += static_cast<std::int64_t>(chunk.size() / kChunkSamplesPerEncoderFrame);
                return;
            }
        } else {
            vadConsecutiveLowChunks_ = 0;
        }
    }

    ChunkRollback saved = saveChunkRollback();
    try {
        decodeChunkLocked(chunk, nextChunkSamples);
    } catch (...) {
        restoreChunkRollback(saved);
        throw;
    }
}

Manager::ChunkRollback Manager::saveChunkRollback() const {
    ChunkRollback saved{
        .cacheChannel = cacheChannel_,
        .cacheTime = cacheTime_,
        .cacheLen = cacheLen_,
        .melCache = melCache_,
        .prefetchedEncoded = prefetchedEncoded_,
        .prefetchedEncoderProj = prefetchedEncoderProj_,
        .encoderState = {},
        .hState = hState_,
        .cState = cState_,
        .lastToken = lastToken_,
        .absoluteFrameBase = absoluteFrameBase_,
        .processedChunks = processedChunks_,
        .tokenCount = accumulatedTokenIds_.size(),
        .timingCount = accumulatedTokenTimings_.size(),
        .firstDetectedLanguage = firstDetectedLanguage_,
        .biasMatch = vocabularyBias_ ? std::optional(vocabularyBias_->matchState()) : std::nullopt,
    };
    if (encoderState_) {
        // The encoder writes its state in place.
        for (const std::string& name : encoderState_->stateNames()) {
            const auto buffer = encoderState_->multiArray(name);
            const auto* bytes = static_cast<const std::byte*>(buffer->dataPointer());
            saved.encoderState[name].assign(bytes, bytes + buffer->byteCount());
        }
    }
    return saved;
}

void Manager::restoreChunkRollback(ChunkRollback& saved) {
    cacheChannel_ = std::move(saved.cacheChannel);
    cacheTime_ = std::move(saved.cacheTime);
    cacheLen_ = std::move(saved.cacheLen);
    melCache_ = std::move(saved.melCache);
    prefetchedEncoded_ = std::move(saved.prefetchedEncoded);
    prefetchedEncoderProj_ = std::move(saved.prefetchedEncoderProj);
    if (encoderState_) {
        for (const auto& [name, bytes] : saved.encoderState) {
            const auto buffer = encoderState_->multiArray(name);
            std::memcpy(buffer->dataPointer(), bytes.data(), std::min(bytes.size(), buffer->byteCount()));
        }
    }
    hState_ = std::move(saved.hState);
    cState_ = std::move(saved.cState);
    lastToken_ = saved.lastToken;
    absoluteFrameBase_ = saved.absoluteFrameBase;
    processedChunks_ = saved.processedChunks;
    accumulatedTokenIds_.resize(std::min(accumulatedTokenIds_.size(), saved.tokenCount));
    accumulatedTokenTimings_.resize(std::min(accumulatedTokenTimings_.size(), saved.timingCount));
    firstDetectedLanguage_ = std::move(saved.firstDetectedLanguage);
    if (vocabularyBias_ && saved.biasMatch) vocabularyBias_->restoreMatchState(std::move(*saved.biasMatch));
}

void Manager::decodeChunkLocked(std::span<const float> chunk,
                                std::optional<std::span<const float>> nextChunkSamples) {
    std::int32_t token = lastToken_;
    std::shared_ptr<MLMultiArray> h = hState_;
    std::shared_ptr<MLMultiArray> c = cState_;

    const auto t0 = std::chrono::steady_clock::now();
    std::shared_ptr<MLMultiArray> encoded;
    std::shared_ptr<MLMultiArray> encoderProj;
    if (prefetchedEncoded_) {
        encoded = std::exchange(prefetchedEncoded_, nullptr);
        encoderProj = std::exchange(prefetchedEncoderProj_, nullptr);
        prepNanos_ += chunkNanosSince(t0);
    } else {
        const auto chunkMel = melExtractor_->melSpectrogram(chunk);
        prepNanos_ += chunkNanosSince(t0);
        const auto t1 = std::chrono::steady_clock::now();
        if (!chunkIsThreeAxisFloat(*chunkMel) || chunkMel->shape()[1] != config_.melFeatures) {
            throw ASRError::processingFailed("Mel spectrogram has unexpected shape");
        }
        std::map<std::string, MLFeatureValue> features{
            {"mel", MLFeatureValue::fromMultiArray(prependMelCachePure(
                        melCache_.get(), *chunkMel, config_.totalMelFrames, config_.melFeatures, config_.preEncodeCache))},
            {"mel_length", MLFeatureValue::fromMultiArray(
                               chunkInt32Array({1}, static_cast<std::int32_t>(config_.totalMelFrames)))},
            {"cache_len", MLFeatureValue::fromMultiArray(cacheLen_)},
            {"prompt_id", MLFeatureValue::fromMultiArray(chunkInt32Array({1}, currentPromptId_))},
        };
        const platform::MLPredictionOptions options = encoderPredictionOptions_.value_or(platform::MLPredictionOptions{});
        std::shared_ptr<platform::MLFeatureProvider> output;
        if (encoderState_) {
            output = encoder_->prediction(platform::MLDictionaryFeatureProvider(std::move(features)), *encoderState_,
                                          options);
            if (auto next = multiArrayOutput(*output, "cache_len_out")) cacheLen_ = std::move(next);
        } else {
            features.emplace("cache_channel", MLFeatureValue::fromMultiArray(cacheChannel_));
            features.emplace("cache_time", MLFeatureValue::fromMultiArray(cacheTime_));
            output = encoder_->prediction(platform::MLDictionaryFeatureProvider(std::move(features)), options);
            if (auto next = multiArrayOutput(*output, "cache_channel_out")) cacheChannel_ = std::move(next);
            if (auto next = multiArrayOutput(*output, "cache_time_out")) cacheTime_ = std::move(next);
            if (auto next = multiArrayOutput(*output, "cache_len_out")) cacheLen_ = std::move(next);
        }
        encoded = multiArrayOutput(*output, "encoded");
        if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
        encoderProj = multiArrayOutput(*output, "encoder_proj");
        encNanos_ += chunkNanosSince(t1);
        melCache_ = extractMelCachePure(*chunkMel, config_.melFeatures, config_.preEncodeCache);
    }
    if (encoderProj && (encoderProj->shape().size() != 3 || encoderProj->shape()[2] != kProjectedWidth ||
                        !chunkIsProjectedFloat(*encoderProj))) {
        // Decoded as if the encoder had no projected output.
        if (!projectionShapeWarned_) {
            projectionShapeWarned_ = true;
            logger_.warning("encoder_proj has shape " + platform::shapeDescription(encoderProj->shape()) +
                            "; expected [1, frames, 640] of 16- or 32-bit floats. Decoding without it.");
        }
        encoderProj.reset();
    }
    checkChunkTensors(*encoded, encoderProj.get());

    // The next chunk's front end and encoder run while this one decodes. A
    // stateful encoder keeps its caches inside its state and is never run ahead.
    std::optional<tolvane::Task<std::optional<PrefetchRecord>>> prefetch;
    const float threshold = vadRmsThreshold();
    if (nextChunkSamples && std::getenv(kTripleStageVariable) == nullptr && !encoderState_ && cacheChannel_ &&
        cacheTime_ && cacheLen_ && prefetchMelExtractor_ &&
        !(threshold > 0.0f && chunkIsQuiet(*nextChunkSamples, threshold))) {
        PrefetchRequest request{
            .samples = std::vector<float>(nextChunkSamples->begin(), nextChunkSamples->end()),
            .cacheChannel = cacheChannel_,
            .cacheTime = cacheTime_,
            .cacheLen = cacheLen_,
            .melExtractor = *prefetchMelExtractor_,
            .melCache = melCache_,
            .promptId = currentPromptId_,
            .totalMelFrames = config_.totalMelFrames,
            .melFeatures = config_.melFeatures,
            .preEncodeCache = config_.preEncodeCache,
            .encoder = encoder_,
        };
        prefetch.emplace([request = std::move(request)] { return prefetchNextChunk(request); });
    }

    const auto decodingStart = std::chrono::steady_clock::now();
    const std::int64_t frameCount = encoded->shape()[2];
    std::vector<std::int64_t> newTokens;
    try {
        const char* smart = std::getenv("SONARITH_ENABLE_SMART_SPECULATIVE");
        const bool speculative =
            !smartSpeculativeSwitchedOff(smart ? std::optional<std::string>(smart) : std::nullopt) &&
            jointNoEncProjBatched_ && decoder_ && encoderProj;
        if (!speculative ||
            !runSpeculativeBlankDecodeV2(*encoded, *encoderProj, frameCount, h, c, token, newTokens)) {
            runTokenLoop(*encoded, encoderProj.get(), frameCount, h, c, token, newTokens);
        }
    } catch (...) {
        if (prefetch) {
            prefetch->cancel();
            try {
                (void)prefetch->wait();
            } catch (...) {
            }
        }
        throw;
    }

    decNanos_ += chunkNanosSince(decodingStart);
    lastToken_ = token;
    hState_ = std::move(h);
    cState_ = std::move(c);
    if (!newTokens.empty() && partialCallback_) {
        partialCallback_(tokenizer_->decode(accumulatedTokenIds_).text);
    }

    if (prefetch) {
        // A failed prefetch costs only time: the next chunk encodes itself.
        try {
            if (std::optional<PrefetchRecord> record = prefetch->wait()) {
                prefetchedEncoded_ = std::move(record->encoded);
                prefetchedEncoderProj_ = std::move(record->encoderProj);
                cacheChannel_ = std::move(record->cacheChannel);
                cacheTime_ = std::move(record->cacheTime);
                cacheLen_ = std::move(record->cacheLen);
                melCache_ = std::move(record->newMelCache);
            }
        } catch (const std::exception& error) {
            logger_.warning("Prefetch of the next chunk failed: " + tolvane::describeError(error));
        }
    }
    absoluteFrameBase_ += frameCount;
    ++processedChunks_;
}

std::optional<Manager::PrefetchRecord> Manager::prefetchNextChunk(const PrefetchRequest& request) {
    const auto chunkMel = request.melExtractor.melSpectrogram(request.samples);
    if (!chunkIsThreeAxisFloat(*chunkMel) || chunkMel->shape()[1] != request.melFeatures) {
        throw ASRError::processingFailed("Mel spectrogram has unexpected shape");
    }
    const platform::MLDictionaryFeatureProvider input({
        {"mel", MLFeatureValue::fromMultiArray(prependMelCachePure(request.melCache.get(), *chunkMel,
                                                                   request.totalMelFrames, request.melFeatures,
                                                                   request.preEncodeCache))},
        {"mel_length",
         MLFeatureValue::fromMultiArray(chunkInt32Array({1}, static_cast<std::int32_t>(request.totalMelFrames)))},
        {"cache_channel", MLFeatureValue::fromMultiArray(request.cacheChannel)},
        {"cache_time", MLFeatureValue::fromMultiArray(request.cacheTime)},
        {"cache_len", MLFeatureValue::fromMultiArray(request.cacheLen)},
        {"prompt_id", MLFeatureValue::fromMultiArray(chunkInt32Array({1}, request.promptId))},
    });
    // Fresh options: the session's own backings hold the chunk being decoded.
    const auto output = request.encoder->prediction(input, platform::MLPredictionOptions{});
    PrefetchRecord record{
        .encoded = multiArrayOutput(*output, "encoded"),
        .encoderProj = multiArrayOutput(*output, "encoder_proj"),
        .cacheChannel = multiArrayOutput(*output, "cache_channel_out"),
        .cacheTime = multiArrayOutput(*output, "cache_time_out"),
        .cacheLen = multiArrayOutput(*output, "cache_len_out"),
        .newMelCache = nullptr,
    };
    if (!record.encoded || !record.cacheChannel || !record.cacheTime || !record.cacheLen) return std::nullopt;
    record.newMelCache = extractMelCachePure(*chunkMel, request.melFeatures, request.preEncodeCache);
    return record;
}

void Manager::checkChunkTensors(const MLMultiArray& encoded, const MLMultiArray* encoderProj) const {
    if (!chunkIsThreeAxisFloat(encoded) || (encoderStepBuf_ && encoded.shape()[1] > encoderStepBuf_->count())) {
        throw ASRError::processingFailed("Encoder output has unexpected shape");
    }
    if (encoderProj != nullptr &&
        (encoderProj->shape()[1] < encoded.shape()[2] ||
         (encoderProjStepBuf_ && encoderProj->shape()[2] > encoderProjStepBuf_->count()))) {
        throw ASRError::processingFailed("Encoder projection has unexpected shape");
    }
}

// ---------------------------------------------------------------- Token loop

void Manager::emitToken(std::int64_t tokenId, std::int64_t frameInChunk, std::vector<std::int64_t>& newTokens) {
    newTokens.push_back(tokenId);
    accumulatedTokenIds_.push_back(tokenId);
    appendTokenTimingLocked(tokenId, frameInChunk, tokenizer_.get());
    if (config_.langTagTokenIds.contains(tokenId) && !firstDetectedLanguage_) {
        if (const auto piece = tokenizerPiece(tokenId, *tokenizer_)) {
            firstDetectedLanguage_ = NemotronMultilingualTokenizer::stripAngleBrackets(*piece);
        }
    }
}

void Manager::runTokenLoop(const MLMultiArray& encoded, const MLMultiArray* encoderProj, std::int64_t frameCount,
                           std::shared_ptr<MLMultiArray>& h, std::shared_ptr<MLMultiArray>& c, std::int32_t& token,
                           std::vector<std::int64_t>& newTokens) {
    const platform::MLPredictionOptions noOptions;
    const auto optionsOf = [&](const std::optional<platform::MLPredictionOptions>& options)
        -> const platform::MLPredictionOptions& { return options ? *options : noOptions; };
    const auto outputOf = [](const platform::MLFeatureProvider& output, const char* name) {
        return multiArrayOutput(output, name);
    };
    const auto fail = [](const char* step) { throw ASRError::processingFailed(step); };

    for (std::int64_t t = 0; t < frameCount; ++t) {
        std::shared_ptr<MLMultiArray> encoderStep;
        if (encoderStepBuf_) {
            fillEncoderStep(*encoderStepBuf_, encoded, t);
            encoderStep = encoderStepBuf_;
        } else {
            encoderStep = extractEncoderStep(encoded, t);
        }
        std::shared_ptr<MLMultiArray> projectedStep;
        if (encoderProj != nullptr && decoderJointNoEncProj_) {
            if (encoderProjStepBuf_) {
                fillEncoderProjStep(*encoderProjStepBuf_, *encoderProj, t);
                projectedStep = encoderProjStepBuf_;
            } else {
                projectedStep = extractEncoderProjStep(*encoderProj, t);
            }
        }
        const bool preallocated = std::getenv(kTokenPreallocVariable) == nullptr;

        for (int symbols = 0; symbols < kChunkMaxSymbolsPerFrame;) {
            std::shared_ptr<MLMultiArray> tokenInput;
            if (preallocated && tokenInputBuf_) {
                static_cast<std::int32_t*>(tokenInputBuf_->dataPointer())[0] = token;
                tokenInput = tokenInputBuf_;
            } else {
                tokenInput = chunkInt32Array({1, 1}, token);
            }
            const std::shared_ptr<MLMultiArray> tokenLength =
                preallocated && tokenLenBuf_ ? tokenLenBuf_ : chunkInt32Array({1}, 1);
            std::map<std::string, MLFeatureValue> step{
                {"token", MLFeatureValue::fromMultiArray(tokenInput)},
                {"token_length", MLFeatureValue::fromMultiArray(tokenLength)},
                {"h_in", MLFeatureValue::fromMultiArray(h)},
                {"c_in", MLFeatureValue::fromMultiArray(c)},
            };

            std::int64_t chosen = 0;
            std::shared_ptr<MLMultiArray> hOut;
            std::shared_ptr<MLMultiArray> cOut;
            const auto readLogits = [&](const platform::MLFeatureProvider& output, const char* failure) {
                const auto logits = outputOf(output, "logits");
                hOut = outputOf(output, "h_out");
                cOut = outputOf(output, "c_out");
                if (!logits || logits->count() < 1 || !hOut || !cOut) fail(failure);
                chosen = selectTokenLocked(*logits);
            };
            if (decoderJointNoEncProj_ && projectedStep) {
                step.emplace("encoder_proj", MLFeatureValue::fromMultiArray(projectedStep));
                const auto output = decoderJointNoEncProj_->prediction(platform::MLDictionaryFeatureProvider(std::move(step)),
                                                                       optionsOf(decoderJointNoEncProjPredictionOptions_));
                readLogits(*output, "B3+B1 fused decoder_joint_noencproj failed");
            } else if (decoderJointArgmax_ &&
                       (!vocabularyBias_ || (!decoderJoint_ && !(decoder_ && joint_)))) {
                step.emplace("encoder", MLFeatureValue::fromMultiArray(encoderStep));
                const auto output = decoderJointArgmax_->prediction(platform::MLDictionaryFeatureProvider(std::move(step)),
                                                                    optionsOf(decoderJointArgmaxPredictionOptions_));
                const auto tokenId = outputOf(*output, "token_id");
                hOut = outputOf(*output, "h_out");
                cOut = outputOf(*output, "c_out");
                if (!tokenId || tokenId->count() < 1 || !hOut || !cOut) fail("Triple-fused decoder_joint_argmax failed");
                chosen = static_cast<std::int32_t>(tokenId->value(std::int64_t{0}));
            } else if (decoderJoint_) {
                step.emplace("encoder", MLFeatureValue::fromMultiArray(encoderStep));
                const auto output = decoderJoint_->prediction(platform::MLDictionaryFeatureProvider(std::move(step)),
                                                              optionsOf(decoderJointPredictionOptions_));
                readLogits(*output, "Fused decoder_joint failed");
            } else if (decoder_ && joint_) {
                const auto output = decoder_->prediction(platform::MLDictionaryFeatureProvider(std::move(step)),
                                                         optionsOf(decoderPredictionOptions_));
                const auto decoderOut = outputOf(*output, "decoder_out");
                hOut = outputOf(*output, "h_out");
                cOut = outputOf(*output, "c_out");
                if (!decoderOut || !chunkIsThreeAxisFloat(*decoderOut) || decoderOut->shape()[2] < 1 || !hOut ||
                    !cOut) {
                    fail("Decoder failed");
                }
                const auto jointOutput = joint_->prediction(
                    platform::MLDictionaryFeatureProvider({
                        {"encoder", MLFeatureValue::fromMultiArray(encoderStep)},
                        {"decoder", MLFeatureValue::fromMultiArray(sliceDecoderOutput(*decoderOut))},
                    }),
                    optionsOf(jointPredictionOptions_));
                const auto logits = outputOf(*jointOutput, "logits");
                if (!logits || logits->count() < 1) fail("Joint failed");
                chosen = selectTokenLocked(*logits);
            } else {
                fail("No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
            }

            if (chosen == config_.blankIdx) break;
            emitToken(chosen, t, newTokens);
            token = static_cast<std::int32_t>(chosen);
            h = std::move(hOut);
            c = std::move(cOut);
            ++symbols;
        }
    }
}

// ---------------------------------------------------------------- Speculative blank decoding

bool Manager::runSpeculativeBlankDecodeV2(const MLMultiArray& encoded, const MLMultiArray& encoderProj,
                                          std::int64_t frameCount, std::shared_ptr<MLMultiArray>& h,
                                          std::shared_ptr<MLMultiArray>& c, std::int32_t& token,
                                          std::vector<std::int64_t>& newTokens) {
    const std::int64_t k = jointNoEncProjBatchedK_;
    if (!encProjBatchReusable_ || encProjBatchReusable_->shape()[1] != k) {
        encProjBatchReusable_ = chunkNewFloats({1, k, kProjectedWidth});
    }
    const platform::MLPredictionOptions noOptions;
    auto* batch = static_cast<float*>(encProjBatchReusable_->dataPointer());

    for (std::int64_t t = 0; t < frameCount;) {
        const std::int64_t rows = std::min(frameCount - t, k);

        // One decoder step serves the whole window.
        if (tokenInputBuf_) static_cast<std::int32_t*>(tokenInputBuf_->dataPointer())[0] = token;
        const auto decoderOutput = decoder_->prediction(
            platform::MLDictionaryFeatureProvider({
                {"token", MLFeatureValue::fromMultiArray(tokenInputBuf_ ? tokenInputBuf_ : chunkInt32Array({1, 1}, token))},
                {"token_length", MLFeatureValue::fromMultiArray(tokenLenBuf_ ? tokenLenBuf_ : chunkInt32Array({1}, 1))},
                {"h_in", MLFeatureValue::fromMultiArray(h)},
                {"c_in", MLFeatureValue::fromMultiArray(c)},
            }),
            decoderPredictionOptions_ ? *decoderPredictionOptions_ : noOptions);
        const auto decoderOut = multiArrayOutput(*decoderOutput, "decoder_out");
        auto windowH = multiArrayOutput(*decoderOutput, "h_out");
        auto windowC = multiArrayOutput(*decoderOutput, "c_out");
        if (!decoderOut || !chunkIsThreeAxisFloat(*decoderOut) || decoderOut->shape()[2] < 1 || !windowH || !windowC) {
            throw ASRError::processingFailed("Speculative decoder failed");
        }

        for (std::int64_t i = 0; i < rows; ++i) chunkReadProjectedFrame(encoderProj, t + i, batch + i * kProjectedWidth);
        std::fill(batch + rows * kProjectedWidth, batch + k * kProjectedWidth, 0.0f);
        const auto jointOutput = jointNoEncProjBatched_->prediction(
            platform::MLDictionaryFeatureProvider({
                {"encoder_proj", MLFeatureValue::fromMultiArray(encProjBatchReusable_)},
                {"decoder", MLFeatureValue::fromMultiArray(sliceDecoderOutput(*decoderOut))},
            }),
            jointNoEncProjBatchedPredictionOptions_ ? *jointNoEncProjBatchedPredictionOptions_ : noOptions);
        const auto logits = multiArrayOutput(*jointOutput, "logits");
        if (!logits) throw ASRError::processingFailed("Speculative joint_noencproj_batched failed");
        if (logits->shape().size() != 4 || logits->shape()[3] < 1 || logits->shape()[1] < rows) {
            if (t > 0) throw ASRError::processingFailed("Speculative joint_noencproj_batched failed");
            // Nothing is emitted yet: the per-frame loop takes the chunk.
            if (!batchedLogitsWarned_) {
                batchedLogitsWarned_ = true;
                logger_.warning("joint_noencproj_batched logits have shape " +
                                platform::shapeDescription(logits->shape()) +
                                "; expected [1, K, 1, vocabulary]. Decoding frame by frame.");
            }
            return false;
        }

        std::int64_t hitRow = -1;
        std::int64_t hit = config_.blankIdx;
        for (std::int64_t i = 0; i < rows && hitRow < 0; ++i) {
            const std::int64_t chosen = chooseWindowRowToken(*logits, i);
            if (chosen != config_.blankIdx) {
                hitRow = i;
                hit = chosen;
            }
        }
        ++specWindowsTotal_;
        if (hitRow < 0) {
            ++specWindowsAllBlank_;
            t += rows;
            continue;
        }
        ++specWindowsHitNonBlank_;
        const std::int64_t frame = t + hitRow;
        emitToken(hit, frame, newTokens);
        token = static_cast<std::int32_t>(hit);
        h = std::move(windowH);
        c = std::move(windowC);
        drainSpeculativeFrame(encoded, encoderProj, frame, h, c, token, newTokens);
        t = frame + 1;
    }
    return true;
}

std::int64_t Manager::chooseWindowRowToken(const MLMultiArray& logits, std::int64_t row) {
    const std::int64_t vocabulary = logits.shape()[3];
    const auto& strides = logits.strides();
    const std::int64_t base = row * strides[1];
    const MLMultiArrayDataType type = logits.dataType();
    const auto logit = [&](std::int64_t v) -> float {
        const std::int64_t offset = base + v * strides[3];
        if (type == MLMultiArrayDataType::float32) return chunkFloats(logits)[offset];
        if (type == MLMultiArrayDataType::float16) {
            float value = 0;
            platform::dsp::fp16ToFp32(static_cast<const std::uint16_t*>(logits.dataPointer()) + offset, &value, 1);
            return value;
        }
        return static_cast<float>(logits.valueAtOffset(offset));
    };

    // The first maximum above the lowest finite value; NaN never wins, and a
    // row with nothing above it is blank.
    constexpr float lowest = std::numeric_limits<float>::lowest();
    std::int64_t argmax = config_.blankIdx;
    if (type == MLMultiArrayDataType::float32 && strides[3] == 1) {
        const auto [value, index] =
            platform::dsp::maxWithIndex(chunkFloats(logits) + base, static_cast<std::size_t>(vocabulary));
        if (value > lowest) argmax = static_cast<std::int64_t>(index);
    } else {
        float best = lowest;
        for (std::int64_t v = 0; v < vocabulary; ++v) {
            const float value = logit(v);
            if (value > best) {
                best = value;
                argmax = v;
            }
        }
    }
    if (!vocabularyBias_) return argmax;
    const auto& candidates = vocabularyBias_->candidates();
    if (candidates.empty()) return argmax;
    const float argmaxLogit = argmax >= 0 && argmax < vocabulary ? logit(argmax) : lowest;
    std::int64_t choice = argmax;
    float score = argmaxLogit;
    for (const NemotronVocabularyBias::Candidate& candidate : candidates) {
        if (candidate.tokenId < 0 || candidate.tokenId >= vocabulary) continue;
        const float boosted = logit(candidate.tokenId) + candidate.boost;
        if (score < boosted) {
            choice = candidate.tokenId;
            score = boosted;
        }
    }
    if (choice != argmax && nemotronBiasLogEnabled()) writeBiasFlip(argmax, argmaxLogit, choice, logit(choice));
    return choice;
}

void Manager::drainSpeculativeFrame(const MLMultiArray& encoded, const MLMultiArray& encoderProj, std::int64_t frame,
                                    std::shared_ptr<MLMultiArray>& h, std::shared_ptr<MLMultiArray>& c,
                                    std::int32_t& token, std::vector<std::int64_t>& newTokens) {
    const platform::MLPredictionOptions noOptions;
    const auto optionsOf = [&](const std::optional<platform::MLPredictionOptions>& options)
        -> const platform::MLPredictionOptions& { return options ? *options : noOptions; };
    std::shared_ptr<MLMultiArray> encoderStep;
    if (encoderStepBuf_) {
        fillEncoderStep(*encoderStepBuf_, encoded, frame);
        encoderStep = encoderStepBuf_;
    } else {
        encoderStep = extractEncoderStep(encoded, frame);
    }
    std::shared_ptr<MLMultiArray> projectedStep;
    if (decoderJointNoEncProj_) {
        if (encoderProjStepBuf_) {
            fillEncoderProjStep(*encoderProjStepBuf_, encoderProj, frame);
            projectedStep = encoderProjStepBuf_;
        } else {
            projectedStep = extractEncoderProjStep(encoderProj, frame);
        }
    }
    const bool argmaxAllowed = decoderJointArgmax_ && !vocabularyBiasPrefersLogitsLocked();

    // The window's token was the frame's first; at most nine more follow.
    for (int symbols = 0;; ++symbols) {
        if (tokenInputBuf_) static_cast<std::int32_t*>(tokenInputBuf_->dataPointer())[0] = token;
        std::map<std::string, MLFeatureValue> step{
            {"token", MLFeatureValue::fromMultiArray(tokenInputBuf_ ? tokenInputBuf_ : chunkInt32Array({1, 1}, token))},
            {"token_length", MLFeatureValue::fromMultiArray(tokenLenBuf_ ? tokenLenBuf_ : chunkInt32Array({1}, 1))},
            {"h_in", MLFeatureValue::fromMultiArray(h)},
            {"c_in", MLFeatureValue::fromMultiArray(c)},
        };
        std::int64_t chosen = 0;
        std::shared_ptr<MLMultiArray> hOut;
        std::shared_ptr<MLMultiArray> cOut;
        const auto readLogits = [&](const platform::MLFeatureProvider& output, const char* failure) {
            const auto logits = multiArrayOutput(output, "logits");
            hOut = multiArrayOutput(output, "h_out");
            cOut = multiArrayOutput(output, "c_out");
            if (!logits || logits->count() < 1 || !hOut || !cOut) throw ASRError::processingFailed(failure);
            chosen = selectTokenLocked(*logits);
        };
        if (decoderJointNoEncProj_) {
            step.emplace("encoder_proj", MLFeatureValue::fromMultiArray(projectedStep));
            readLogits(*decoderJointNoEncProj_->prediction(platform::MLDictionaryFeatureProvider(std::move(step)),
                                                           optionsOf(decoderJointNoEncProjPredictionOptions_)),
                       "Drain B3+B1 failed");
        } else if (argmaxAllowed) {
            step.emplace("encoder", MLFeatureValue::fromMultiArray(encoderStep));
            const auto output = decoderJointArgmax_->prediction(platform::MLDictionaryFeatureProvider(std::move(step)),
                                                                optionsOf(decoderJointArgmaxPredictionOptions_));
            const auto tokenId = multiArrayOutput(*output, "token_id");
            hOut = multiArrayOutput(*output, "h_out");
            cOut = multiArrayOutput(*output, "c_out");
            if (!tokenId || tokenId->count() < 1 || !hOut || !cOut) throw ASRError::processingFailed("Drain B2 failed");
            chosen = static_cast<std::int32_t>(tokenId->value(std::int64_t{0}));
        } else if (decoderJoint_) {
            step.emplace("encoder", MLFeatureValue::fromMultiArray(encoderStep));
            readLogits(*decoderJoint_->prediction(platform::MLDictionaryFeatureProvider(std::move(step)),
                                                  optionsOf(decoderJointPredictionOptions_)),
                       "Drain B1 failed");
        } else {
            // The bare path, with default options.
            const auto output = decoder_->prediction(platform::MLDictionaryFeatureProvider(std::move(step)));
            const auto decoderOut = multiArrayOutput(*output, "decoder_out");
            hOut = multiArrayOutput(*output, "h_out");
            cOut = multiArrayOutput(*output, "c_out");
            if (!decoderOut || !chunkIsThreeAxisFloat(*decoderOut) || decoderOut->shape()[2] < 1 || !hOut || !cOut) {
                throw ASRError::processingFailed("Drain decoder failed");
            }
            if (!joint_) throw ASRError::processingFailed("Drain joint failed");
            const auto jointOutput = joint_->prediction(platform::MLDictionaryFeatureProvider({
                {"encoder", MLFeatureValue::fromMultiArray(encoderStep)},
                {"decoder", MLFeatureValue::fromMultiArray(sliceDecoderOutput(*decoderOut))},
            }));
            const auto logits = multiArrayOutput(*jointOutput, "logits");
            if (!logits || logits->count() < 1) throw ASRError::processingFailed("Drain joint failed");
            chosen = selectTokenLocked(*logits);
        }
        if (chosen == config_.blankIdx) return;
        emitToken(chosen, frame, newTokens);
        token = static_cast<std::int32_t>(chosen);
        h = std::move(hOut);
        c = std::move(cOut);
        if (symbols == kChunkMaxSymbolsPerFrame - 2) return;
    }
}

}  // namespace sonarith
