#pragma once
// The two models of the FSMN voice activity detector: a front end that turns
// 16 kHz samples (at 16-bit scale, "waveform" [1, n]) into 400 features per
// 10 ms frame ("features" [1, T, 400]), and a scorer that gives class scores
// per frame ("feats" [1, B, 400] in, "scores" [1, >= T, C] out; class 0 is
// silence). They live in <models folder>/fsmn-vad and come from the model hub.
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

struct FsmnVadModels {
    std::shared_ptr<platform::MLModel> preprocessor;
    std::shared_ptr<platform::MLModel> scorer;

    // Category "FsmnVadModels".
    [[nodiscard]] static const AppLogger& logger();

    // Downloads (not forced), then loads.
    [[nodiscard]] static FsmnVadModels downloadAndLoad(const DownloadProgressHandler& progressHandler = {},
                                                       std::stop_token stop = {});
    // Makes sure the repository is below the models folder and returns the
    // model folder. Without `force` a folder holding both compiled models is
    // taken as it is; with it the folder is removed first (a failure to
    // remove is ignored). The hub's errors pass unchanged.
    static std::filesystem::path download(bool force = false, const DownloadProgressHandler& progressHandler = {},
                                          std::stop_token stop = {});
    // Loads both models from a model folder (compiled form, else a package
    // compiled first). A model in neither form throws
    // ASRError::processingFailed("FSMN-VAD model not found: <name>"); the
    // runtime's errors pass unchanged.
    [[nodiscard]] static FsmnVadModels load(const std::filesystem::path& from);
    // Whether both compiled models exist in `at`.
    [[nodiscard]] static bool modelsExist(const std::filesystem::path& at);
};

}  // namespace sonarith
