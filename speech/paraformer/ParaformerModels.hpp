#pragma once
// The Paraformer model set: a preprocessor ("waveform" [1, N] at 16-bit scale
// to "features" [1, T, 560]), an encoder of the chosen precision, a model of
// one firing weight per encoder frame, a decoder of the chosen precision that
// scores every token slot in one pass, and the token vocabulary. They live in
// <models folder>/paraformer-large-zh and come from the model hub.
//
// Everything static here touches only files and the hub; the record itself
// never changes once built and may be shared between threads.

#include <filesystem>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/ml/MLModelConfiguration.hpp"
#include "speech/asr/TokenVocabulary.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/hub/DownloadProgress.hpp"
#include "speech/paraformer/ParaformerConfig.hpp"

namespace platform {
class MLModel;
}

namespace sonarith {

struct ParaformerModels {
    std::shared_ptr<platform::MLModel> preprocessor;
    std::shared_ptr<platform::MLModel> encoder;
    std::shared_ptr<platform::MLModel> cifAlphas;
    std::shared_ptr<platform::MLModel> decoder;
    TokenVocabulary vocabulary;

    // Category "ParaformerModels".
    [[nodiscard]] static const AppLogger& logger();

    // Makes sure the precision's files are in the cache and loads them, with
    // the hub's recovery (a load failure a fresh download can cure is tried
    // once more after one). The hub's errors pass unchanged.
    [[nodiscard]] static ParaformerModels downloadAndLoad(ParaformerPrecision precision,
                                                         const DownloadProgressHandler& progressHandler = {},
                                                         std::stop_token stop = {});
    // Loads the set from a repository folder: the preprocessor on the CPU,
    // the rest on the CPU and Neural Engine, then the vocabulary.
    [[nodiscard]] static ParaformerModels load(const std::filesystem::path& from, ParaformerPrecision precision);
    // Makes sure the repository is in the cache and returns its folder.
    // Without `force` a folder where the precision's files are complete is
    // taken as it is; with it the folder is removed first (a failure to
    // remove is ignored). The precision only decides what is checked.
    static std::filesystem::path download(ParaformerPrecision precision, bool force = false,
                                          const DownloadProgressHandler& progressHandler = {},
                                          std::stop_token stop = {});
    // Whether every required file of the precision is present and complete.
    [[nodiscard]] static bool modelsExist(const std::filesystem::path& at, ParaformerPrecision precision);

    // The compiled bundle names of the four models plus "vocab.json".
    [[nodiscard]] static std::set<std::string> requiredFiles(ParaformerPrecision precision);
    // "<name>.mlmodelc", else "<name>.mlpackage" compiled first; neither
    // throws ASRError::processingFailed("Paraformer model not found: <name>").
    [[nodiscard]] static std::shared_ptr<platform::MLModel> loadModel(std::string_view name,
                                                                      const std::filesystem::path& from,
                                                                      platform::MLComputeUnits computeUnits);
    // "<folder>/vocab.json"; a read error passes unchanged, any other
    // content than the two vocabulary forms throws
    // ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)").
    [[nodiscard]] static TokenVocabulary loadVocabulary(const std::filesystem::path& from);
    // <models folder>/paraformer-large-zh.
    [[nodiscard]] static std::filesystem::path repositoryDirectory();
};

}  // namespace sonarith
