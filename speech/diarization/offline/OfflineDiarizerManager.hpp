#pragma once
// The whole-file diarizer: prepares (or is given) the offline model set, runs
// segmentation and embedding extraction as two concurrent workers joined by a
// stream of windows, then clusters the embeddings (agglomerative warm start,
// VBx, speaker-count limits, centroids, assignment) and rebuilds timed
// speaker turns.
//
//     OfflineDiarizerManager manager(config);
//     manager.initialize(OfflineDiarizerModels::load());
//     DiarizationResult result = manager.process(recording);
//
// Not thread-safe: one operation at a time per manager. Every operation
// blocks its thread; `stop` ends a run with tolvane::CancellationError.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/ml/MLModelConfiguration.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/diarization/common/DiarizationResult.hpp"
#include "speech/diarization/offline/OfflineDiarizationRecords.hpp"
#include "speech/diarization/offline/OfflineDiarizerConfig.hpp"
#include "speech/diarization/offline/OfflineDiarizerModels.hpp"

namespace sonarith {

class AudioSampleSource;
struct VBxOutput;

class OfflineDiarizerManager {
public:
    // (windows done, estimated window total); called on the segmentation
    // worker's thread, once per window, in order.
    using ProgressCallback = std::function<void(int, int)>;

    explicit OfflineDiarizerManager(OfflineDiarizerConfig config);

    // Installs a loaded set (replacing an earlier one); no warm-up.
    void initialize(OfflineDiarizerModels models);
    [[nodiscard]] bool hasModels() const { return models_.has_value(); }

    // Makes sure a set is installed: loads it from <directory or the default
    // models folder>/speaker-diarization, warms it up, and after a first
    // failure that a fresh download can cure (not offline, not cancelled,
    // not a transient network error) purges the folder and loads once more.
    // Other first failures and the second failure are thrown; the folder is
    // kept then. `forceRedownload` purges first and loads even when a set is
    // installed.
    void prepareModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                       const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
                       bool forceRedownload = false, std::stop_token stop = {});

    // Removes <base>/speaker-diarization when it exists (never following
    // symbolic links); a removal failure is thrown.
    static void purgeDiarizerRepo(const std::filesystem::path& base);

    // Converts the file into a temporary disk-backed source (removed on every
    // exit), then `prepare` and `cluster`.
    [[nodiscard]] DiarizationResult process(const std::filesystem::path& url,
                                            const ProgressCallback& progressCallback = {}, std::stop_token stop = {});
    [[nodiscard]] DiarizationResult process(std::vector<float> audio, const ProgressCallback& progressCallback = {},
                                            std::stop_token stop = {});
    [[nodiscard]] DiarizationResult process(std::shared_ptr<AudioSampleSource> audioSource,
                                            double audioLoadingSeconds, const ProgressCallback& progressCallback = {},
                                            std::stop_token stop = {});

    // Validates the configuration (before any model or audio work), prepares
    // the models when none are installed, and runs both workers. The first
    // worker error stops the other and is thrown.
    [[nodiscard]] PreparedDiarization prepare(std::vector<float> audio, const ProgressCallback& progressCallback = {},
                                              std::stop_token stop = {});
    [[nodiscard]] PreparedDiarization prepare(std::shared_ptr<AudioSampleSource> audioSource,
                                              double audioLoadingSeconds, const ProgressCallback& progressCallback = {},
                                              std::stop_token stop = {});

    // Speaker turns from a prepared record; the same record gives the same
    // segments every time.
    [[nodiscard]] DiarizationResult cluster(const PreparedDiarization& prepared);

    // One entry per timed embedding: "S<cluster + 1>" and its fields. A count
    // mismatch logs a warning and gives an empty list.
    [[nodiscard]] static std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(
        const std::vector<TimedEmbedding>& timedEmbeddings, const std::vector<int>& assignments,
        const AppLogger& logger);

    // Pure steps of `cluster`.
    [[nodiscard]] static std::vector<std::size_t> selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings);
    [[nodiscard]] static std::vector<std::vector<double>> computeCentroids(
        const std::vector<std::vector<double>>& trainingEmbeddings, const VBxOutput& vbxOutput,
        const std::vector<int>& initialClusters);
    [[nodiscard]] static std::vector<std::vector<double>> computeCentroidsFromClusters(
        const std::vector<std::vector<double>>& embeddings, const std::vector<int>& clusters);
    [[nodiscard]] static std::vector<std::vector<double>> computeFallbackCentroids(
        const std::vector<std::vector<double>>& embeddings);
    [[nodiscard]] static std::vector<std::vector<double>> centroidScores(
        const std::vector<std::vector<double>>& embeddingFeatures, const std::vector<std::vector<double>>& centroids);
    [[nodiscard]] static std::vector<int> assignEmbeddings(const std::vector<std::vector<double>>& embeddingFeatures,
                                                           const std::vector<std::vector<double>>& centroids);
    [[nodiscard]] static std::vector<std::vector<int>> buildChunkAssignments(
        const SegmentationOutput& segmentation, const std::vector<TimedEmbedding>& timedEmbeddings,
        const std::vector<int>& assignments, int clusterCount);

    // Writes every timed embedding with its cluster (-1 past the end of
    // `assignments`) as one compact JSON array to `path` (relative to the
    // current folder), replacing a file there. Encoding errors (a NaN or an
    // infinity) and write errors are thrown unchanged.
    static void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings, const std::vector<int>& assignments,
                                 const std::string& path, const AppLogger& logger);

    [[nodiscard]] const AppLogger& logger() const { return logger_; }

private:
    void prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const;
    void prewarmSegmentationModel(const platform::MLModel& segmentationModel) const;
    void prewarmEmbeddingStack(const OfflineDiarizerModels& models) const;

    AppLogger logger_;
    OfflineDiarizerConfig config_;
    std::optional<OfflineDiarizerModels> models_;
};

}  // namespace sonarith
