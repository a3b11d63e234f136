#include "speech/diarization/offline/OfflineEmbeddingExtractor.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <numeric>

#include "base/Error.hpp"
#include "base/NumberText.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/audio/AudioSampleSource.hpp"
#include "speech/audio/SilenceAwareFbank.hpp"
#include "speech/diarization/common/OfflineProfiling.hpp"
#include "speech/diarization/offline/OfflineDiarizationError.hpp"
#include "speech/diarization/offline/SegmentationChunkStream.hpp"
#include "speech/diarization/offline/WeightInterpolation.hpp"
#include "speech/ml/ModelFiles.hpp"
#include "speech/ml/ZeroCopyDiarizerFeatureProvider.hpp"

namespace sonarith {

namespace {

using platform::MLFeatureType;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayConstraint;
using platform::MLMultiArrayDataType;
using tolvane::numberText;
using Clock = std::chrono::steady_clock;

constexpr float activeWeight = 0.001f;

using tolvane::describeError;

const AppLogger& embeddingProfilingLogger() {
    static const AppLogger instance("OfflineEmbedding");
    return instance;
}

std::string dimensionsText(const std::vector<std::int64_t>& shape) {
    std::string text;
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i > 0 ? "\u00d7" : "") + std::to_string(shape[i]);
    return text;
}

const platform::MLFeatureDescription* multiArrayFeature(const std::map<std::string, platform::MLFeatureDescription>& features,
                                                        const std::string& name) {
    const auto found = features.find(name);
    return found != features.end() && found->second.type == MLFeatureType::multiArray ? &found->second : nullptr;
}

double embeddingMilliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Every value in index order, read through the strides.
std::vector<float> allFloats(const MLMultiArray& array) { return leadingFloats(array, array.count()); }

float floatSum(const std::vector<float>& values) { return std::accumulate(values.begin(), values.end(), 0.0f); }

struct ChunkBatchInfo {
    int chunkIndex = 0;
    double chunkOffsetSeconds = 0;
    double frameDuration = 0;
    std::vector<std::vector<float>> speakerWeights;
};

struct CachedSpeakerEmbedding {
    std::vector<float> mask;
    std::vector<float> embedding;
};

// Whether the cached embedding of a slot serves a new mask.
bool reusable(const std::vector<float>& mask, const CachedSpeakerEmbedding& cached, float threshold) {
    if (mask.empty() || mask.size() != cached.mask.size()) return threshold <= 0;
    float dot = 0, a = 0, b = 0;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        dot += mask[i] * cached.mask[i];
        a += mask[i] * mask[i];
        b += cached.mask[i] * cached.mask[i];
    }
    const float denominator = std::sqrt(a) * std::sqrt(b);
    if (denominator > 0) return dot / denominator >= threshold;
    return threshold <= 0;
}

}  // namespace

