#include "speech/vad/FsmnVadModels.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/hub/DownloadConfig.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/ModelNames.hpp"
#include "speech/hub/Repo.hpp"
#include "speech/ml/ModelFiles.hpp"

namespace sonarith {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<platform::MLModel> loadNamed(const fs::path& folder, std::string_view name,
                                             platform::MLComputeUnits computeUnits) {
    auto model = loadModelByName(folder, name, computeUnits);
    if (!model) throw ASRError::processingFailed("FSMN-VAD model not found: " + std::string(name));
    return model;
}

}  // namespace

const AppLogger& FsmnVadModels::logger() {
    static const AppLogger instance("FsmnVadModels");
    return instance;
}

FsmnVadModels FsmnVadModels::downloadAndLoad(const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    return load(download(false, progressHandler, std::move(stop)));
}

fs::path FsmnVadModels::download(bool force, const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    const fs::path folder = defaultModelsDirectory(Repo::fsmnVad);
    if (force) {
        try {
            platform::removeRecursively(folder);
        } catch (const std::exception&) {
            // A folder that cannot go is downloaded over.
        }
    } else if (modelsExist(folder)) {
        logger().info("FSMN-VAD models already present at: " + folder.string());
        return folder;
    }
    logger().info("Downloading FSMN-VAD models from HuggingFace...");
    ModelHub::download(Repo::fsmnVad, defaultModelsDirectory(), std::nullopt, {}, DownloadConfig::defaultConfig(),
                       progressHandler, nullptr, std::move(stop));
    return folder;
}

FsmnVadModels FsmnVadModels::load(const fs::path& from) {
    FsmnVadModels models;
    models.preprocessor = loadNamed(from, ModelNames::FsmnVad::preprocessor, platform::MLComputeUnits::cpuOnly);
    models.scorer = loadNamed(from, ModelNames::FsmnVad::scorer, platform::MLComputeUnits::cpuAndNeuralEngine);
    logger().info("Loaded FSMN-VAD models");
    return models;
}

bool FsmnVadModels::modelsExist(const fs::path& at) {
    return fs::exists(at / ModelNames::FsmnVad::preprocessorFile) && fs::exists(at / ModelNames::FsmnVad::scorerFile);
}

}  // namespace sonarith
