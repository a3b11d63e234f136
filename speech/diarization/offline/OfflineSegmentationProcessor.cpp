#include "speech/diarization/offline/OfflineSegmentationProcessor.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "base/Error.hpp"
#include "base/NumberText.hpp"
#include "platform/log/Signposter.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/audio/AudioSampleSource.hpp"
#include "speech/diarization/common/OfflineProfiling.hpp"
#include "speech/diarization/common/VDSPOperations.hpp"
#include "speech/diarization/offline/KMeansClustering.hpp"
#include "speech/diarization/offline/OfflineDiarizationError.hpp"
#include "speech/diarization/offline/OfflineDiarizerConfig.hpp"
#include "speech/ml/ModelFiles.hpp"
#include "speech/ml/ZeroCopyDiarizerFeatureProvider.hpp"

namespace sonarith {

namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using platform::MLMultiArrayShapeConstraintType;
using tolvane::numberText;
using Clock = std::chrono::steady_clock;

constexpr const char* segmentationInputName = "audio";
constexpr std::array<double, 9> probabilityThresholds = {0.5, 0.7, 0.8, 0.9, 0.95, 0.98, 0.99, 0.995, 0.999};

using tolvane::describeError;

const AppLogger& segmentationProfilingLogger() {
    static const AppLogger instance("OfflineSegmentation");
    return instance;
}

// The most windows one prediction may take: what the "audio" input's first
// dimension admits (fixed size, largest enumerated size, or range maximum),
// never more than 32.
std::int64_t batchLimit(const platform::MLModel& model) {
    const auto& inputs = model.modelDescription().inputDescriptionsByName;
    const auto found = inputs.find(segmentationInputName);
    if (found == inputs.end() || !found->second.multiArrayConstraint) {
        return OfflineSegmentationProcessor::maxBatchSize;
    }
    const auto& constraint = *found->second.multiArrayConstraint;
    std::int64_t limit = constraint.shape.empty() ? 1 : constraint.shape.front();
    switch (constraint.shapeConstraint.type) {
    case MLMultiArrayShapeConstraintType::enumerated:
        for (const auto& shape : constraint.shapeConstraint.enumeratedShapes) {
            if (!shape.empty()) limit = std::max(limit, shape.front());
        }
        break;
    case MLMultiArrayShapeConstraintType::range:
        if (!constraint.shapeConstraint.sizeRangeForDimension.empty()) {
            const auto upper = constraint.shapeConstraint.sizeRangeForDimension.front().upperBound;
            limit = upper < 0 ? OfflineSegmentationProcessor::maxBatchSize : upper;
        }
        break;
    case MLMultiArrayShapeConstraintType::unspecified:
        break;
    }
    return std::clamp<std::int64_t>(limit, 1, OfflineSegmentationProcessor::maxBatchSize);
}

// The segmentation scores of one prediction: "segments", else "log_prob",
// else the first multi-array output by name.
std::shared_ptr<MLMultiArray> scoresOutput(const platform::MLFeatureProvider& output) {
    for (const char* name : {"segments", "log_prob"}) {
        if (auto array = multiArrayOutput(output, name)) return array;
    }
    for (const auto& name : output.featureNames()) {
        if (auto array = multiArrayOutput(output, name)) return array;
    }
    return nullptr;
}

double segmentationMilliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Counts, sums and stage times of one pass, for its closing debug and profiling lines.
struct SegmentationStatistics {
    std::array<float, 8> classProbabilitySums{};
    std::array<std::int64_t, 8> winningClassCounts{};
    std::int64_t speechFrames = 0;
    std::int64_t maskSpeechFrames = 0;
    double winningProbabilitySum = 0;
    double emptyClassProbabilitySum = 0;  // class 0 over speech frames
    float minimumWinning = 1.0f;
    float maximumWinning = 0.0f;
    std::array<std::int64_t, probabilityThresholds.size()> thresholdCounts{};
    Clock::duration preparation{};
    Clock::duration prediction{};
    std::int64_t windows = 0;
};

}  // namespace

OfflineSegmentationProcessor::OfflineSegmentationProcessor()
    : logger("OfflineSegmentation"), memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {}

