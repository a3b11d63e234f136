#include "speech/parakeet_streaming/UnifiedModelLoading.hpp"

#include <exception>
#include <string>
#include <utility>

#include "base/Error.hpp"
#include "speech/hub/DownloadConfig.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/Repo.hpp"

namespace sonarith {

platform::MLModelConfiguration defaultUnifiedConfiguration() {
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = platform::MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

platform::MLModelConfiguration unifiedCpuOnlyConfiguration() {
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = platform::MLComputeUnits::cpuOnly;
    return configuration;
}

platform::MLModelConfiguration unifiedEncoderConfiguration(UnifiedEncoderPrecision precision,
                                                           const platform::MLModelConfiguration& configuration) {
    if (precision == UnifiedEncoderPrecision::int8 && configuration.computeUnits == platform::MLComputeUnits::all) {
        platform::MLModelConfiguration neuralEngine;
        neuralEngine.computeUnits = platform::MLComputeUnits::cpuAndNeuralEngine;
        return neuralEngine;
    }
    return configuration;
}

std::shared_ptr<platform::MLModel> loadUnifiedEncoder(const std::filesystem::path& bundle,
                                                      UnifiedEncoderPrecision precision,
                                                      const platform::MLModelConfiguration& configuration,
                                                      const AppLogger& logger) {
    try {
        return platform::MLModel::load(bundle, unifiedEncoderConfiguration(precision, configuration));
    } catch (const std::exception& error) {
        if (precision == UnifiedEncoderPrecision::int8) {
            logger.error(
                "int8 unified encoder failed to load. On some A-series chips (A16 verified) it cannot build an "
                "execution plan on any compute unit even from an intact download \u2014 retry with "
                "encoderPrecision: .fp16 (issue #828). Underlying error: " +
                tolvane::describeError(error));
        }
        throw;
    }
}

std::set<std::string> UnifiedModelFiles::required() const {
    return {encoder, std::string(decoder), std::string(jointDecision), std::string(vocabulary)};
}

void UnifiedModelSlots::load(const std::filesystem::path& folder, const UnifiedModelFiles& files,
                             UnifiedEncoderPrecision precision, const platform::MLModelConfiguration& configuration,
                             const AppLogger& logger) const {
    encoder = loadUnifiedEncoder(folder / files.encoder, precision, configuration, logger);
    decoder = platform::MLModel::load(folder / files.decoder, unifiedCpuOnlyConfiguration());
    jointDecision = platform::MLModel::load(folder / files.jointDecision, unifiedCpuOnlyConfiguration());
    tokenizer = std::make_shared<const Tokenizer>(folder / files.vocabulary);
}

void UnifiedModelSlots::assign(UnifiedModelSet models) const {
    encoder = std::move(models.encoder);
    decoder = std::move(models.decoder);
    jointDecision = std::move(models.jointDecision);
    tokenizer = std::move(models.tokenizer);
}

void loadUnifiedFolderWithRecovery(const std::optional<std::filesystem::path>& to, const UnifiedModelFiles& files,
                                   const std::optional<std::string>& variant,
                                   const DownloadProgressHandler& progressHandler, std::stop_token stop,
                                   const std::function<void(const std::filesystem::path&)>& loadFolder) {
    const std::filesystem::path root = to.value_or(defaultModelsDirectory());
    const std::filesystem::path folder = root / folderName(Repo::parakeetUnified);
    ModelHub::loadWithRecoveryRunning(Repo::parakeetUnified, root, files.required(), variant,
                                      DownloadConfig::defaultConfig(), progressHandler, [&] { loadFolder(folder); },
                                      std::move(stop));
}

}  // namespace sonarith