OfflineEmbeddingExtractor::OfflineEmbeddingExtractor(std::shared_ptr<const platform::MLModel> fbank,
                                                     std::shared_ptr<const platform::MLModel> embedding,
                                                     PLDATransform transform, OfflineDiarizerConfig settings)
    : fbankModel(std::move(fbank)),
      embeddingModel(std::move(embedding)),
      pldaTransform(std::move(transform)),
      config(std::move(settings)),
      logger("OfflineEmbedding"),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {
    const auto refuse = [this](const std::string& message) {
        logger.error(message);
        return OfflineDiarizationError::modelNotLoaded(message);
    };
    const auto window = static_cast<int>(std::min<std::int64_t>(windowSamples(), INT32_MAX));
    const auto& fbankDescription = fbankModel->modelDescription();
    const auto& embeddingDescription = embeddingModel->modelDescription();

    const auto* audio = multiArrayFeature(fbankDescription.inputDescriptionsByName, fbankInputName);
    if (!audio || !audio->multiArrayConstraint) {
        throw refuse("FBANK model is missing `audio` multiarray input; required for offline pipeline");
    }
    audioSampleCount = std::max(1, std::min(resolveElementCount(audio->multiArrayConstraint, window), window));
    {
        std::vector<std::int64_t> fallback(static_cast<std::size_t>(std::max(dimensionHint(audio->multiArrayConstraint), 3)), 1);
        fallback.back() = audioSampleCount;
        fbankInputShape = sanitizedShape(audio->multiArrayConstraint, fallback);
    }
    if (!multiArrayFeature(fbankDescription.outputDescriptionsByName, fbankOutputName)) {
        throw refuse("FBANK model missing `fbank_features` multiarray output");
    }
    if (!multiArrayFeature(embeddingDescription.inputDescriptionsByName, fbankFeatureName)) {
        throw refuse("Embedding model missing `fbank_features` multiarray input");
    }
    const auto* weights = multiArrayFeature(embeddingDescription.inputDescriptionsByName, weightInputName);
    if (!weights || !weights->multiArrayConstraint) throw refuse("Embedding model missing `weights` multiarray input");
    weightFrameCount = std::max(1, resolveElementCount(weights->multiArrayConstraint, defaultWeightFrameCount));
    {
        std::vector<std::int64_t> fallback(static_cast<std::size_t>(std::max(dimensionHint(weights->multiArrayConstraint), 2)), 1);
        fallback.back() = weightFrameCount;
        weightInputShape = sanitizedShape(weights->multiArrayConstraint, fallback);
    }
    modelBatchLimit = std::min(std::max(config.embedding.batchSize, 1), 32);
    if (embeddingDescription.outputDescriptionsByName.count(embeddingOutputName) == 0) {
        throw refuse("Embedding model missing `embedding` multiarray output");
    }
    logger.debug("Offline embedding configured with FBANK input " + fbankInputName + "[" + dimensionsText(fbankInputShape) +
                 "] \u2192 " + fbankOutputName + "; embedding consumes " + fbankFeatureName + " + " + weightInputName +
                 "[" + dimensionsText(weightInputShape) + "] (frames=" + numberText(weightFrameCount) +
                 "), maxBatch=" + numberText(modelBatchLimit) + ", output=" + embeddingOutputName);
}

std::int64_t OfflineEmbeddingExtractor::windowSamples() const {
    return static_cast<std::int64_t>(config.segmentation.windowDurationSeconds * config.segmentation.sampleRate);
}

// MARK: shape rules

int OfflineEmbeddingExtractor::resolveElementCount(const std::optional<MLMultiArrayConstraint>& constraint, int fallback) {
    if (!constraint || constraint->shape.empty()) return fallback;
    const auto& shape = constraint->shape;
    if (shape.back() > 0) return static_cast<int>(shape.back());
    if (shape.size() >= 2 && shape[shape.size() - 2] > 0) return static_cast<int>(shape[shape.size() - 2]);
    return fallback;
}

int OfflineEmbeddingExtractor::dimensionHint(const std::optional<MLMultiArrayConstraint>& constraint) {
    if (!constraint) return 0;
    const auto& enumerated = constraint->shapeConstraint.enumeratedShapes;
    if (!enumerated.empty() && !enumerated.front().empty()) return static_cast<int>(enumerated.front().size());
    if (!constraint->shape.empty()) return static_cast<int>(constraint->shape.size());
    return static_cast<int>(constraint->shapeConstraint.sizeRangeForDimension.size());
}

std::vector<std::int64_t> OfflineEmbeddingExtractor::sanitizedShape(const std::vector<std::int64_t>& shape,
                                                                     const std::vector<std::int64_t>& fallback) {
    std::vector<std::int64_t> result;
    if (shape.empty()) {
        for (const auto d : fallback) result.push_back(std::max<std::int64_t>(d, 1));
        return result;
    }
    for (std::size_t k = 0; k < shape.size(); ++k) {
        std::int64_t d = shape[k];
        if (d < 1) d = k < fallback.size() ? fallback[k] : (fallback.empty() ? 1 : fallback.back());
        result.push_back(std::max<std::int64_t>(d, 1));
    }
    return result;
}

std::vector<std::int64_t> OfflineEmbeddingExtractor::sanitizedShape(const std::optional<MLMultiArrayConstraint>& constraint,
                                                                     const std::vector<std::int64_t>& fallback) {
    if (constraint) {
        const auto& enumerated = constraint->shapeConstraint.enumeratedShapes;
        if (!enumerated.empty() && !enumerated.front().empty()) return sanitizedShape(enumerated.front(), fallback);
        if (!constraint->shape.empty()) return sanitizedShape(constraint->shape, fallback);
        const auto& ranges = constraint->shapeConstraint.sizeRangeForDimension;
        if (!ranges.empty()) {
            std::vector<std::int64_t> lowerBounds;
            for (const auto& range : ranges) lowerBounds.push_back(range.lowerBound);
            return sanitizedShape(lowerBounds, fallback);
        }
    }
    return sanitizedShape(std::vector<std::int64_t>{}, fallback);
}

