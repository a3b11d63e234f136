#include "speech/diarization/offline/OfflineDiarizerManager.hpp"

#include "base/Elapsed.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numeric>

#include <nlohmann/json.hpp>

#include "base/Error.hpp"
#include "base/JSONEncoder.hpp"
#include "base/NumberText.hpp"
#include "base/Task.hpp"
#include "base/ThrowingChannel.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/audio/AudioSampleSource.hpp"
#include "speech/diarization/common/ClusterAssignment.hpp"
#include "speech/diarization/common/OfflineProfiling.hpp"
#include "speech/diarization/offline/AHCClustering.hpp"
#include "speech/diarization/offline/OfflineDiarizationError.hpp"
#include "speech/diarization/offline/OfflineEmbeddingExtractor.hpp"
#include "speech/diarization/offline/OfflineReconstruction.hpp"
#include "speech/diarization/offline/OfflineSegmentationProcessor.hpp"
#include "speech/diarization/offline/PLDATransform.hpp"
#include "speech/diarization/offline/SegmentationChunkStream.hpp"
#include "speech/diarization/offline/SpeakerCountConstraints.hpp"
#include "speech/diarization/offline/VBxClustering.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/Repo.hpp"
#include "speech/hub/RetryPolicy.hpp"
#include "speech/ml/ZeroCopyDiarizerFeatureProvider.hpp"

namespace sonarith {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using Matrix = std::vector<std::vector<double>>;
using tolvane::numberText;

constexpr const char* modelSetName = "offline-diarizer";

using tolvane::secondsSince;
using tolvane::describeError;

// Whether a failed first load may be cured by purging and downloading again:
// the hub's rule. Offline mode would delete the only copy; a cancellation or
// a transient network error would throw away a resumable download.
bool curableByRedownload(const std::exception_ptr& error) {
    if (ModelHub::offlineMode() || RetryPolicy::isCancellation(error) || RetryPolicy::isRetryable(error)) return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return ModelHub::isCurableByRedownload(e);
    } catch (...) {
        return false;
    }
}

fs::path baseFolder(const std::optional<fs::path>& directory) {
    const fs::path base = directory ? *directory : OfflineDiarizerModels::defaultModelsDirectory();
    return fs::absolute(base).lexically_normal();
}

std::shared_ptr<const platform::Signposter> diarizationSignposter() {
    return std::make_shared<const platform::Signposter>(diarizationSignpostSubsystem,
                                                        std::string(platform::Signposter::pointsOfInterest));
}

// The driver's chunk stream: the segmentation worker sends, the embedding
// worker reads; a segmentation error ends it and is rethrown to the reader.
class ChannelSegmentationStream final : public SegmentationChunkStream {
public:
    explicit ChannelSegmentationStream(tolvane::ThrowingChannel<SegmentationChunk>& channel) : channel_(channel) {}
    std::optional<SegmentationChunk> next(std::stop_token stop) override { return channel_.next(std::move(stop)); }

private:
    tolvane::ThrowingChannel<SegmentationChunk>& channel_;
};


std::vector<double> unitLength(std::vector<double> v) {
    const double squared = std::inner_product(v.begin(), v.end(), v.begin(), 0.0);
    if (squared > 0) {
        const double norm = std::sqrt(squared);
        for (auto& x : v) x /= norm;
    }
    return v;
}

}  // namespace

OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config)
    : logger_("OfflineDiarizer"), config_(std::move(config)) {}

void OfflineDiarizerManager::initialize(OfflineDiarizerModels models) {
    models_ = std::move(models);
    logger_.info("Offline diarizer models initialized");
}

// MARK: models

void OfflineDiarizerManager::purgeDiarizerRepo(const fs::path& base) {
    const fs::path folder = base / folderName(Repo::diarizer);
    std::error_code error;
    if (fs::symlink_status(folder, error).type() == fs::file_type::not_found) return;
    platform::removeRecursively(folder);
}

