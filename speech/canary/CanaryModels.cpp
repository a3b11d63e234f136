#include "speech/canary/CanaryModels.hpp"

#include <string>

#include "platform/ml/MLModel.hpp"
#include "speech/asr/Tokenizer.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/hub/ModelNames.hpp"
#include "speech/hub/NamedModelFolder.hpp"
#include "speech/hub/Repo.hpp"

namespace sonarith {

namespace fs = std::filesystem;
namespace names = ModelNames::Canary;

namespace {
constexpr std::string_view canaryFamily = "Canary";
}  // namespace

const AppLogger& CanaryModels::logger() {
    static const AppLogger instance("CanaryModels");
    return instance;
}

platform::MLComputeUnits CanaryModels::encoderDecoderComputeUnits(CanaryPrecision precision) {
    return precision == CanaryPrecision::int8 ? platform::MLComputeUnits::cpuOnly
                                              : platform::MLComputeUnits::cpuAndNeuralEngine;
}

bool CanaryModels::modelsExist(const fs::path& at, CanaryPrecision precision) {
    std::error_code ignored;
    for (const auto& name : names::requiredModels(precision)) {
        if (!fs::exists(at / name, ignored)) return false;
    }
    return true;
}

fs::path CanaryModels::download(CanaryPrecision precision, bool force, const DownloadProgressHandler& progressHandler,
                                std::stop_token stop) {
    RepoFolderRequest request;
    request.repo = Repo::canary1bV2;
    request.family = canaryFamily;
    request.variant = std::string(rawValue(precision));
    request.present = [precision](const fs::path& folder) { return modelsExist(folder, precision); };
    request.force = force;
    request.logsSuccess = true;
    return ensureRepoFolder(request, logger(), progressHandler, std::move(stop));
}

CanaryModels CanaryModels::load(const fs::path& from, CanaryPrecision precision) {
    const auto units = encoderDecoderComputeUnits(precision);
    CanaryModels models;
    models.preprocessor = requireModelByName(from, names::preprocessor, preprocessorComputeUnits(), canaryFamily);
    models.encoder = requireModelByName(from, names::encoderName(precision), units, canaryFamily);
    models.decoder = requireModelByName(from, names::decoderName(precision), units, canaryFamily);
    models.projection = requireModelByName(from, names::projection, projectionComputeUnits(), canaryFamily);
    models.tokenizer = std::make_shared<const Tokenizer>(from / names::vocabularyFile);
    logger().info("Loaded Canary (encoder/decoder: " + std::string(rawValue(precision)) + ")");
    return models;
}

CanaryModels CanaryModels::downloadAndLoad(CanaryPrecision precision, const DownloadProgressHandler& progressHandler,
                                           std::stop_token stop) {
    return load(download(precision, false, progressHandler, std::move(stop)), precision);
}

}  // namespace sonarith