std::vector<float> OfflineEmbeddingExtractor::tiledWindow(const std::vector<float>& values, std::size_t length) {
    std::vector<float> result(length, 0.0f);
    if (values.empty()) return result;
    for (std::size_t i = 0; i < length; ++i) result[i] = values[i % values.size()];
    return result;
}

// MARK: models

std::shared_ptr<MLMultiArray> OfflineEmbeddingExtractor::prepareFbankInput(const float* samples, std::int64_t length) const {
    auto array = memoryOptimizer->createAlignedArray(fbankInputShape, MLMultiArrayDataType::float32);
    const std::int64_t count = std::max<std::int64_t>(0, std::min({array->count(), std::int64_t(audioSampleCount), length}));
    for (std::int64_t i = 0; i < count; ++i) array->setValue(i, samples[i]);
    return array;
}

std::vector<std::shared_ptr<MLMultiArray>> OfflineEmbeddingExtractor::fbankOutputs(const platform::MLBatchProvider& results,
                                                                                   std::size_t inputCount) {
    if (results.count() != static_cast<std::int64_t>(inputCount)) {
        throw OfflineDiarizationError::processingFailed("FBANK batch produced " + numberText(results.count()) +
                                                        " outputs for " + numberText(inputCount) + " inputs");
    }
    std::vector<std::shared_ptr<MLMultiArray>> features;
    for (std::int64_t i = 0; i < results.count(); ++i) {
        const auto result = results.features(i);
        auto array = result ? multiArrayOutput(*result, "fbank_features") : nullptr;
        if (!array) {
            throw OfflineDiarizationError::processingFailed("FBANK model missing fbank_features output at batch index " +
                                                            numberText(i));
        }
        features.push_back(std::move(array));
    }
    return features;
}

std::vector<std::shared_ptr<MLMultiArray>> OfflineEmbeddingExtractor::runFbankBatch(
    const std::vector<std::shared_ptr<MLMultiArray>>& audioArrays) const {
    if (audioArrays.empty()) return {};
    std::vector<std::shared_ptr<const platform::MLFeatureProvider>> inputs;
    for (const auto& array : audioArrays) {
        inputs.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(
            std::map<std::string, MLFeatureValue>{{fbankInputName, MLFeatureValue::fromMultiArray(array)}}));
    }
    const auto results = fbankModel->predictions(platform::MLArrayBatchProvider(std::move(inputs)));
    auto features = fbankOutputs(*results, audioArrays.size());
    for (std::size_t i = 0; i < features.size(); ++i) recenterOnSignal(*features[i], *audioArrays[i]);
    return features;
}

std::shared_ptr<MLMultiArray> OfflineEmbeddingExtractor::runFbankModel(const std::shared_ptr<MLMultiArray>& audioArray) const {
    const auto features = runFbankBatch({audioArray});
    if (features.empty()) throw OfflineDiarizationError::processingFailed("FBANK model produced no output");
    return features.front();
}

void OfflineEmbeddingExtractor::recenterOnSignal(MLMultiArray& features, const MLMultiArray& audio) {
    if (features.dataType() != MLMultiArrayDataType::float32 || audio.dataType() != MLMultiArrayDataType::float32 ||
        features.shape().size() != 4) {
        return;
    }
    const std::int64_t rows = features.shape()[2];
    const std::int64_t frames = features.shape()[3];
    if (rows < 1 || frames < 1 || features.shape()[0] < 1 || features.shape()[1] < 1) return;
    const auto samples = allFloats(audio);
    const auto silent = SilenceAwareFbank::silentFrames(samples, static_cast<int>(frames));
    const auto signalFrames = std::count(silent.begin(), silent.end(), false);
    if (signalFrames == 0 || signalFrames == frames) return;
    const std::int64_t rowStride = features.strides()[2];
    const std::int64_t frameStride = features.strides()[3];
    for (std::int64_t r = 0; r < rows; ++r) {
        float total = 0;
        for (std::int64_t t = 0; t < frames; ++t) {
            if (!silent[static_cast<std::size_t>(t)]) total += static_cast<float>(features.valueAtOffset(r * rowStride + t * frameStride));
        }
        const float mean = total / static_cast<float>(signalFrames);
        for (std::int64_t t = 0; t < frames; ++t) {
            const std::int64_t at = r * rowStride + t * frameStride;
            features.setValueAtOffset(at, static_cast<float>(features.valueAtOffset(at)) - mean);
        }
    }
}