const std::vector<std::vector<int>>& OfflineSegmentationProcessor::powerset() {
    static const std::vector<std::vector<int>> table = {{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};
    return table;
}

void OfflineSegmentationProcessor::performWarmup(const platform::MLModel& model, std::int64_t chunkSize) {
    try {
        const auto input = memoryOptimizer->getPooledBuffer("offline_segmentation_warmup_" + numberText(chunkSize),
                                                            {1, 1, chunkSize}, MLMultiArrayDataType::float32);
        std::memset(input->dataPointer(), 0, input->byteCount());
        const ZeroCopyDiarizerFeatureProvider provider(
            {{segmentationInputName, platform::MLFeatureValue::fromMultiArray(input)}});
        (void)model.prediction(provider);
    } catch (const tolvane::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        logger.debug("Segmentation warmup skipped due to error: " + describeError(error));
    }
}

namespace {

// The scores of one prediction as row-major floats: `frames` rows of
// `classes` values per window of the batch.
struct SegmentationBatchScores {
    std::vector<float> values;
    std::int64_t frames = 0;
    std::int64_t classes = 0;
};

// One run of `OfflineSegmentationProcessor::process` after its checks: the
// windows are read in batches, sent through the model, and every frame of
// every window is decoded and handed on in order.
class OfflineSegmentationPass {
public:
    using ChunkHandler = OfflineSegmentationProcessor::ChunkHandler;

    OfflineSegmentationPass(OfflineSegmentationProcessor& processor, const AudioSampleSource& audioSource,
                            const platform::MLModel& model, const OfflineDiarizerConfig& config,
                            const ChunkHandler& chunkHandler, std::stop_token stop)
        : processor_(processor),
          audioSource_(audioSource),
          model_(model),
          config_(config),
          chunkHandler_(chunkHandler),
          stop_(std::move(stop)),
          total_(audioSource.sampleCount()),
          chunkSize_(config.samplesPerWindow()),
          stepSize_(config.samplesPerStep()),
          batchSize_(batchLimit(model)),
          window_(static_cast<std::size_t>(std::max<std::int64_t>(chunkSize_, 0)), 0.0f),
          handing_(static_cast<bool>(chunkHandler)) {
        result_.numSpeakers = OfflineSegmentationProcessor::numSpeakers;
    }

    [[nodiscard]] SegmentationOutput run();

private:
    [[nodiscard]] std::vector<std::int64_t> nextBatchStarts();
    [[nodiscard]] std::shared_ptr<MLMultiArray> fillBatch(const std::vector<std::int64_t>& starts);
    void readWindow(std::int64_t start);
    [[nodiscard]] std::shared_ptr<platform::MLFeatureProvider> predict(const std::shared_ptr<MLMultiArray>& input);
    [[nodiscard]] SegmentationBatchScores readScores(const platform::MLFeatureProvider* output, std::int64_t windows);
    void decodeWindow(const SegmentationBatchScores& scores, std::int64_t index, std::int64_t start);
    [[nodiscard]] std::vector<float> decodeFrame(const float* row, std::size_t classCount,
                                                 std::vector<float>& frameWeights);
    void deliverWindow(double offsetSeconds, std::vector<std::vector<float>> logProbs,
                       std::vector<std::vector<float>> weights);
    void logDecodingSummary() const;
    void logTimings() const;

    OfflineSegmentationProcessor& processor_;
    const AudioSampleSource& audioSource_;
    const platform::MLModel& model_;
    const OfflineDiarizerConfig& config_;
    const ChunkHandler& chunkHandler_;
    std::stop_token stop_;
    std::int64_t total_;
    std::int64_t chunkSize_;
    std::int64_t stepSize_;
    std::int64_t batchSize_;

    std::vector<float> window_;
    std::int64_t previousStart_ = -1;  // start of the window now in `window_`, -1 before the first
    std::int64_t nextStart_ = 0;
    bool handing_;
    int frames_ = 0;
    double frameDuration_ = 0;
    SegmentationOutput result_;
    SegmentationStatistics stats_;
};

SegmentationOutput OfflineSegmentationPass::run() {
    for (bool firstBatch = true;; firstBatch = false) {
        if (stop_.stop_requested()) throw tolvane::CancellationError();
        const std::vector<std::int64_t> starts = nextBatchStarts();
        if (starts.empty()) {
            if (firstBatch) throw OfflineDiarizationError::processingFailed("Segmentation produced no analysis windows");
            break;
        }
        const auto input = fillBatch(starts);
        const auto output = predict(input);
        const SegmentationBatchScores scores = readScores(output.get(), static_cast<std::int64_t>(starts.size()));
        for (std::size_t b = 0; b < starts.size(); ++b) decodeWindow(scores, static_cast<std::int64_t>(b), starts[b]);
    }
    logDecodingSummary();
    logTimings();
    result_.numFrames = frames_;
    result_.frameDuration = frameDuration_;
    return std::move(result_);
}

// The starts of the next batch's windows, one step apart; none at the end.
std::vector<std::int64_t> OfflineSegmentationPass::nextBatchStarts() {
    std::vector<std::int64_t> starts;
    while (nextStart_ < total_ && static_cast<std::int64_t>(starts.size()) < batchSize_) {
        starts.push_back(nextStart_);
        nextStart_ += stepSize_;
    }
    return starts;
}

// The model input of a batch, from the processor's pool.
std::shared_ptr<MLMultiArray> OfflineSegmentationPass::fillBatch(const std::vector<std::int64_t>& starts) {
    const auto n = static_cast<std::int64_t>(starts.size());
    const auto prepareStart = Clock::now();
    ANEMemoryOptimizer& pool = *processor_.memoryOptimizer;
    const auto input = pool.getPooledBuffer("offline_segmentation_audio_" + numberText(n) + "_" + numberText(chunkSize_),
                                            {n, 1, chunkSize_}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < n; ++i) {
        readWindow(starts[static_cast<std::size_t>(i)]);
        pool.optimizedCopy(std::span<const float>(window_), *input,
                           input->offsetOfIndices(std::vector<std::int64_t>{i, 0, 0}), false);
    }
    stats_.preparation += Clock::now() - prepareStart;
    stats_.windows += n;
    return input;
}

// The window at `start` into `window_`, zero-padded at the end of the
// recording; a window that overlaps the one before only reads its new samples.
void OfflineSegmentationPass::readWindow(std::int64_t start) {
    if (stepSize_ < chunkSize_ && previousStart_ >= 0 && previousStart_ + stepSize_ == start) {
        const std::int64_t kept = chunkSize_ - stepSize_;
        std::memmove(window_.data(), window_.data() + stepSize_, static_cast<std::size_t>(kept) * sizeof(float));
        const std::int64_t readAt = start + kept;
        const std::int64_t count = readAt < total_ ? std::min(stepSize_, total_ - readAt) : 0;
        if (count > 0) audioSource_.copySamples(window_.data() + kept, readAt, count);
        std::fill(window_.begin() + kept + count, window_.end(), 0.0f);
    } else {
        const std::int64_t count = std::min(total_ - start, chunkSize_);
        audioSource_.copySamples(window_.data(), start, count);
        std::fill(window_.begin() + count, window_.end(), 0.0f);
    }
    previousStart_ = start;
}

std::shared_ptr<platform::MLFeatureProvider> OfflineSegmentationPass::predict(const std::shared_ptr<MLMultiArray>& input) {
    const auto interval = KMeansClustering::signposter().beginInterval("Segmentation Model Prediction");
    if (stop_.stop_requested()) throw tolvane::CancellationError();
    const auto predictStart = Clock::now();
    const ZeroCopyDiarizerFeatureProvider provider({{segmentationInputName, platform::MLFeatureValue::fromMultiArray(input)}});
    auto output = model_.prediction(provider);
    stats_.prediction += Clock::now() - predictStart;
    return output;
}

// The scores of a batch of `windows` windows, after checking that the output
// has them in a usable type and shape; sets the frame count and duration.
SegmentationBatchScores OfflineSegmentationPass::readScores(const platform::MLFeatureProvider* output,
                                                            std::int64_t windows) {
    const auto scores = output ? scoresOutput(*output) : nullptr;
    if (!scores) {
        std::vector<std::string> names;
        if (output) {
            const auto available = output->featureNames();
            names.assign(available.begin(), available.end());
        }
        throw OfflineDiarizationError::processingFailed(
            "Segmentation model missing expected multiarray output. Available: " + bracketedNames(names));
    }
    const auto& shape = scores->shape();
    const bool usableType =
        scores->dataType() == MLMultiArrayDataType::float32 || scores->dataType() == MLMultiArrayDataType::float16;
    const auto shapeError = [&] {
        return OfflineDiarizationError::processingFailed("Unexpected segmentation output shape " +
                                                         bracketedNumbers(shape));
    };
    if (shape.size() != 2 && shape.size() != 3) throw shapeError();
    const std::int64_t outputBatch = shape.size() == 2 ? 1 : shape[0];
    const std::int64_t outFrames = shape[shape.size() - 2];
    const std::int64_t classes = shape[shape.size() - 1];
    if (!usableType || outputBatch < 0 || outFrames < 0 || classes < 0 ||
        scores->count() < outputBatch * outFrames * classes) {
        throw shapeError();
    }
    // Every window sent must come back: later stages index windows by position.
    if (outputBatch < windows) {
        throw OfflineDiarizationError::processingFailed("Segmentation model returned " + numberText(outputBatch) +
                                                        " windows for a batch of " + numberText(windows));
    }
    const auto& table = OfflineSegmentationProcessor::powerset();
    if (classes > static_cast<std::int64_t>(table.size())) {
        processor_.logger.error("Segmentation model returned " + numberText(classes) + " classes but only " +
                                numberText(table.size()) + " powerset entries available");
    }
    frames_ = static_cast<int>(outFrames);
    frameDuration_ = config_.segmentation.windowDurationSeconds / static_cast<double>(frames_);
    return {leadingFloats(*scores, windows * outFrames * classes), outFrames, classes};
}

// Window `index` of the batch, starting at sample `start`: decoded frame by
// frame and handed on.
void OfflineSegmentationPass::decodeWindow(const SegmentationBatchScores& scores, std::int64_t index,
                                           std::int64_t start) {
    const double offsetSeconds = static_cast<double>(start) / config_.segmentation.sampleRate;
    result_.chunkOffsets.push_back(offsetSeconds);
    const auto classCount = static_cast<std::size_t>(scores.classes);
    std::vector<std::vector<float>> logProbs(static_cast<std::size_t>(frames_));
    std::vector<std::vector<float>> weights(static_cast<std::size_t>(frames_),
                                            std::vector<float>(OfflineSegmentationProcessor::numSpeakers, 0.0f));
    for (int f = 0; f < frames_; ++f) {
        const float* row = scores.values.data() + static_cast<std::size_t>((index * scores.frames + f) * scores.classes);
        logProbs[static_cast<std::size_t>(f)] = decodeFrame(row, classCount, weights[static_cast<std::size_t>(f)]);
    }
    deliverWindow(offsetSeconds, std::move(logProbs), std::move(weights));
}

// One frame: the first class of the highest score sets the frame's speakers
// in `frameWeights`; returns the scores normalised to log-probabilities.
std::vector<float> OfflineSegmentationPass::decodeFrame(const float* row, std::size_t classCount,
                                                        std::vector<float>& frameWeights) {
    constexpr int numSpeakers = OfflineSegmentationProcessor::numSpeakers;
    const auto& table = OfflineSegmentationProcessor::powerset();
    const std::size_t tracked = std::min(classCount, table.size());
    std::size_t winner = 0;
    float best = -std::numeric_limits<float>::max();
    for (std::size_t c = 0; c < classCount; ++c) {
        if (row[c] > best) {
            best = row[c];
            winner = c;
        }
    }
    std::vector<float> rowValues(row, row + classCount);
    const float normaliser = VDSPOperations::logSumExp(rowValues);
    std::vector<float> probabilities(classCount);
    for (std::size_t c = 0; c < classCount; ++c) {
        rowValues[c] -= normaliser;
        probabilities[c] = std::exp(rowValues[c]);
    }
    for (std::size_t c = 0; c < tracked; ++c) stats_.classProbabilitySums[c] += probabilities[c];
    if (winner < table.size()) ++stats_.winningClassCounts[winner];

    const std::size_t k = std::min<std::size_t>(winner, table.size() - 1);
    bool speech = false;
    for (const int speaker : table[k]) {
        if (speaker < numSpeakers) {
            frameWeights[static_cast<std::size_t>(speaker)] = 1.0f;
            speech = true;
        }
    }
    const float empty = classCount > 0 ? probabilities[0] : 0.0f;
    if (speech) {
        ++stats_.speechFrames;
        const float w = k < classCount ? probabilities[k] : 0.0f;
        stats_.minimumWinning = std::min(stats_.minimumWinning, w);
        stats_.maximumWinning = std::max(stats_.maximumWinning, w);
        for (std::size_t t = 0; t < probabilityThresholds.size(); ++t) {
            if (probabilityThresholds[t] <= w) ++stats_.thresholdCounts[t];
        }
        stats_.winningProbabilitySum += w;
        stats_.emptyClassProbabilitySum += empty;
    }
    if (std::clamp(1.0f - empty, 0.0f, 1.0f) >= config_.segmentation.speechOnsetThreshold) ++stats_.maskSpeechFrames;
    return rowValues;
}

// Hands a decoded window to the handler while it wants more, and adds it to the result.
void OfflineSegmentationPass::deliverWindow(double offsetSeconds, std::vector<std::vector<float>> logProbs,
                                            std::vector<std::vector<float>> weights) {
    const int chunkIndex = result_.numChunks;
    if (handing_) {
        const SegmentationChunk chunk{chunkIndex, offsetSeconds, frameDuration_, logProbs, weights};
        if (chunkHandler_(chunk) == SegmentationChunkContinuation::stop) handing_ = false;
    }
    if (chunkIndex == 0) {
        const float onset = config_.segmentation.speechOnsetThreshold;
        std::vector<std::int64_t> counts(OfflineSegmentationProcessor::numSpeakers, 0);
        for (const auto& frame : weights) {
            for (std::size_t s = 0; s < counts.size(); ++s) counts[s] += frame[s] >= onset ? 1 : 0;
        }
        processor_.logger.debug("Chunk 0 speaker frame counts: " + bracketedNumbers(counts));
    }
    result_.logProbs.push_back(std::move(logProbs));
    result_.speakerWeights.push_back(std::move(weights));
    ++result_.numChunks;
}

void OfflineSegmentationPass::logDecodingSummary() const {
    const auto& logger = processor_.logger;
    const auto& stats = stats_;
    std::int64_t histogramTotal = 0;
    for (const auto count : stats.winningClassCounts) histogramTotal += count;
    if (histogramTotal > 0) {
        const double t = static_cast<double>(histogramTotal);
        logger.debug("Segmentation histogram: speechFrames=" + numberText(histogramTotal - stats.winningClassCounts[0]) +
                     " totalFrames=" + numberText(histogramTotal) + " speechRatio=" +
                     decimalText(static_cast<double>(histogramTotal - stats.winningClassCounts[0]) / t, 3) +
                     " avgNonSpeechProb=" + decimalText(stats.classProbabilitySums[0] / t, 3));
    }
    const std::int64_t decodedFrames = static_cast<std::int64_t>(frames_) * result_.numChunks;
    if (decodedFrames >= 1) {
        logger.debug("Segmentation mask speech frames = " + numberText(stats.maskSpeechFrames) + " / " +
                     numberText(decodedFrames) + " (ratio=" +
                     decimalText(static_cast<double>(stats.maskSpeechFrames) / static_cast<double>(decodedFrames), 3) +
                     ", speechSeconds\u2248" + decimalText(frameDuration_ * static_cast<double>(stats.maskSpeechFrames), 1) +
                     "s)");
    }
    if (stats.speechFrames > 0) {
        const double count = static_cast<double>(stats.speechFrames);
        logger.debug("Winning speaker probability stats: count=" + numberText(stats.speechFrames) +
                     ", avg=" + decimalText(stats.winningProbabilitySum / count, 3) +
                     ", min=" + decimalText(stats.minimumWinning, 3) + ", max=" + decimalText(stats.maximumWinning, 3));
        std::string distribution = "Winning probability distribution ";
        for (std::size_t t = 0; t < probabilityThresholds.size(); ++t) {
            if (t > 0) distribution += ", ";
            distribution += "\u2265" + decimalText(probabilityThresholds[t], 3) + ":" + numberText(stats.thresholdCounts[t]);
        }
        logger.debug(distribution);
        logger.debug("Empty-class probability on speech frames: avg=" +
                     decimalText(stats.emptyClassProbabilitySum / count, 3));
    }
}

void OfflineSegmentationPass::logTimings() const {
    if (stats_.windows <= 0) return;
    const double prepare = segmentationMilliseconds(stats_.preparation);
    const double predict = segmentationMilliseconds(stats_.prediction);
    const double windows = static_cast<double>(stats_.windows);
    const std::string line = "Segmentation timings: windows=" + numberText(stats_.windows) +
                             " prepareTotal=" + decimalText(prepare, 2) + "ms (perWindow=" +
                             decimalText(prepare / windows, 4) + "ms) predictionTotal=" + decimalText(predict, 2) +
                             "ms (perWindow=" + decimalText(predict / windows, 4) + "ms)";
    processor_.logger.debug(line);
    emitProfileLog(line, segmentationProfilingLogger());
}

}  // namespace

SegmentationOutput OfflineSegmentationProcessor::process(const AudioSampleSource& audioSource,
                                                         const platform::MLModel& segmentationModel,
                                                         const OfflineDiarizerConfig& config,
                                                         const ChunkHandler& chunkHandler, std::stop_token stop) {
    const std::int64_t total = audioSource.sampleCount();
    if (total <= 0) throw OfflineDiarizationError::noSpeechDetected();
    const std::int64_t chunkSize = config.samplesPerWindow();
    logger.debug("Offline segmentation: chunkSize=" + numberText(chunkSize) +
                 ", stepSize=" + numberText(config.samplesPerStep()) + ", totalSamples=" + numberText(total));
    OfflineSegmentationPass pass(*this, audioSource, segmentationModel, config, chunkHandler, std::move(stop));
    performWarmup(segmentationModel, chunkSize);
    return pass.run();
}

}  // namespace sonarith
