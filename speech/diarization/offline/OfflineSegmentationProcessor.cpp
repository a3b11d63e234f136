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

struct Statistics {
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

SegmentationOutput OfflineSegmentationProcessor::process(const AudioSampleSource& audioSource,
                                                         const platform::MLModel& segmentationModel,
                                                         const OfflineDiarizerConfig& config,
                                                         const ChunkHandler& chunkHandler, std::stop_token stop) {
    const std::int64_t total = audioSource.sampleCount();
    if (total <= 0) throw OfflineDiarizationError::noSpeechDetected();

    const std::int64_t chunkSize = config.samplesPerWindow();
    const std::int64_t stepSize = config.samplesPerStep();
    const double sampleRate = config.segmentation.sampleRate;
    const float onset = config.segmentation.speechOnsetThreshold;
    logger.debug("Offline segmentation: chunkSize=" + numberText(chunkSize) + ", stepSize=" + numberText(stepSize) +
                 ", totalSamples=" + numberText(total));

    Statistics stats;
    std::vector<float> window(static_cast<std::size_t>(std::max<std::int64_t>(chunkSize, 0)), 0.0f);
    std::int64_t previousStart = -1;  // start of the window now in `window`, -1 before the first
    const std::int64_t batchSize = batchLimit(segmentationModel);
    const auto& table = powerset();

    SegmentationOutput result;
    result.numSpeakers = numSpeakers;
    bool handing = static_cast<bool>(chunkHandler);
    int frames = 0;
    double frameDuration = 0;

    performWarmup(segmentationModel, chunkSize);

    std::int64_t nextStart = 0;
    for (bool firstBatch = true;; firstBatch = false) {
        if (stop.stop_requested()) throw tolvane::CancellationError();
        std::vector<std::int64_t> starts;
        while (nextStart < total && static_cast<std::int64_t>(starts.size()) < batchSize) {
            starts.push_back(nextStart);
            nextStart += stepSize;
        }
        if (starts.empty()) {
            if (firstBatch) throw OfflineDiarizationError::processingFailed("Segmentation produced no analysis windows");
            break;
        }
        const auto n = static_cast<std::int64_t>(starts.size());

        // Fill the batch; overlapping windows only read their new samples.
        const auto prepareStart = Clock::now();
        const auto input = memoryOptimizer->getPooledBuffer(
            "offline_segmentation_audio_" + numberText(n) + "_" + numberText(chunkSize), {n, 1, chunkSize},
            MLMultiArrayDataType::float32);
        for (std::int64_t i = 0; i < n; ++i) {
            const std::int64_t start = starts[static_cast<std::size_t>(i)];
            if (stepSize < chunkSize && previousStart >= 0 && previousStart + stepSize == start) {
                const std::int64_t kept = chunkSize - stepSize;
                std::memmove(window.data(), window.data() + stepSize, static_cast<std::size_t>(kept) * sizeof(float));
                const std::int64_t readAt = start + kept;
                const std::int64_t count = readAt < total ? std::min(stepSize, total - readAt) : 0;
                if (count > 0) audioSource.copySamples(window.data() + kept, readAt, count);
                std::fill(window.begin() + kept + count, window.end(), 0.0f);
            } else {
                const std::int64_t count = std::min(total - start, chunkSize);
                audioSource.copySamples(window.data(), start, count);
                std::fill(window.begin() + count, window.end(), 0.0f);
            }
            previousStart = start;
            memoryOptimizer->optimizedCopy(std::span<const float>(window), *input,
                                           input->offsetOfIndices(std::vector<std::int64_t>{i, 0, 0}), false);
        }
        stats.preparation += Clock::now() - prepareStart;
        stats.windows += n;

        std::shared_ptr<platform::MLFeatureProvider> output;
        {
            const auto interval = KMeansClustering::signposter().beginInterval("Segmentation Model Prediction");
            if (stop.stop_requested()) throw tolvane::CancellationError();
            const auto predictStart = Clock::now();
            const ZeroCopyDiarizerFeatureProvider provider(
                {{segmentationInputName, platform::MLFeatureValue::fromMultiArray(input)}});
            output = segmentationModel.prediction(provider);
            stats.prediction += Clock::now() - predictStart;
        }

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
        const bool usableType = scores->dataType() == MLMultiArrayDataType::float32 ||
                                scores->dataType() == MLMultiArrayDataType::float16;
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
        if (outputBatch < n) {
            throw OfflineDiarizationError::processingFailed("Segmentation model returned " + numberText(outputBatch) +
                                                            " windows for a batch of " + numberText(n));
        }
        if (classes > static_cast<std::int64_t>(table.size())) {
            logger.error("Segmentation model returned " + numberText(classes) + " classes but only " +
                         numberText(table.size()) + " powerset entries available");
        }
        frames = static_cast<int>(outFrames);
        frameDuration = config.segmentation.windowDurationSeconds / static_cast<double>(frames);
        const auto values = leadingFloats(*scores, n * outFrames * classes);
        const auto classCount = static_cast<std::size_t>(classes);
        const std::size_t tracked = std::min(classCount, table.size());

        for (std::int64_t b = 0; b < n; ++b) {
            const std::int64_t start = starts[static_cast<std::size_t>(b)];
            const double offsetSeconds = static_cast<double>(start) / sampleRate;
            result.chunkOffsets.push_back(offsetSeconds);
            std::vector<std::vector<float>> logProbs(static_cast<std::size_t>(frames));
            std::vector<std::vector<float>> weights(static_cast<std::size_t>(frames), std::vector<float>(numSpeakers, 0.0f));
            for (int f = 0; f < frames; ++f) {
                const float* row = values.data() + static_cast<std::size_t>((b * outFrames + f) * classes);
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
                for (std::size_t c = 0; c < tracked; ++c) stats.classProbabilitySums[c] += probabilities[c];
                if (winner < table.size()) ++stats.winningClassCounts[winner];

                const std::size_t k = std::min<std::size_t>(winner, table.size() - 1);
                auto& frameWeights = weights[static_cast<std::size_t>(f)];
                bool speech = false;
                for (const int speaker : table[k]) {
                    if (speaker < numSpeakers) {
                        frameWeights[static_cast<std::size_t>(speaker)] = 1.0f;
                        speech = true;
                    }
                }
                const float empty = classCount > 0 ? probabilities[0] : 0.0f;
                if (speech) {
                    ++stats.speechFrames;
                    const float w = k < classCount ? probabilities[k] : 0.0f;
                    stats.minimumWinning = std::min(stats.minimumWinning, w);
                    stats.maximumWinning = std::max(stats.maximumWinning, w);
                    for (std::size_t t = 0; t < probabilityThresholds.size(); ++t) {
                        if (probabilityThresholds[t] <= w) ++stats.thresholdCounts[t];
                    }
                    stats.winningProbabilitySum += w;
                    stats.emptyClassProbabilitySum += empty;
                }
                if (std::clamp(1.0f - empty, 0.0f, 1.0f) >= onset) ++stats.maskSpeechFrames;
                logProbs[static_cast<std::size_t>(f)] = std::move(rowValues);
            }

            const int chunkIndex = result.numChunks;
            if (handing) {
                const SegmentationChunk chunk{chunkIndex, offsetSeconds, frameDuration, logProbs, weights};
                if (chunkHandler(chunk) == SegmentationChunkContinuation::stop) handing = false;
            }
            if (chunkIndex == 0) {
                std::vector<std::int64_t> counts(numSpeakers, 0);
                for (const auto& frame : weights) {
                    for (std::size_t s = 0; s < counts.size(); ++s) counts[s] += frame[s] >= onset ? 1 : 0;
                }
                logger.debug("Chunk 0 speaker frame counts: " + bracketedNumbers(counts));
            }
            result.logProbs.push_back(std::move(logProbs));
            result.speakerWeights.push_back(std::move(weights));
            ++result.numChunks;
        }
    }

    std::int64_t histogramTotal = 0;
    for (const auto count : stats.winningClassCounts) histogramTotal += count;
    if (histogramTotal > 0) {
        const double t = static_cast<double>(histogramTotal);
        logger.debug("Segmentation histogram: speechFrames=" + numberText(histogramTotal - stats.winningClassCounts[0]) +
                     " totalFrames=" + numberText(histogramTotal) + " speechRatio=" +
                     decimalText(static_cast<double>(histogramTotal - stats.winningClassCounts[0]) / t, 3) +
                     " avgNonSpeechProb=" + decimalText(stats.classProbabilitySums[0] / t, 3));
    }
    const std::int64_t decodedFrames = static_cast<std::int64_t>(frames) * result.numChunks;
    if (decodedFrames >= 1) {
        logger.debug("Segmentation mask speech frames = " + numberText(stats.maskSpeechFrames) + " / " +
                     numberText(decodedFrames) + " (ratio=" +
                     decimalText(static_cast<double>(stats.maskSpeechFrames) / static_cast<double>(decodedFrames), 3) +
                     ", speechSeconds\u2248" + decimalText(frameDuration * static_cast<double>(stats.maskSpeechFrames), 1) +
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
    if (stats.windows > 0) {
        const double prepare = segmentationMilliseconds(stats.preparation);
        const double predict = segmentationMilliseconds(stats.prediction);
        const double windows = static_cast<double>(stats.windows);
        const std::string line = "Segmentation timings: windows=" + numberText(stats.windows) +
                                 " prepareTotal=" + decimalText(prepare, 2) + "ms (perWindow=" +
                                 decimalText(prepare / windows, 4) + "ms) predictionTotal=" + decimalText(predict, 2) +
                                 "ms (perWindow=" + decimalText(predict / windows, 4) + "ms)";
        logger.debug(line);
        emitProfileLog(line, segmentationProfilingLogger());
    }

    result.numFrames = frames;
    result.frameDuration = frameDuration;
    return result;
}

}  // namespace sonarith