std::shared_ptr<MLMultiArray> OfflineEmbeddingExtractor::prepareWeightsInput(const std::vector<float>& weights) const {
    auto array = memoryOptimizer->createAlignedArray(weightInputShape, MLMultiArrayDataType::float32);
    const std::int64_t count =
        std::min({array->count(), std::int64_t(weightFrameCount), static_cast<std::int64_t>(weights.size())});
    for (std::int64_t i = 0; i < count; ++i) array->setValue(i, weights[static_cast<std::size_t>(i)]);
    return array;
}

std::vector<float> OfflineEmbeddingExtractor::runEmbeddingModel(const std::shared_ptr<MLMultiArray>& fbankFeatures,
                                                                const std::shared_ptr<MLMultiArray>& weightsArray) const {
    const ZeroCopyDiarizerFeatureProvider input({{fbankFeatureName, MLFeatureValue::fromMultiArray(fbankFeatures)},
                                                 {weightInputName, MLFeatureValue::fromMultiArray(weightsArray)}});
    const auto output = embeddingModel->prediction(input);
    const auto embedding = output ? multiArrayOutput(*output, embeddingOutputName) : nullptr;
    if (!embedding) throw OfflineDiarizationError::processingFailed("Embedding model missing embedding output");
    return allFloats(*embedding);
}

void OfflineEmbeddingExtractor::performEmbeddingWarmup() const {
    try {
        const std::vector<float> zeros(static_cast<std::size_t>(audioSampleCount), 0.0f);
        const auto features = runFbankModel(prepareFbankInput(zeros.data(), audioSampleCount));
        (void)runEmbeddingModel(features, prepareWeightsInput(std::vector<float>(static_cast<std::size_t>(weightFrameCount), 0.0f)));
    } catch (const tolvane::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        logger.debug("Embedding warmup skipped due to error: " + describeError(error));
    }
}

std::vector<float> OfflineEmbeddingExtractor::embedSpan(const AudioSampleSource& audioSource, double startSeconds,
                                                        double endSeconds) const {
    const auto empty = [&] {
        return OfflineDiarizationError::processingFailed("embedSpan: empty span [" + numberText(startSeconds) + "s, " +
                                                         numberText(endSeconds) + "s)");
    };
    // Rounding a NaN or an infinity to a sample index is undefined.
    if (!std::isfinite(startSeconds) || !std::isfinite(endSeconds)) throw empty();
    const double rate = config.segmentation.sampleRate;
    const double startSample = std::max(0.0, std::round(startSeconds * rate));
    const double endSample = std::min(static_cast<double>(audioSource.sampleCount()), std::round(endSeconds * rate));
    const double window = static_cast<double>(windowSamples());
    const double length = std::min(endSample - startSample, window);
    if (!(length >= 1)) throw empty();
    std::vector<float> span(static_cast<std::size_t>(length), 0.0f);
    audioSource.copySamples(span.data(), static_cast<std::int64_t>(startSample), static_cast<std::int64_t>(length));
    const auto tiled = tiledWindow(span, static_cast<std::size_t>(windowSamples()));
    const auto features = runFbankModel(prepareFbankInput(tiled.data(), static_cast<std::int64_t>(tiled.size())));
    return runEmbeddingModel(features,
                             prepareWeightsInput(std::vector<float>(static_cast<std::size_t>(weightFrameCount), 1.0f)));
}

// MARK: the streaming pass

namespace {

// Counts and stage times of one pass, for its closing debug and profiling lines.
struct EmbeddingPassStatistics {
    Clock::duration fbankTime{}, maskTime{}, resampleTime{}, embeddingTime{}, pldaTime{};
    std::int64_t windows = 0, fbankBatches = 0, pldaBatches = 0;
    std::int64_t evaluated = 0, valid = 0, fallbacks = 0, empties = 0, skipped = 0;
    double activeFrames = 0;
};

// The frames of one local speaker that its embedding weighs, and their total weight.
struct ChosenSpeakerMask {
    std::vector<float> frames;
    float active = 0;
};

// One pass of `OfflineEmbeddingExtractor::extractEmbeddings`: windows are
// queued for the FBANK model in batches; each answered window gives the
// embeddings of its local speakers, which are projected through PLDA in
// batches of their own. Embeddings come out in window then speaker order.
class OfflineEmbeddingPass {
public:
    OfflineEmbeddingPass(OfflineEmbeddingExtractor& extractor, const AudioSampleSource& audioSource,
                         std::int64_t windowSamples, std::stop_token stop)
        : extractor_(extractor),
          audioSource_(audioSource),
          stop_(std::move(stop)),
          pldaBatch_(static_cast<std::size_t>(
              std::max(1, std::min(extractor.modelBatchLimit, extractor.config.embedding.batchSize)))),
          fbankBatch_(static_cast<std::size_t>(std::min(extractor.modelBatchLimit, 32))),
          window_(windowSamples),
          total_(audioSource.sampleCount()),
          strategy_(extractor.config.embedding.skipStrategy),
          caching_(strategy_.kind != OfflineDiarizerConfig::EmbeddingSkipStrategy::Kind::none),
          buffer_(static_cast<std::size_t>(std::max<std::int64_t>(windowSamples, 0)), 0.0f) {}

