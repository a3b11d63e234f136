#pragma once
// The two models of the CAM++ speaker embedder: a front end that turns 16 kHz
// samples (at 16-bit scale, "waveform" [1, n]) into "features", and the
// network that turns those ("feats") into a 192-value "embedding". They live
// in <models folder>/campplus and come from the model hub.
//
// Everything here is static and touches only files and the hub.

#include <filesystem>
#include <memory>
#include <stop_token>

#include "speech/core/AppLogger.hpp"
#include "speech/hub/DownloadProgress.hpp"

namespace platform {
class MLModel;
}

namespace sonarith {

struct CampPlusModels {
    std::shared_ptr<platform::MLModel> preprocessor;
    std::shared_ptr<platform::MLModel> model;

    // Category "CampPlusModels".
    [[nodiscard]] static const AppLogger& logger();

    // Downloads (not forced), then loads.
    [[nodiscard]] static CampPlusModels downloadAndLoad(const DownloadProgressHandler& progressHandler = {},
                                                        std::stop_token stop = {});
    // Makes sure the repository is below the models folder and returns the
    // model folder. Without `force` a folder holding both compiled models is
    // taken as it is; with it the folder is removed first (a failure to
    // remove is ignored). The hub's errors pass unchanged.
    static std::filesystem::path download(bool force = false, const DownloadProgressHandler& progressHandler = {},
                                          std::stop_token stop = {});
    // Loads both models from a model folder (compiled form, else a package
    // compiled first). A model in neither form throws
    // ASRError::processingFailed("CAM++ model not found: <name>"); the
    // runtime's errors pass unchanged.
    [[nodiscard]] static CampPlusModels load(const std::filesystem::path& from);
    // Whether both compiled models exist in `at`.
    [[nodiscard]] static bool modelsExist(const std::filesystem::path& at);
};

}  // namespace sonarith