void OfflineDiarizerManager::prepareModels(const std::optional<fs::path>& directory,
                                           const std::optional<platform::MLModelConfiguration>& configuration,
                                           bool forceRedownload, std::stop_token stop) {
    if (!forceRedownload && models_) {
        logger_.debug("Offline diarizer models already prepared; skipping load");
        return;
    }
    const fs::path base = baseFolder(directory);
    if (forceRedownload) {
        try {
            purgeDiarizerRepo(base);
        } catch (const std::exception& error) {
            logger_.warning("Failed to purge diarizer cache during forced reload: " + describeError(error));
        }
    }
    std::exception_ptr first;
    try {
        auto loaded = OfflineDiarizerModels::load(base, configuration, {}, stop);
        initialize(loaded);
        prewarmModelsIfNeeded(loaded);
        logger_.info("Offline diarizer models loaded from " + base.string());
        return;
    } catch (...) {
        first = std::current_exception();
    }
    logger_.error("Initial offline diarizer model load failed: " + describeError(first));
    if (!curableByRedownload(first)) std::rethrow_exception(first);

    logger_.info("Attempting fallback download and compilation");
    try {
        purgeDiarizerRepo(base);
    } catch (const std::exception& error) {
        logger_.warning("Failed to remove cached diarizer repo before fallback: " + describeError(error));
    }
    try {
        auto loaded = OfflineDiarizerModels::load(base, configuration, {}, stop);
        initialize(loaded);
        prewarmModelsIfNeeded(loaded);
        logger_.info("Fallback download + compile completed in " + decimalText(loaded.compilationDuration, 2) + "s at " +
                     base.string());
    } catch (const std::exception& error) {
        logger_.error("Fallback offline diarizer model load failed: " + describeError(error));
        throw;
    }
}

void OfflineDiarizerManager::prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const {
    auto start = Clock::now();
    try {
        prewarmSegmentationModel(*models.segmentationModel);
        logger_.debug("Segmentation model prewarmed in " + decimalText(secondsSince(start), 3) + "s");
    } catch (const std::exception& error) {
        logger_.debug("Segmentation prewarm skipped: " + describeError(error));
    }
    start = Clock::now();
    try {
        prewarmEmbeddingStack(models);
        logger_.debug("Embedding stack prewarmed in " + decimalText(secondsSince(start), 3) + "s");
    } catch (const std::exception& error) {
        logger_.debug("Embedding prewarm skipped: " + describeError(error));
    }
}

void OfflineDiarizerManager::prewarmSegmentationModel(const platform::MLModel& segmentationModel) const {
    const std::int64_t window = config_.samplesPerWindow();
    auto input = std::make_shared<platform::MLMultiArray>(std::vector<std::int64_t>{1, 1, window},
                                                          platform::MLMultiArrayDataType::float32);
    const ZeroCopyDiarizerFeatureProvider provider({{"audio", platform::MLFeatureValue::fromMultiArray(input)}});
    (void)segmentationModel.prediction(provider);
}

void OfflineDiarizerManager::prewarmEmbeddingStack(const OfflineDiarizerModels& models) const {
    OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                        PLDATransform(models.pldaRhoModel, models.pldaPsi), config_);
    SegmentationOutput silence;
    silence.logProbs = {{{0.0f}}};
    silence.speakerWeights = {{{1.0f}}};
    silence.numChunks = 1;
    silence.numFrames = 1;
    silence.numSpeakers = 1;
    silence.chunkOffsets = {0.0};
    silence.frameDuration = std::max(config_.segmentation.windowDurationSeconds, 0.001);
    (void)extractor.extractEmbeddings(std::vector<float>(static_cast<std::size_t>(config_.samplesPerWindow()), 0.0f),
                                      silence);
}

// MARK: running

DiarizationResult OfflineDiarizerManager::process(const fs::path& url, const ProgressCallback& progressCallback,
                                                  std::stop_token stop) {
    auto made = AudioSourceFactory().makeDiskBackedSource(url, config_.segmentation.sampleRate);
    auto source = std::make_shared<DiskBackedAudioSampleSource>(made.source);
    // The temporary sample file goes on every exit from here on.
    struct Cleanup {
        const DiskBackedAudioSampleSource& source;
        const AppLogger& logger;
        ~Cleanup() {
            try {
                source.cleanup();
            } catch (const std::exception& error) {
                logger.warning("Failed to remove temporary audio samples: " + describeError(error));
            }
        }
    } cleanup{*source, logger_};
    const auto prepared = prepare(source, made.loadDuration, progressCallback, std::move(stop));
    return cluster(prepared);
}

DiarizationResult OfflineDiarizerManager::process(std::vector<float> audio, const ProgressCallback& progressCallback,
                                                  std::stop_token stop) {
    return cluster(prepare(std::move(audio), progressCallback, std::move(stop)));
}

DiarizationResult OfflineDiarizerManager::process(std::shared_ptr<AudioSampleSource> audioSource,
                                                  double audioLoadingSeconds, const ProgressCallback& progressCallback,
                                                  std::stop_token stop) {
    return cluster(prepare(std::move(audioSource), audioLoadingSeconds, progressCallback, std::move(stop)));
}