    // Queues the audio of one decoded window; runs the FBANK queue once it is full.
    void addWindow(SegmentationChunk chunk);
    // Runs what is still queued and returns every embedding of the pass.
    [[nodiscard]] std::vector<TimedEmbedding> finish();

private:
    void runFbankQueue();
    void embedWindowSpeakers(const ChunkBatchInfo& info, const std::shared_ptr<MLMultiArray>& features);
    [[nodiscard]] std::vector<bool> overlapFrames(const ChunkBatchInfo& info) const;
    [[nodiscard]] std::shared_ptr<MLMultiArray> speakerMajorWeights(const ChunkBatchInfo& info, std::int64_t frames,
                                                                    std::int64_t speakers) const;
    [[nodiscard]] std::optional<ChosenSpeakerMask> chooseSpeakerMask(const MLMultiArray& speakerMajor,
                                                                     std::int64_t speaker, std::int64_t frames,
                                                                     const std::vector<bool>& overlap,
                                                                     double minimumFrames);
    [[nodiscard]] std::vector<float> resampledWeights(const std::vector<float>& mask);
    [[nodiscard]] std::vector<float> speakerEmbedding(std::int64_t speaker, const std::vector<float>& mask,
                                                      const std::vector<float>& weights,
                                                      const std::shared_ptr<MLMultiArray>& features);
    [[nodiscard]] TimedEmbedding timedEmbedding(const ChunkBatchInfo& info, std::int64_t speaker,
                                                ChosenSpeakerMask mask, std::vector<float> embedding);
    void flushPLDA();
    void logSummary() const;

    OfflineEmbeddingExtractor& extractor_;
    const AudioSampleSource& audioSource_;
    std::stop_token stop_;
    std::size_t pldaBatch_;
    std::size_t fbankBatch_;
    std::int64_t window_;
    std::int64_t total_;
    OfflineDiarizerConfig::EmbeddingSkipStrategy strategy_;
    bool caching_;

