#include "speech/vad/FsmnVadModels.hpp"

#include "platform/ml/MLModel.hpp"
#include "speech/hub/ModelNames.hpp"
#include "speech/hub/NamedModelFolder.hpp"
#include "speech/hub/Repo.hpp"

namespace sonarith {

namespace fs = std::filesystem;

const AppLogger& FsmnVadModels::logger() {
    static const AppLogger instance("FsmnVadModels");
    return instance;
}

FsmnVadModels FsmnVadModels::downloadAndLoad(const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    return load(download(false, progressHandler, std::move(stop)));
}

fs::path FsmnVadModels::download(bool force, const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    return ensureRepoFolder(Repo::fsmnVad, "FSMN-VAD", logger(), force, &modelsExist, progressHandler, std::move(stop));
}

FsmnVadModels FsmnVadModels::load(const fs::path& from) {
    FsmnVadModels models;
    models.preprocessor =
        requireModelByName(from, ModelNames::FsmnVad::preprocessor, platform::MLComputeUnits::cpuOnly, "FSMN-VAD");
    models.scorer =
        requireModelByName(from, ModelNames::FsmnVad::scorer, platform::MLComputeUnits::cpuAndNeuralEngine, "FSMN-VAD");
    logger().info("Loaded FSMN-VAD models");
    return models;
}

bool FsmnVadModels::modelsExist(const fs::path& at) {
    return fs::exists(at / ModelNames::FsmnVad::preprocessorFile) && fs::exists(at / ModelNames::FsmnVad::scorerFile);
}

}  // namespace sonarith
