#include "speech/diarization/offline/OfflineDiarizerModels.hpp"

#include <chrono>
#include <cstring>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/fs/FileSystem.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/core/LenientBase64.hpp"
#include "speech/diarization/common/OfflineProfiling.hpp"
#include "speech/diarization/offline/OfflineDiarizationError.hpp"
#include "speech/hub/DownloadConfig.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/ModelNames.hpp"
#include "speech/hub/Repo.hpp"

namespace sonarith {

namespace fs = std::filesystem;
using platform::MLComputeUnits;
using platform::MLModel;

namespace {

constexpr const char* offlineVariant = "offline";

std::string unitsName(MLComputeUnits units) {
    const auto name = caseName(units);
    return "." + (name.empty() ? std::string("unknown") : std::string(name));
}

using LoadedModels = std::map<std::string, std::shared_ptr<MLModel>>;

std::shared_ptr<MLModel> take(const LoadedModels& models, std::string_view file, std::string_view name) {
    const auto found = models.find(std::string(file));
    if (found == models.end() || !found->second) throw OfflineDiarizationError::modelNotLoaded(std::string(name));
    return found->second;
}

float littleEndianFloat(const std::uint8_t* bytes) {
    const std::uint32_t bits = std::uint32_t(bytes[0]) | (std::uint32_t(bytes[1]) << 8) |
                               (std::uint32_t(bytes[2]) << 16) | (std::uint32_t(bytes[3]) << 24);
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

const AppLogger& OfflineDiarizerModels::logger() {
    static const AppLogger instance("OfflineDiarizerModels");
    return instance;
}

fs::path OfflineDiarizerModels::defaultModelsDirectory() { return sonarith::defaultModelsDirectory(); }

OfflineDiarizerModels OfflineDiarizerModels::load(const std::optional<fs::path>& from,
                                                  const std::optional<platform::MLModelConfiguration>& configuration,
                                                  const DownloadProgressHandler& progressHandler,
                                                  std::stop_token stop) {
    namespace names = ModelNames::OfflineDiarizer;
    const fs::path directory = from ? *from : defaultModelsDirectory();
    logger().info("Loading offline diarization models from " + directory.string());
    const auto start = std::chrono::steady_clock::now();
    const MLComputeUnits units = configuration ? configuration->computeUnits : MLComputeUnits::all;

    const auto firstGroup = ModelHub::loadModels(
        Repo::diarizer,
        {std::string(names::segmentationFile), std::string(names::embeddingFile), std::string(names::pldaRhoFile)},
        directory, units, offlineVariant, DownloadConfig::defaultConfig(), progressHandler, stop);
    OfflineDiarizerModels models;
    models.segmentationModel = take(firstGroup, names::segmentationFile, names::segmentation);
    models.embeddingModel = take(firstGroup, names::embeddingFile, names::embedding);
    models.pldaRhoModel = take(firstGroup, names::pldaRhoFile, names::pldaRho);

    const auto secondGroup =
        ModelHub::loadModels(Repo::diarizer, {std::string(names::fbankFile)}, directory, MLComputeUnits::cpuOnly,
                             offlineVariant, DownloadConfig::defaultConfig(), progressHandler, stop);
    models.fbankModel = take(secondGroup, names::fbankFile, names::fbank);

    models.pldaPsi = loadPLDAPsi(directory);
    models.compilationDuration =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger().info("Offline diarization models ready (compile: " + decimalText(models.compilationDuration, 2) +
                  "s, computeUnits: segmentation/embedding/plda=" + unitsName(units) +
                  ", fbank=" + unitsName(MLComputeUnits::cpuOnly) + ")");
    return models;
}

std::vector<double> OfflineDiarizerModels::loadPLDAPsi(const fs::path& directory) {
    const std::string fileName(ModelNames::OfflineDiarizer::pldaParameters);
    const fs::path candidates[] = {
        directory / fileName,
        directory / folderName(Repo::diarizer) / fileName,
        directory / "speaker-diarization-coreml" / fileName,
        directory / "speaker-diarization-offline" / fileName,
    };
    const fs::path* found = nullptr;
    for (const auto& candidate : candidates) {
        std::error_code error;
        if (fs::exists(candidate, error)) {
            found = &candidate;
            break;
        }
    }
    if (!found) {
        throw OfflineDiarizationError::processingFailed("PLDA parameters file not found in " + directory.string());
    }
    const std::string text = platform::readFile(*found);
    const nlohmann::json document = nlohmann::json::parse(text);

    const auto malformed = [] { return OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters"); };
    if (!document.is_object()) throw malformed();
    const auto tensors = document.find("tensors");
    if (tensors == document.end() || !tensors->is_object()) throw malformed();
    const auto psi = tensors->find("psi");
    if (psi == tensors->end() || !psi->is_object()) throw malformed();
    const auto data = psi->find("data_base64");
    if (data == psi->end() || !data->is_string()) throw malformed();
    const auto bytes = lenientBase64Decoded(data->get_ref<const std::string&>());
    if (!bytes) throw malformed();
    if (bytes->size() < 4) throw OfflineDiarizationError::processingFailed("PLDA psi tensor is empty");

    std::vector<double> values(bytes->size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = littleEndianFloat(bytes->data() + 4 * i);
    return values;
}

}  // namespace sonarith
