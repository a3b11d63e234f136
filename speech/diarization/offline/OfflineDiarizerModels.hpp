#pragma once
// The loaded model set of whole-file diarization: segmentation, filter-bank
// front end, speaker embedding and PLDA projection models of the hub's
// `diarizer` repository (folder "speaker-diarization", variant "offline"),
// and psi, the PLDA variances read from "plda-parameters.json".
//
// Loading runs two hub loads: segmentation, embedding and PLDA models with
// the caller's compute units, then the filter bank always on the CPU. Each
// load carries the hub's recovery (one purge and fresh download for a broken
// cache; offline mode, cancellations, transient network errors and errors a
// download cannot cure keep the folder). Loaded models hold their weights in
// memory, so the second load's purge leaves the first group's models usable.

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "platform/ml/MLModelConfiguration.hpp"
#include "speech/hub/DownloadProgress.hpp"

namespace platform {
class MLModel;
}

namespace sonarith {

class AppLogger;

struct OfflineDiarizerModels {
    std::shared_ptr<platform::MLModel> segmentationModel;
    std::shared_ptr<platform::MLModel> fbankModel;
    std::shared_ptr<platform::MLModel> embeddingModel;
    std::shared_ptr<platform::MLModel> pldaRhoModel;
    std::vector<double> pldaPsi;
    double compilationDuration = 0;  // seconds from the start of `load`

    // Category "OfflineDiarizerModels".
    [[nodiscard]] static const AppLogger& logger();

    // The models root, without a repository folder.
    [[nodiscard]] static std::filesystem::path defaultModelsDirectory();

    // Downloads what is missing below <from>/speaker-diarization, loads the
    // four models and reads psi. Absent `from`: `defaultModelsDirectory()`;
    // absent configuration: all compute units. Throws the hub's and the
    // runtime's errors, OfflineDiarizationError::modelNotLoaded for a model
    // the load did not return, the errors of `loadPLDAPsi`, and
    // tolvane::CancellationError when stopped.
    [[nodiscard]] static OfflineDiarizerModels load(
        const std::optional<std::filesystem::path>& from = std::nullopt,
        const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
        const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});

    // psi from the first "plda-parameters.json" found directly in `directory`,
    // then in its "speaker-diarization", "speaker-diarization-coreml" and
    // "speaker-diarization-offline" folders. A missing file, a malformed one
    // and one without a complete value throw
    // OfflineDiarizationError::processingFailed; read errors and JSON syntax
    // errors pass unchanged.
    [[nodiscard]] static std::vector<double> loadPLDAPsi(const std::filesystem::path& directory);
};

}  // namespace sonarith