    std::vector<float> buffer_;
    std::vector<std::shared_ptr<MLMultiArray>> fbankInputs_;
    std::vector<ChunkBatchInfo> infos_;
    std::vector<TimedEmbedding> pending_;
    std::vector<TimedEmbedding> results_;
    std::map<int, CachedSpeakerEmbedding> cache_;
    std::map<int, WeightInterpolation::InterpolationCoefficients> coefficients_;  // by input length
    EmbeddingPassStatistics stats_;
};

void OfflineEmbeddingPass::addWindow(SegmentationChunk chunk) {
    const auto frames = chunk.speakerWeights.size();
    if (frames == 0) return;
    const double windowSeconds = extractor_.config.segmentation.windowDurationSeconds;
    const double fd = chunk.frameDuration > 0 ? chunk.frameDuration : windowSeconds / static_cast<double>(frames);
    const double offset = std::isfinite(chunk.chunkOffsetSeconds) ? chunk.chunkOffsetSeconds
                                                                   : windowSeconds * static_cast<double>(chunk.chunkIndex);
    const double startPosition =
        std::clamp(std::round(offset * extractor_.config.segmentation.sampleRate), 0.0, static_cast<double>(total_));
    const auto start = static_cast<std::int64_t>(startPosition);
    const std::int64_t end = std::min(total_, start + window_);
    if (end <= start) return;
    std::fill(buffer_.begin(), buffer_.end(), 0.0f);
    audioSource_.copySamples(buffer_.data(), start, window_);
    fbankInputs_.push_back(extractor_.prepareFbankInput(buffer_.data(), end - start));
    infos_.push_back(ChunkBatchInfo{chunk.chunkIndex, offset, fd, std::move(chunk.speakerWeights)});
    ++stats_.windows;
    if (fbankInputs_.size() >= fbankBatch_) runFbankQueue();
}

std::vector<TimedEmbedding> OfflineEmbeddingPass::finish() {
    runFbankQueue();
    flushPLDA();
    logSummary();
    return std::move(results_);
}

void OfflineEmbeddingPass::runFbankQueue() {
    if (fbankInputs_.empty()) return;
    const auto started = Clock::now();
    const auto features = extractor_.runFbankBatch(fbankInputs_);
    stats_.fbankTime += Clock::now() - started;
    ++stats_.fbankBatches;
    if (features.size() != infos_.size()) {
        throw OfflineDiarizationError::processingFailed("FBANK batch produced mismatched output count (" +
                                                        numberText(features.size()) + " vs " +
                                                        numberText(infos_.size()) + ")");
    }
    for (std::size_t i = 0; i < infos_.size(); ++i) embedWindowSpeakers(infos_[i], features[i]);
    if (caching_) cache_.clear();
    fbankInputs_.clear();
    infos_.clear();
}

void OfflineEmbeddingPass::embedWindowSpeakers(const ChunkBatchInfo& info,
                                               const std::shared_ptr<MLMultiArray>& features) {
    const auto frames = static_cast<std::int64_t>(info.speakerWeights.size());
    const auto speakers = frames > 0 ? static_cast<std::int64_t>(info.speakerWeights.front().size()) : 0;
    if (frames * speakers < 1) return;
    const double fd = info.frameDuration;
    const double minimumFrames =
        fd > 0 ? std::max(1.0, std::ceil(extractor_.config.embedding.minSegmentDurationSeconds / fd)) : 1.0;
    const std::vector<bool> overlap = overlapFrames(info);
    const auto speakerMajor = speakerMajorWeights(info, frames, speakers);

    for (std::int64_t s = 0; s < speakers; ++s) {
        ++stats_.evaluated;
        const auto maskStarted = Clock::now();
        auto mask = chooseSpeakerMask(*speakerMajor, s, frames, overlap, minimumFrames);
        stats_.maskTime += Clock::now() - maskStarted;
        if (!mask || mask->active <= 0) {
            ++stats_.empties;
            continue;
        }

        const auto resampleStarted = Clock::now();
        const std::vector<float> weights = resampledWeights(mask->frames);
        stats_.resampleTime += Clock::now() - resampleStarted;
        if (weights.empty() || floatSum(weights) <= 0) {
            ++stats_.empties;
            continue;
        }

        auto embedding = speakerEmbedding(s, mask->frames, weights, features);
        pending_.push_back(timedEmbedding(info, s, std::move(*mask), std::move(embedding)));
        if (pending_.size() >= pldaBatch_) flushPLDA();
    }
}

// Frames where two or more local speakers are active; none unless overlap is excluded.
std::vector<bool> OfflineEmbeddingPass::overlapFrames(const ChunkBatchInfo& info) const {
    std::vector<bool> overlap(info.speakerWeights.size(), false);
    if (!extractor_.config.embedding.excludeOverlap) return overlap;
    for (std::size_t f = 0; f < overlap.size(); ++f) {
        const auto& row = info.speakerWeights[f];
        overlap[f] = std::count_if(row.begin(), row.end(), [](float w) { return w > activeWeight; }) >= 2;
    }
    return overlap;
}

// Frames × speakers into the pooled row-major array, then transposed into the
// speakers × frames one; both go through their strides.
std::shared_ptr<MLMultiArray> OfflineEmbeddingPass::speakerMajorWeights(const ChunkBatchInfo& info,
                                                                        std::int64_t frames,
                                                                        std::int64_t speakers) const {
    ANEMemoryOptimizer& pool = *extractor_.memoryOptimizer;
    const auto rowMajor =
        pool.getPooledBuffer("offline_embedding_row_major_" + numberText(frames) + "_" + numberText(speakers),
                             {frames, speakers}, MLMultiArrayDataType::float32);
    const auto transposed =
        pool.getPooledBuffer("offline_embedding_transposed_" + numberText(speakers) + "_" + numberText(frames),
                             {speakers, frames}, MLMultiArrayDataType::float32);
    for (std::int64_t f = 0; f < frames; ++f) {
        const auto& row = info.speakerWeights[static_cast<std::size_t>(f)];
        for (std::int64_t s = 0; s < speakers; ++s) {
            const float w = s < static_cast<std::int64_t>(row.size()) ? row[static_cast<std::size_t>(s)] : 0.0f;
            rowMajor->setValueAtOffset(f * rowMajor->strides()[0] + s * rowMajor->strides()[1], w);
        }
    }
    for (std::int64_t f = 0; f < frames; ++f) {
        for (std::int64_t s = 0; s < speakers; ++s) {
            transposed->setValueAtOffset(s * transposed->strides()[0] + f * transposed->strides()[1],
                                         rowMajor->valueAtOffset(f * rowMajor->strides()[0] + s * rowMajor->strides()[1]));
        }
    }
    return transposed;
}

// The speaker's mask without the overlap frames when enough of it is left,
// else the whole mask (a fallback); none for a silent speaker or one whose
// clean frames weigh less than a fifth of the window.
std::optional<ChosenSpeakerMask> OfflineEmbeddingPass::chooseSpeakerMask(const MLMultiArray& speakerMajor,
                                                                         std::int64_t speaker, std::int64_t frames,
                                                                         const std::vector<bool>& overlap,
                                                                         double minimumFrames) {
    std::vector<float> mask(static_cast<std::size_t>(frames));
    for (std::int64_t f = 0; f < frames; ++f) {
        mask[static_cast<std::size_t>(f)] = static_cast<float>(
            speakerMajor.valueAtOffset(speaker * speakerMajor.strides()[0] + f * speakerMajor.strides()[1]));
    }
    if (floatSum(mask) <= 0) return std::nullopt;
    std::vector<float> clean = mask;
    for (std::size_t f = 0; f < clean.size(); ++f) {
        if (overlap[f]) clean[f] = 0;
    }
    const float cleanSum = floatSum(clean);
    if (cleanSum < 0.2f * static_cast<float>(frames)) return std::nullopt;
    if (static_cast<double>(cleanSum) >= minimumFrames) return ChosenSpeakerMask{std::move(clean), cleanSum};
    ++stats_.fallbacks;
    const float active = floatSum(mask);
    return ChosenSpeakerMask{std::move(mask), active};
}

// The mask resampled to the embedding model's weight frames.
std::vector<float> OfflineEmbeddingPass::resampledWeights(const std::vector<float>& mask) {
    const int weightFrames = extractor_.weightFrameCount;
    if (weightFrames < 1) return {};
    if (static_cast<int>(mask.size()) == weightFrames) return mask;
    const int length = static_cast<int>(mask.size());
    auto found = coefficients_.find(length);
    if (found == coefficients_.end()) {
        found = coefficients_.emplace(length, WeightInterpolation::InterpolationCoefficients(length, weightFrames)).first;
    }
    return found->second.interpolate(mask);
}

// The embedding of the speaker slot, reused from the slot's last window of
// this batch when the skip strategy finds the masks alike.
std::vector<float> OfflineEmbeddingPass::speakerEmbedding(std::int64_t speaker, const std::vector<float>& mask,
                                                          const std::vector<float>& weights,
                                                          const std::shared_ptr<MLMultiArray>& features) {
    const auto slot = static_cast<int>(speaker);
    const auto cached = caching_ ? cache_.find(slot) : cache_.end();
    if (cached != cache_.end() && reusable(mask, cached->second, strategy_.threshold)) {
        ++stats_.skipped;
        return cached->second.embedding;
    }
    const auto started = Clock::now();
    auto embedding = extractor_.runEmbeddingModel(features, extractor_.prepareWeightsInput(weights));
    stats_.embeddingTime += Clock::now() - started;
    if (caching_) cache_[slot] = CachedSpeakerEmbedding{mask, embedding};
    return embedding;
}

// The embedding with the window's time span of the mask's active frames.
TimedEmbedding OfflineEmbeddingPass::timedEmbedding(const ChunkBatchInfo& info, std::int64_t speaker,
                                                    ChosenSpeakerMask mask, std::vector<float> embedding) {
    const auto& used = mask.frames;
    int startFrame = 0;
    int endFrame = 0;
    const auto first = std::find_if(used.begin(), used.end(), [](float w) { return w > activeWeight; });
    if (first != used.end()) {
        startFrame = static_cast<int>(first - used.begin());
        const auto last = std::find_if(used.rbegin(), used.rend(), [](float w) { return w > activeWeight; });
        endFrame = static_cast<int>(used.rend() - last) - 1;
    } else {
        endFrame = startFrame;
    }
    ++stats_.valid;
    stats_.activeFrames += mask.active;
    TimedEmbedding entry;
    entry.chunkIndex = info.chunkIndex;
    entry.speakerIndex = static_cast<int>(speaker);
    entry.startFrame = startFrame;
    entry.endFrame = endFrame;
    entry.frameWeights = std::move(mask.frames);
    entry.startTime = info.chunkOffsetSeconds + info.frameDuration * startFrame;
    entry.endTime = info.chunkOffsetSeconds + info.frameDuration * (endFrame + 1);
    entry.embedding256 = std::move(embedding);
    return entry;
}

void OfflineEmbeddingPass::flushPLDA() {
    if (pending_.empty()) return;
    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(pending_.size());
    for (const auto& entry : pending_) embeddings.push_back(entry.embedding256);
    const auto started = Clock::now();
    const auto rho = extractor_.pldaTransform.transform(embeddings, stop_);
    stats_.pldaTime += Clock::now() - started;
    if (rho.size() != pending_.size()) {
        throw OfflineDiarizationError::processingFailed("PldaRho batch size mismatch (expected " +
                                                        numberText(pending_.size()) + ", got " +
                                                        numberText(rho.size()) + ")");
    }
    ++stats_.pldaBatches;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        pending_[i].rho128 = rho[i];
        results_.push_back(std::move(pending_[i]));
    }
    pending_.clear();
}

