#pragma once
// The two models of the chunked diarizer and how they are found: the pyannote
// segmentation model ("audio" [1, 1, 160000] -> "segments" [1, F, 7]) and the
// WeSpeaker embedding model ("waveform" [3, 160000] and "mask" [3, F] ->
// "embedding", 256 values per row). They live in "speaker-diarization" below
// the models folder and come from the model hub, which downloads what is
// missing and recovers a corrupt cache once by downloading it again.
//
// An immutable value; copies share the models. Every call blocks its thread.

#include "platform/ml/MLModelConfiguration.hpp"
#include "speech/hub/DownloadProgress.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

namespace platform {
class MLModel;
}

namespace sonarith {

// The hub step of `DiarizerModels`: given the models root (the parent of the
// repository folder) and the compute units, the loaded models by file name.
using DiarizerHubLoader = std::function<std::map<std::string, std::shared_ptr<platform::MLModel>>(
    const std::filesystem::path& modelsRoot, platform::MLComputeUnits computeUnits,
    const DownloadProgressHandler& progressHandler, std::stop_token stop)>;

struct DiarizerDownloadRequest {
    // The repository folder; absent: `DiarizerModels::defaultModelsDirectory()`.
    // Only its parent counts: the models always go to <parent>/speaker-diarization.
    std::optional<std::filesystem::path> to{};
    // Absent: `DiarizerModels::defaultConfiguration()`.
    std::optional<platform::MLModelConfiguration> configuration{};
    DownloadProgressHandler progressHandler{};  // may be called from any thread
    std::stop_token stop{};
    DiarizerHubLoader hubLoader{};  // absent: `DiarizerModels::modelHubLoader()`
};

struct DiarizerModels {
    std::shared_ptr<platform::MLModel> segmentationModel;
    std::shared_ptr<platform::MLModel> embeddingModel;
    double compilationDuration = 0;  // seconds from the start of the load, downloads included

    // {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}.
    [[nodiscard]] static const std::set<std::string>& requiredModelNames();
    // <models folder>/speaker-diarization (the path only).
    [[nodiscard]] static std::filesystem::path defaultModelsDirectory();
    // Compute units `all`, or `cpuAndNeuralEngine` when the environment holds
    // `CI` (with any value, the empty one included); low-precision GPU
    // accumulation allowed.
    [[nodiscard]] static platform::MLModelConfiguration defaultConfiguration();

    using HubLoader = DiarizerHubLoader;
    using DownloadRequest = DiarizerDownloadRequest;
    // `ModelHub::loadModels` for the diarizer repository.
    [[nodiscard]] static HubLoader modelHubLoader();

    // Downloads what is missing, then loads both models. The hub's errors
    // pass unchanged; a loaded map without either model throws
    // DiarizerError.modelDownloadFailed.
    [[nodiscard]] static DiarizerModels download(const DownloadRequest& request = {});
    // The same as `download` (the hub fetches only what is missing).
    [[nodiscard]] static DiarizerModels downloadIfNeeded(const DownloadRequest& request = {}) {
        return download(request);
    }
    // `download` with `from` as the repository folder.
    [[nodiscard]] static DiarizerModels load(const std::optional<std::filesystem::path>& from = std::nullopt,
                                             DownloadRequest request = {});
    // Loads two compiled models from local paths, the segmentation model
    // first; no hub, nothing deleted; the runtime's errors pass unchanged.
    [[nodiscard]] static DiarizerModels load(const std::filesystem::path& localSegmentationModel,
                                             const std::filesystem::path& localEmbeddingModel,
                                             const std::optional<platform::MLModelConfiguration>& configuration =
                                                 std::nullopt);
};

}  // namespace sonarith
