#include "speech/diarization/campplus/CampPlusModels.hpp"

#include "platform/ml/MLModel.hpp"
#include "speech/hub/ModelNames.hpp"
#include "speech/hub/NamedModelFolder.hpp"
#include "speech/hub/Repo.hpp"

namespace sonarith {

namespace fs = std::filesystem;

const AppLogger& CampPlusModels::logger() {
    static const AppLogger instance("CampPlusModels");
    return instance;
}

CampPlusModels CampPlusModels::downloadAndLoad(const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    return load(download(false, progressHandler, std::move(stop)));
}

fs::path CampPlusModels::download(bool force, const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    return ensureRepoFolder(Repo::campPlus, "CAM++", logger(), force, &modelsExist, progressHandler, std::move(stop));
}

CampPlusModels CampPlusModels::load(const fs::path& from) {
    CampPlusModels models;
    models.preprocessor =
        requireModelByName(from, ModelNames::CampPlus::preprocessor, platform::MLComputeUnits::cpuOnly, "CAM++");
    models.model = requireModelByName(from, ModelNames::CampPlus::model, platform::MLComputeUnits::cpuAndGPU, "CAM++");
    logger().info("Loaded CAM++ speaker-embedding models");
    return models;
}

bool CampPlusModels::modelsExist(const fs::path& at) {
    return fs::exists(at / ModelNames::CampPlus::preprocessorFile) && fs::exists(at / ModelNames::CampPlus::modelFile);
}

}  // namespace sonarith
