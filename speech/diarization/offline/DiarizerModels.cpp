#include "speech/diarization/offline/DiarizerModels.hpp"

#include "base/Elapsed.hpp"

#include "platform/ml/MLModel.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/hub/DownloadConfig.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/ModelNames.hpp"
#include "speech/hub/Repo.hpp"
#include "speech/ml/DiarizerError.hpp"

#include <chrono>
#include <cstdlib>
#include <vector>

namespace sonarith {

namespace fs = std::filesystem;

namespace {

const AppLogger& diarizerModelsLogger() {
    static const AppLogger instance("DiarizerModels");
    return instance;
}

using tolvane::secondsSince;

}  // namespace

const std::set<std::string>& DiarizerModels::requiredModelNames() { return ModelNames::Diarizer::requiredModels(); }

fs::path DiarizerModels::defaultModelsDirectory() { return sonarith::defaultModelsDirectory(Repo::diarizer); }

platform::MLModelConfiguration DiarizerModels::defaultConfiguration() {
    platform::MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits = std::getenv("CI") != nullptr ? platform::MLComputeUnits::cpuAndNeuralEngine
                                                              : platform::MLComputeUnits::all;
    return configuration;
}

DiarizerModels::HubLoader DiarizerModels::modelHubLoader() {
    return [](const fs::path& modelsRoot, platform::MLComputeUnits computeUnits,
              const DownloadProgressHandler& progressHandler, std::stop_token stop) {
        const auto& names = requiredModelNames();
        return ModelHub::loadModels(Repo::diarizer, std::vector<std::string>(names.begin(), names.end()), modelsRoot,
                                    computeUnits, std::nullopt, DownloadConfig::defaultConfig(), progressHandler,
                                    std::move(stop));
    };
}

DiarizerModels DiarizerModels::download(const DownloadRequest& request) {
    diarizerModelsLogger().info("Checking for diarizer models...");
    const auto start = std::chrono::steady_clock::now();
    const fs::path target = request.to.value_or(defaultModelsDirectory());
    const platform::MLModelConfiguration configuration = request.configuration.value_or(defaultConfiguration());
    const HubLoader& loader = request.hubLoader ? request.hubLoader : modelHubLoader();
    // The hub keeps the repository in its own folder under the models root.
    const auto models = loader(target.parent_path(), configuration.computeUnits, request.progressHandler, request.stop);

    const auto segmentation = models.find(std::string(ModelNames::Diarizer::segmentationFile));
    const auto embedding = models.find(std::string(ModelNames::Diarizer::embeddingFile));
    if (segmentation == models.end() || embedding == models.end() || !segmentation->second || !embedding->second) {
        throw DiarizerError(DiarizerError::Case::modelDownloadFailed);
    }
    return DiarizerModels{segmentation->second, embedding->second, secondsSince(start)};
}

DiarizerModels DiarizerModels::load(const std::optional<fs::path>& from, DownloadRequest request) {
    request.to = from.value_or(defaultModelsDirectory());
    return download(request);
}

DiarizerModels DiarizerModels::load(const fs::path& localSegmentationModel, const fs::path& localEmbeddingModel,
                                    const std::optional<platform::MLModelConfiguration>& configuration) {
    diarizerModelsLogger().info("Loading predownloaded models");
    const platform::MLModelConfiguration chosen = configuration.value_or(defaultConfiguration());
    const auto start = std::chrono::steady_clock::now();
    auto segmentation = platform::MLModel::load(localSegmentationModel, chosen);
    auto embedding = platform::MLModel::load(localEmbeddingModel, chosen);
    return DiarizerModels{std::move(segmentation), std::move(embedding), secondsSince(start)};
}

}  // namespace sonarith
