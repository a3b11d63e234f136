#include "speech/diarization/CampPlusModels.hpp"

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
    if (!model) throw ASRError::processingFailed("CAM++ model not found: " + std::string(name));
    return model;
}

}  // namespace

const AppLogger& CampPlusModels::logger() {
    static const AppLogger instance("CampPlusModels");
    return instance;
}

CampPlusModels CampPlusModels::downloadAndLoad(const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    return load(download(false, progressHandler, std::move(stop)));
}

fs::path CampPlusModels::download(bool force, const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    const fs::path folder = defaultModelsDirectory(Repo::campPlus);
    if (force) {
        try {
            platform::removeRecursively(folder);
        } catch (const std::exception&) {
            // A folder that cannot go is downloaded over.
        }
    } else if (modelsExist(folder)) {
        logger().info("CAM++ models already present at: " + folder.string());
        return folder;
    }
    logger().info("Downloading CAM++ models from HuggingFace...");
    ModelHub::download(Repo::campPlus, defaultModelsDirectory(), std::nullopt, {}, DownloadConfig::defaultConfig(),
                       progressHandler, nullptr, std::move(stop));
    return folder;
}

CampPlusModels CampPlusModels::load(const fs::path& from) {
    CampPlusModels models;
    models.preprocessor = loadNamed(from, ModelNames::CampPlus::preprocessor, platform::MLComputeUnits::cpuOnly);
    models.model = loadNamed(from, ModelNames::CampPlus::model, platform::MLComputeUnits::cpuAndGPU);
    logger().info("Loaded CAM++ speaker-embedding models");
    return models;
}

bool CampPlusModels::modelsExist(const fs::path& at) {
    return fs::exists(at / ModelNames::CampPlus::preprocessorFile) && fs::exists(at / ModelNames::CampPlus::modelFile);
}

}  // namespace sonarith
