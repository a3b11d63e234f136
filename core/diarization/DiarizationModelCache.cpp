// The fixed settings of the offline diarization service: its pipeline
// configuration and model identity, the model folder and its cache check,
// and the repair of a damaged PLDA parameter file.

#include "core/diarization/DiarizationService.hpp"

#include "base/Error.hpp"
#include "base/NumberText.hpp"
#include "core/foundation/AppPaths.hpp"
#include "platform/crypto/Crypto.hpp"
#include "platform/fs/FileSystem.hpp"
#include "speech/core/LenientBase64.hpp"
#include "speech/diarization/offline/OfflineDiarizationError.hpp"
#include "speech/hub/ModelCache.hpp"
#include "speech/hub/ModelNames.hpp"
#include "speech/hub/ModelRegistry.hpp"
#include "speech/hub/Repo.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace tolvane {

namespace fs = std::filesystem;
using sonarith::OfflineDiarizerConfig;
using sonarith::Repo;

namespace {

constexpr std::string_view pipelineVersion = "sonarith-0.17.7";

std::string settingText(bool value) { return value ? "true" : "false"; }
std::string settingText(double value) { return numberText(value); }
std::string settingText(int value) { return numberText(value); }

}  // namespace

OfflineDiarizerConfig DiarizationService::highAccuracyConfig() {
    OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
    config.segmentation.stepRatio = 0.1;
    config.embedding.minSegmentDurationSeconds = 0.0;
    config.zeroVoteReembed.enabled = true;
    config.zeroVoteReembed.minDurationSeconds = 0.4;
    return config;
}

SpeakerModelIdentity DiarizationService::defaultModelIdentity() { return modelIdentity(highAccuracyConfig()); }

std::string DiarizationService::modelIdentityText(const OfflineDiarizerConfig& config) {
    const std::pair<std::string_view, std::string> settings[] = {
        {"pipeline", std::string(pipelineVersion)},
        {"windowDuration", settingText(config.segmentation.windowDurationSeconds)},
        {"stepRatio", settingText(config.segmentation.stepRatio)},
        {"minSegmentDuration", settingText(config.embedding.minSegmentDurationSeconds)},
        {"excludeOverlap", settingText(config.embedding.excludeOverlap)},
        {"clusteringThreshold", settingText(config.clustering.threshold)},
        {"constrainedAssignment", settingText(config.clustering.constrainedAssignment)},
        {"warmStartFa", settingText(config.clustering.warmStartFa)},
        {"warmStartFb", settingText(config.clustering.warmStartFb)},
        {"zeroVoteReembed", settingText(config.zeroVoteReembed.enabled)},
        {"zeroVoteMinDuration", settingText(config.zeroVoteReembed.minDurationSeconds)},
        {"vbxMaxIterations", settingText(config.vbx.maxIterations)},
        {"vbxConvergenceTolerance", settingText(config.vbx.convergenceTolerance)},
    };
    std::string text;
    for (const auto& [key, value] : settings) {
        if (!text.empty()) text += ';';
        text.append(key).append("=").append(value);
    }
    return text;
}

SpeakerModelIdentity DiarizationService::modelIdentity(const OfflineDiarizerConfig& config) {
    const auto digest = platform::sha256(platform::bytesOf(modelIdentityText(config)));
    return SpeakerModelIdentity{
        .embeddingModelId = std::string(embeddingModelId),
        .aggregationProfileId = platform::hexString(platform::ByteView(digest.data(), 8)),
    };
}

fs::path DiarizationService::modelsRoot(const std::optional<fs::path>& directory) {
    return platform::standardizedPath(directory ? *directory : AppPaths::resolvedSonarithModelsDir(processEnvironment()));
}

fs::path DiarizationService::modelCacheDirectory(const std::optional<fs::path>& directory) {
    return modelsRoot(directory) / sonarith::folderName(Repo::diarizer);
}

bool DiarizationService::isModelCached(const std::optional<fs::path>& directory) {
    const fs::path folder = modelCacheDirectory(directory);
    if (!sonarith::ModelCache::isRevisionCurrent(folder, sonarith::revision(Repo::diarizer))) return false;
    std::error_code error;
    for (const auto& name : sonarith::ModelNames::OfflineDiarizer::requiredModels()) {
        if (!fs::exists(folder / name, error)) return false;
    }
    return true;
}

void DiarizationService::clearModelCache(const std::optional<fs::path>& directory) {
    try {
        platform::removeRecursively(modelCacheDirectory(directory));
    } catch (const std::exception&) {
        // A folder that cannot be removed stays; the next download repairs it.
    }
}

bool DiarizationService::validPLDAParameters(std::span<const std::uint8_t> bytes) {
    const auto document = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!document.is_object()) return false;
    const auto tensors = document.find("tensors");
    if (tensors == document.end() || !tensors->is_object()) return false;
    const auto psi = tensors->find("psi");
    if (psi == tensors->end() || !psi->is_object()) return false;
    const auto data = psi->find("data_base64");
    if (data == psi->end() || !data->is_string()) return false;
    const auto decoded = sonarith::lenientBase64Decoded(data->get_ref<const std::string&>());
    return decoded && !decoded->empty() && decoded->size() % 4 == 0;
}

void DiarizationService::repairPLDAParameters(const std::optional<fs::path>& directory, bool offlineMode,
                                              const FetchFile& fetch, std::stop_token stop) {
    if (stop.stop_requested()) throw CancellationError();
    if (offlineMode) return;
    const fs::path file = modelCacheDirectory(directory) / sonarith::ModelNames::OfflineDiarizer::pldaParameters;
    std::error_code error;
    if (!fs::exists(file, error)) return;
    const std::string local = platform::readFile(file);
    if (validPLDAParameters(platform::bytesOf(local))) return;

    const std::string url = sonarith::ModelRegistry::resolveModel(
        sonarith::rawValue(Repo::diarizer), sonarith::ModelNames::OfflineDiarizer::pldaParameters,
        sonarith::revision(Repo::diarizer));
    const auto fetched = fetch(url, "speaker PLDA parameters", 4, 1.0, stop);
    if (stop.stop_requested()) throw CancellationError();
    if (!validPLDAParameters(fetched)) {
        throw sonarith::OfflineDiarizationError::processingFailed("Downloaded PLDA parameters are malformed");
    }
    platform::replaceItem(file, std::span<const std::uint8_t>(fetched));
}

}  // namespace tolvane