void OfflineEmbeddingPass::logSummary() const {
    const auto& logger = extractor_.logger;
    const auto& s = stats_;
    if (s.valid == 0) {
        logger.debug("Embedding extractor produced no valid speaker masks");
    } else {
        logger.debug("Embedding masks generated: " + numberText(results_.size()) + " (meanActiveFrames=" +
                     decimalText(s.activeFrames / static_cast<double>(s.valid), 2) + ", fallbackMasks=" +
                     numberText(s.fallbacks) + ", emptyMasks=" + numberText(s.empties) + ")");
    }
    if (s.windows == 0) return;
    const auto per = [](Clock::duration d, std::int64_t count) {
        return decimalText(count > 0 ? embeddingMilliseconds(d) / static_cast<double>(count) : 0.0, 3);
    };
    std::string line = "Embedding timings: fbankTotal=" + decimalText(embeddingMilliseconds(s.fbankTime), 2) +
                       "ms (perWindow=" + per(s.fbankTime, s.windows) +
                       "ms), maskPrepTotal=" + decimalText(embeddingMilliseconds(s.maskTime), 2) +
                       "ms (perEval=" + per(s.maskTime, s.evaluated) +
                       "ms), resampleTotal=" + decimalText(embeddingMilliseconds(s.resampleTime), 2) +
                       "ms (perValid=" + per(s.resampleTime, s.valid) +
                       "ms), embeddingTotal=" + decimalText(embeddingMilliseconds(s.embeddingTime), 2) +
                       "ms (perValid=" + per(s.embeddingTime, s.valid) +
                       "ms), pldaTotal=" + decimalText(embeddingMilliseconds(s.pldaTime), 2) +
                       "ms (perValid=" + per(s.pldaTime, s.valid) + "ms), batches(fbank=" + numberText(s.fbankBatches) +
                       ", plda=" + numberText(s.pldaBatches) + ")";
    if (s.skipped > 0) line += ", skipped=" + numberText(s.skipped) + "/" + numberText(s.valid);
    logger.debug(line);
    emitProfileLog(line, embeddingProfilingLogger());
}

}  // namespace

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(std::vector<float> audio,
                                                                         const SegmentationOutput& segmentation,
                                                                         std::stop_token stop) {
    const ArrayAudioSampleSource source(std::move(audio));
    ReplayedSegmentationStream stream(segmentation, config.segmentation.windowDurationSeconds);
    return extractEmbeddings(source, stream, std::move(stop));
}

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource& audioSource,
                                                                         SegmentationChunkStream& segmentationStream,
                                                                         std::stop_token stop) {
    OfflineEmbeddingPass pass(*this, audioSource, windowSamples(), stop);
    performEmbeddingWarmup();
    while (true) {
        if (stop.stop_requested()) throw tolvane::CancellationError();
        auto chunk = segmentationStream.next(stop);
        if (!chunk) break;
        if (stop.stop_requested()) throw tolvane::CancellationError();
        pass.addWindow(std::move(*chunk));
    }
    return pass.finish();
}

}  // namespace sonarith