PreparedDiarization OfflineDiarizerManager::prepare(std::vector<float> audio, const ProgressCallback& progressCallback,
                                                    std::stop_token stop) {
    return prepare(std::make_shared<ArrayAudioSampleSource>(std::move(audio)), 0, progressCallback, std::move(stop));
}

PreparedDiarization OfflineDiarizerManager::prepare(std::shared_ptr<AudioSampleSource> audioSource,
                                                    double audioLoadingSeconds, const ProgressCallback& progressCallback,
                                                    std::stop_token stop) {
    config_.validate();
    if (!models_) prepareModels(std::nullopt, std::nullopt, false, stop);
    if (!models_) throw OfflineDiarizationError::modelNotLoaded(modelSetName);
    const OfflineDiarizerModels models = *models_;
    const auto start = Clock::now();
    const std::int64_t total = audioSource->sampleCount();
    const std::int64_t step = config_.samplesPerStep();
    const int estimatedChunks = static_cast<int>(std::max<std::int64_t>(1, (total + step - 1) / step));

    // Both workers stop together: on the caller's request or the first error.
    std::stop_source runStop;
    const std::stop_callback forward(stop, [&runStop] { runStop.request_stop(); });
    std::mutex errorLock;
    std::exception_ptr firstError;
    const auto recordError = [&](std::exception_ptr error) {
        std::lock_guard guard(errorLock);
        if (!firstError) firstError = std::move(error);
    };

    tolvane::ThrowingChannel<SegmentationChunk> chunks;
    const auto sender = chunks.sender();
    std::optional<std::pair<SegmentationOutput, double>> segmentation;
    std::optional<std::pair<std::vector<TimedEmbedding>, double>> embeddings;
    {
        tolvane::Task<> segmentationWorker([&, token = runStop.get_token()] {
            try {
                OfflineSegmentationProcessor processor;
                const auto started = Clock::now();
                auto output = processor.process(
                    *audioSource, *models.segmentationModel, config_,
                    [&](const SegmentationChunk& chunk) {
                        if (progressCallback) progressCallback(chunk.chunkIndex + 1, estimatedChunks);
                        if (!sender.send(chunk) || sender.isTerminated()) return SegmentationChunkContinuation::stop;
                        return SegmentationChunkContinuation::proceed;
                    },
                    token);
                sender.finish();
                segmentation.emplace(std::move(output), secondsSince(started));
            } catch (...) {
                recordError(std::current_exception());
                runStop.request_stop();
                sender.fail(std::current_exception());
            }
        });
        tolvane::Task<> embeddingWorker([&, token = runStop.get_token()] {
            try {
                OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                                    PLDATransform(models.pldaRhoModel, models.pldaPsi), config_);
                const auto started = Clock::now();
                ChannelSegmentationStream stream(chunks);
                auto list = extractor.extractEmbeddings(*audioSource, stream, token);
                embeddings.emplace(std::move(list), secondsSince(started));
            } catch (...) {
                recordError(std::current_exception());
                runStop.request_stop();
                // Wakes the segmentation worker's handler: the reader is gone.
                sender.fail(std::current_exception());
            }
        });
        segmentationWorker.wait();
        embeddingWorker.wait();
    }
    if (firstError) std::rethrow_exception(firstError);
    if (!segmentation || !embeddings) {
        throw OfflineDiarizationError::processingFailed("Offline preparation workers ended without complete results");
    }
    logger_.debug("Segmentation completed in " + numberText(segmentation->second) + "s (async)");
    logger_.debug("Embedding extraction produced " + numberText(embeddings->first.size()) + " vectors in " +
                  numberText(embeddings->second) + "s (async)");

    PreparedDiarization prepared;
    prepared.audioSource = std::move(audioSource);
    prepared.segmentation = std::move(segmentation->first);
    prepared.timedEmbeddings = std::move(embeddings->first);
    prepared.audioLoadingSeconds = audioLoadingSeconds;
    prepared.segmentationSeconds = segmentation->second;
    prepared.embeddingExtractionSeconds = embeddings->second;
    prepared.prepareWallSeconds = secondsSince(start);
    return prepared;
}

// MARK: clustering

