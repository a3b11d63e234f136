#pragma once
// The Canary 1B v2 model set: preprocessor, encoder and decoder of one weight
// precision, projection and vocabulary, downloaded from the model hub into
// "<models folder>/canary-1b-v2" and loaded by base name (a compiled
// ".mlmodelc", else a ".mlpackage" compiled first).

#include <filesystem>
#include <memory>
#include <stop_token>

#include "platform/ml/MLModelConfiguration.hpp"
#include "speech/hub/DownloadProgress.hpp"
#include "speech/hub/ModelPrecisions.hpp"

namespace platform {
class MLModel;
}

namespace sonarith {

class AppLogger;
class Tokenizer;

struct CanaryModels {
    std::shared_ptr<platform::MLModel> preprocessor;
    std::shared_ptr<platform::MLModel> encoder;
    std::shared_ptr<platform::MLModel> decoder;
    std::shared_ptr<platform::MLModel> projection;
    std::shared_ptr<const Tokenizer> tokenizer;

    // Category "CanaryModels".
    [[nodiscard]] static const AppLogger& logger();

    // Compute units recorded on each model's configuration: CPU only for the
    // preprocessor and for the int8 encoder and decoder, CPU and Neural
    // Engine otherwise.
    [[nodiscard]] static platform::MLComputeUnits preprocessorComputeUnits() { return platform::MLComputeUnits::cpuOnly; }
    [[nodiscard]] static platform::MLComputeUnits encoderDecoderComputeUnits(CanaryPrecision precision);
    [[nodiscard]] static platform::MLComputeUnits projectionComputeUnits() {
        return platform::MLComputeUnits::cpuAndNeuralEngine;
    }

    // Whether every required file of the precision is in the folder, the
    // models as compiled bundles.
    [[nodiscard]] static bool modelsExist(const std::filesystem::path& at, CanaryPrecision precision);

    // Makes sure the precision's models are in the Canary folder and returns
    // it: without `force` a complete folder is taken as it is; with it the
    // folder is removed first (a failure to remove it is ignored). The hub's
    // errors pass unchanged.
    static std::filesystem::path download(CanaryPrecision precision, bool force,
                                          const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});

    // Loads the preprocessor, encoder, decoder and projection, then the
    // vocabulary. A model in neither form throws ASRError::processingFailed
    // ("Canary model not found: <name>"); compile, load and vocabulary
    // errors pass unchanged.
    [[nodiscard]] static CanaryModels load(const std::filesystem::path& from, CanaryPrecision precision);

    // `download` without force, then `load`.
    [[nodiscard]] static CanaryModels downloadAndLoad(CanaryPrecision precision,
                                                      const DownloadProgressHandler& progressHandler = {},
                                                      std::stop_token stop = {});
};

}  // namespace sonarith
