#pragma once
// The SenseVoice model set: a preprocessor ("waveform" [1, N] at 16-bit scale
// to "features" [1, T, 560]), an encoder of the chosen precision ("speech",
// "speech_lengths", "language", "textnorm" in, "ctc_logits" out) and the
// token vocabulary. They live in <models folder>/sensevoice-small and come
// from the model hub, one precision's encoder at a time.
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
#include "speech/sensevoice/SenseVoiceConfig.hpp"

namespace platform {
class MLModel;
}

namespace sonarith {

struct SenseVoiceModels {
    std::shared_ptr<platform::MLModel> preprocessor;
    std::shared_ptr<platform::MLModel> encoder;
    TokenVocabulary vocabulary;

    // Category "SenseVoiceModels".
    [[nodiscard]] static const AppLogger& logger();

    // Makes sure the precision's files are in the cache and loads them, with
    // the hub's recovery. The hub's errors pass unchanged.
    [[nodiscard]] static SenseVoiceModels downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                                          const DownloadProgressHandler& progressHandler = {},
                                                          std::stop_token stop = {});
    // Loads the set from a repository folder: the preprocessor on the CPU, the
    // encoder on the CPU and Neural Engine (fp32: on all units), then the
    // vocabulary.
    [[nodiscard]] static SenseVoiceModels load(const std::filesystem::path& from,
                                               SenseVoiceEncoderPrecision precision);
    // Makes sure the precision's files are in the cache and returns the
    // repository folder. Without `force` a folder where they are complete is
    // taken as it is; with it the folder is removed first (a failure to
    // remove is ignored).
    static std::filesystem::path download(SenseVoiceEncoderPrecision precision, bool force = false,
                                          const DownloadProgressHandler& progressHandler = {},
                                          std::stop_token stop = {});
    // Whether every required file of the precision is present and complete.
    [[nodiscard]] static bool modelsExist(const std::filesystem::path& at, SenseVoiceEncoderPrecision precision);

    // The compiled bundle names of both models plus "vocab.json".
    [[nodiscard]] static std::set<std::string> requiredFiles(SenseVoiceEncoderPrecision precision);
    // "<name>.mlmodelc", else "<name>.mlpackage" compiled first; neither
    // throws ASRError::processingFailed("SenseVoice model not found: <name>").
    [[nodiscard]] static std::shared_ptr<platform::MLModel> loadModel(std::string_view name,
                                                                      const std::filesystem::path& from,
                                                                      platform::MLComputeUnits computeUnits);
    // "<folder>/vocab.json"; a read error passes unchanged, any other
    // content than the two vocabulary forms throws
    // ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)").
    [[nodiscard]] static TokenVocabulary loadVocabulary(const std::filesystem::path& from);
    // Where the precision's encoder runs.
    [[nodiscard]] static platform::MLComputeUnits encoderComputeUnits(SenseVoiceEncoderPrecision precision);
    // <models folder>/sensevoice-small.
    [[nodiscard]] static std::filesystem::path repositoryDirectory();
};

}  // namespace sonarith