DiarizationResult OfflineDiarizerManager::cluster(const PreparedDiarization& prepared) {
    if (!models_) throw OfflineDiarizationError::modelNotLoaded(modelSetName);
    const auto start = Clock::now();
    const OfflineDiarizerModels& models = *models_;
    const PLDATransform plda(models.pldaRhoModel, models.pldaPsi);
    const auto& timed = prepared.timedEmbeddings;
    if (timed.empty()) throw OfflineDiarizationError::noSpeechDetected();

    Matrix features;
    Matrix rho;
    for (const auto& entry : timed) {
        features.emplace_back(entry.embedding256.begin(), entry.embedding256.end());
        rho.push_back(entry.rho128);
    }
    const auto clusteringStart = Clock::now();
    const auto training = selectTrainingEmbeddings(timed);
    Matrix trainingFeatures;
    Matrix trainingRho;
    for (const auto i : training) {
        trainingFeatures.push_back(features[i]);
        trainingRho.push_back(rho[i]);
    }
    logger_.debug("Clustering will use " + numberText(training.size()) + "/" + numberText(timed.size()) +
                  " embeddings (NaN filtered)");

    std::vector<int> initialClusters;
    if (trainingFeatures.size() >= 2) {
        const AHCClustering ahc(AppLogger("OfflineAHC"), *diarizationSignposter());
        initialClusters = ahc.cluster(trainingFeatures, config_.clustering.threshold);
    } else {
        initialClusters = {0};
    }

    std::optional<SpeakerCountConstraints> constraints;
    const auto& clustering = config_.clustering;
    if (clustering.numSpeakers || clustering.minSpeakers || clustering.maxSpeakers) {
        constraints = SpeakerCountConstraints::resolve(static_cast<int>(trainingFeatures.size()), clustering.numSpeakers,
                                                       clustering.minSpeakers, clustering.maxSpeakers);
    }
    VBxClustering vbx{config_, plda, AppLogger("OfflineVBx"), diarizationSignposter()};
    const VBxOutput refined = vbx.refine(trainingRho, initialClusters);
    const VBxOutput output = VBxClustering::applyConstraints(refined, trainingFeatures, constraints);

    auto centroids = computeCentroids(trainingFeatures, output, initialClusters);
    if (centroids.empty()) centroids = computeFallbackCentroids(features);

    std::vector<int> assignments;
    if (clustering.constrainedAssignment && !output.wasAdjusted && centroids.size() >= 2) {
        std::vector<int> chunkIndices;
        for (const auto& entry : timed) chunkIndices.push_back(entry.chunkIndex);
        assignments = ConstrainedClusterAssignment::assign(centroidScores(features, centroids), chunkIndices);
    } else {
        assignments = assignEmbeddings(features, centroids);
    }
    const auto chunkAssignments =
        buildChunkAssignments(prepared.segmentation, timed, assignments, static_cast<int>(centroids.size()));
    const double clusteringSeconds = secondsSince(clusteringStart);
    if (!assignments.empty()) {
        std::map<int, int> histogram;
        for (const int a : assignments) ++histogram[a];
        std::string text;
        for (const auto& [cluster, count] : histogram) text += (text.empty() ? "" : ", ") + numberText(cluster) + ": " + numberText(count);
        logger_.debug("Clustering completed in " + numberText(clusteringSeconds) + "s with " +
                      numberText(centroids.size()) + " centroids (assignment histogram: [" + text + "])");
    } else {
        logger_.debug("Clustering completed in " + numberText(clusteringSeconds) + "s with no assignments");
    }

    OfflineReconstruction::SpanEmbedder spanEmbedder;
    std::shared_ptr<OfflineEmbeddingExtractor> spanExtractor;
    if (config_.zeroVoteReembed.enabled && !centroids.empty() && prepared.audioSource) {
        spanExtractor = std::make_shared<OfflineEmbeddingExtractor>(models.fbankModel, models.embeddingModel, plda, config_);
        spanEmbedder = [spanExtractor, source = prepared.audioSource](double from, double to) -> std::optional<std::vector<float>> {
            try {
                return spanExtractor->embedSpan(*source, from, to);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        };
    }
    const OfflineReconstruction reconstruction(config_);
    auto segments = reconstruction.buildSegments(prepared.segmentation, chunkAssignments, centroids, spanEmbedder);
    auto database = reconstruction.buildSpeakerDatabase(segments);

    if (config_.exportSettings.embeddingsPath) exportEmbeddings(timed, assignments, *config_.exportSettings.embeddingsPath, logger_);
    std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
    if (config_.exposeChunkEmbeddings) chunkEmbeddings = buildPublicChunkEmbeddings(timed, assignments, logger_);

    const double wall = secondsSince(start);
    double postProcessing = prepared.prepareWallSeconds + wall - prepared.segmentationSeconds -
                            prepared.embeddingExtractionSeconds - clusteringSeconds;
    if (!(postProcessing >= 0)) postProcessing = 0;
    DiarizationResult result;
    result.segments = std::move(segments);
    result.speakerDatabase = std::move(database);
    result.chunkEmbeddings = std::move(chunkEmbeddings);
    result.timings = PipelineTimings(models.compilationDuration, prepared.audioLoadingSeconds, prepared.segmentationSeconds,
                                     prepared.embeddingExtractionSeconds, clusteringSeconds, postProcessing);
    return result;
}

std::vector<std::size_t> OfflineDiarizerManager::selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings) {
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < timedEmbeddings.size(); ++i) {
        const auto& values = timedEmbeddings[i].embedding256;
        if (std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); })) indices.push_back(i);
    }
    if (indices.empty()) {
        indices.resize(timedEmbeddings.size());
        std::iota(indices.begin(), indices.end(), 0);
    }
    return indices;
}

