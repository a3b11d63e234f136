#pragma once
// The Parakeet family's record: the TDT builds v3 and v2 (downloaded into
// the version's folder of the speech-model folder) and Vimbrel (the pinned
// model of a `VimbrelModelStore`) run on `ParakeetTDTRecognizer`; the Unified
// build runs on a `ParakeetUnifiedEngine` adapter, which streams live
// dictation by itself. Vimbrel and Unified are in a build only when their
// options are given.

#include "core/stt/engines/ParakeetTDTRecognizer.hpp"
#include "core/stt/engines/SpeechEngineFamily.hpp"

#include "speech/asr/AsrModelVersion.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>

namespace tolvane::ParakeetEngineFamily {

// Downloads the TDT model set of a version when missing, reporting progress texts.
using ModelDownloader =
    std::function<void(sonarith::AsrModelVersion version, const STTStatusCallback& onProgress, std::stop_token stop)>;

struct Options {
    // None: download into and load from the version's folder.
    ParakeetTDTRecognizer::ModelLoader modelLoader{};
    // None: `downloadModel`.
    ModelDownloader modelDownloader{};
    // Makes the Unified engine; none, or a null answer: not in this build.
    std::function<std::shared_ptr<ParakeetUnifiedEngine>()> makeUnifiedEngine{};
    // Downloads the Unified model, reporting progress texts; none: not in this build.
    std::function<void(const STTStatusCallback& onProgress, std::stop_token stop)> downloadUnifiedModel{};
    // The pinned Vimbrel model; none: not in this build.
    std::shared_ptr<VimbrelModelStore> vimbrelModelStore{};
};

[[nodiscard]] SpeechEngineFamily record(Options options = {});

// The version's folder in the speech-model folder.
[[nodiscard]] std::filesystem::path modelDirectory(sonarith::AsrModelVersion version);
// Whether the version's models are in its folder.
[[nodiscard]] bool isModelCached(sonarith::AsrModelVersion version);
// Downloads the version's models when missing, with progress texts.
void downloadModel(sonarith::AsrModelVersion version, const STTStatusCallback& onProgress, std::stop_token stop);
// Removes the version's folder and sends one "model_operation"; true when it
// was there and is gone.
bool deleteModel(sonarith::AsrModelVersion version);

}  // namespace tolvane::ParakeetEngineFamily