Matrix OfflineDiarizerManager::computeCentroids(const Matrix& trainingEmbeddings, const VBxOutput& vbxOutput,
                                                const std::vector<int>& initialClusters) {
    if (trainingEmbeddings.empty()) return {};
    if (vbxOutput.wasAdjusted && !vbxOutput.centroids.empty()) return vbxOutput.centroids;
    if (!vbxOutput.gamma.empty() && !vbxOutput.pi.empty()) {
        Matrix centroids;
        const std::size_t dimension = trainingEmbeddings.front().size();
        const std::size_t rows = std::min(trainingEmbeddings.size(), vbxOutput.gamma.size());
        for (std::size_t k = 0; k < vbxOutput.pi.size(); ++k) {
            if (!(vbxOutput.pi[k] > VBxOutput::activeClusterEpsilon)) continue;
            std::vector<double> centroid(dimension, 0.0);
            double weight = 0;
            for (std::size_t i = 0; i < rows; ++i) {
                const double g = k < vbxOutput.gamma[i].size() ? vbxOutput.gamma[i][k] : 0.0;
                if (!(g > 0)) continue;
                const auto& row = trainingEmbeddings[i];
                for (std::size_t d = 0; d < std::min(dimension, row.size()); ++d) centroid[d] += g * row[d];
                weight += g;
            }
            if (weight > 0) {
                for (auto& v : centroid) v /= weight;
            } else {
                std::fill(centroid.begin(), centroid.end(), 0.0);
            }
            centroids.push_back(std::move(centroid));
        }
        if (!centroids.empty()) return centroids;
    }
    return computeCentroidsFromClusters(trainingEmbeddings, initialClusters);
}

Matrix OfflineDiarizerManager::computeCentroidsFromClusters(const Matrix& embeddings, const std::vector<int>& clusters) {
    if (embeddings.empty() || embeddings.size() != clusters.size()) return {};
    std::map<int, std::pair<std::vector<double>, int>> sums;
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        auto& [sum, count] = sums[clusters[i]];
        if (sum.empty()) sum.assign(embeddings[i].size(), 0.0);
        for (std::size_t d = 0; d < std::min(sum.size(), embeddings[i].size()); ++d) sum[d] += embeddings[i][d];
        ++count;
    }
    Matrix centroids;
    for (auto& [label, entry] : sums) {
        for (auto& v : entry.first) v /= entry.second;
        centroids.push_back(std::move(entry.first));
    }
    return centroids;
}

Matrix OfflineDiarizerManager::computeFallbackCentroids(const Matrix& embeddings) {
    if (embeddings.empty()) return {};
    std::vector<double> mean(embeddings.front().size(), 0.0);
    for (const auto& row : embeddings) {
        for (std::size_t d = 0; d < std::min(mean.size(), row.size()); ++d) mean[d] += row[d];
    }
    for (auto& v : mean) v /= static_cast<double>(embeddings.size());
    return {mean};
}

Matrix OfflineDiarizerManager::centroidScores(const Matrix& embeddingFeatures, const Matrix& centroids) {
    Matrix units;
    for (const auto& c : centroids) units.push_back(unitLength(c));
    Matrix scores;
    for (const auto& e : embeddingFeatures) {
        const auto unit = unitLength(e);
        std::vector<double> row;
        for (const auto& c : units) {
            row.push_back(!unit.empty() && unit.size() == c.size() ? std::inner_product(unit.begin(), unit.end(), c.begin(), 0.0)
                                                                 : 0.0);
        }
        scores.push_back(std::move(row));
    }
    return scores;
}

std::vector<int> OfflineDiarizerManager::assignEmbeddings(const Matrix& embeddingFeatures, const Matrix& centroids) {
    if (embeddingFeatures.empty()) return {};
    if (centroids.empty()) return std::vector<int>(embeddingFeatures.size(), 0);
    std::vector<int> assignments;
    for (const auto& row : centroidScores(embeddingFeatures, centroids)) {
        int best = 0;
        double bestScore = -std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < row.size(); ++k) {
            if (row[k] > bestScore) {
                bestScore = row[k];
                best = static_cast<int>(k);
            }
        }
        assignments.push_back(best);
    }
    return assignments;
}

std::vector<std::vector<int>> OfflineDiarizerManager::buildChunkAssignments(const SegmentationOutput& segmentation,
                                                                            const std::vector<TimedEmbedding>& timedEmbeddings,
                                                                            const std::vector<int>& assignments,
                                                                            int clusterCount) {
    std::vector<std::vector<int>> matrix(static_cast<std::size_t>(std::max(segmentation.numChunks, 0)),
                                         std::vector<int>(static_cast<std::size_t>(std::max(segmentation.numSpeakers, 0)), -2));
    for (std::size_t i = 0; i < timedEmbeddings.size() && i < assignments.size(); ++i) {
        const auto& entry = timedEmbeddings[i];
        const int cluster = assignments[i];
        if (entry.chunkIndex < 0 || static_cast<std::size_t>(entry.chunkIndex) >= matrix.size()) continue;
        auto& row = matrix[static_cast<std::size_t>(entry.chunkIndex)];
        if (entry.speakerIndex < 0 || static_cast<std::size_t>(entry.speakerIndex) >= row.size()) continue;
        if (cluster < 0 || cluster >= clusterCount) continue;
        row[static_cast<std::size_t>(entry.speakerIndex)] = cluster;
    }
    return matrix;
}

// MARK: export

void OfflineDiarizerManager::exportEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                                              const std::vector<int>& assignments, const std::string& path,
                                              const AppLogger& logger) {
    nlohmann::json records = nlohmann::json::array();
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const auto& entry = embeddings[i];
        nlohmann::json vector256 = nlohmann::json::array();
        for (const float v : entry.embedding256) vector256.push_back(tolvane::jsonNumber(v));
        records.push_back({{"chunkIndex", entry.chunkIndex},
                           {"speakerIndex", entry.speakerIndex},
                           {"startFrame", entry.startFrame},
                           {"endFrame", entry.endFrame},
                           {"startTime", entry.startTime},
                           {"endTime", entry.endTime},
                           {"embedding256", std::move(vector256)},
                           {"rho128", entry.rho128},
                           {"cluster", i < assignments.size() ? assignments[i] : -1}});
    }
    const std::string text = tolvane::JSONEncoder(tolvane::JSONEncoder::Options{}).encode(records);
    platform::replaceItem(fs::absolute(fs::path(path)), std::string_view(text));
    logger.info("Exported " + numberText(embeddings.size()) + " embeddings to " + path);
}

std::vector<ChunkEmbedding> OfflineDiarizerManager::buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings,
                                                                               const std::vector<int>& assignments,
                                                                               const AppLogger& logger) {
    if (timedEmbeddings.size() != assignments.size()) {
        logger.warning("buildPublicChunkEmbeddings: timedEmbeddings.count (" + numberText(timedEmbeddings.size()) +
                       ") != assignments.count (" + numberText(assignments.size()) + "); chunkEmbeddings will be empty");
        return {};
    }
    std::vector<ChunkEmbedding> result;
    for (std::size_t i = 0; i < timedEmbeddings.size(); ++i) {
        const auto& entry = timedEmbeddings[i];
        ChunkEmbedding chunk;
        chunk.speakerId = "S" + numberText(assignments[i] + 1);
        chunk.chunkIndex = entry.chunkIndex;
        chunk.speakerIndex = entry.speakerIndex;
        chunk.startTimeSeconds = entry.startTime;
        chunk.endTimeSeconds = entry.endTime;
        chunk.embedding256 = entry.embedding256;
        chunk.rho128 = entry.rho128;
        result.push_back(std::move(chunk));
    }
    return result;
}

}  // namespace sonarith
