#include "speech/asr/AsrModels.hpp"

#include <cstdlib>
#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/NumberText.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/text/Text.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/ml/MLModelConfigurationUtils.hpp"

namespace sonarith {

namespace fs = std::filesystem;
using platform::MLComputeUnits;
using platform::MLModel;
using platform::MLModelConfiguration;

namespace {

bool itemExists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

}  // namespace

const ModelNames::NameSet& AsrModels::requiredModelNames() { return ModelNames::ASR::requiredModels(); }

const AppLogger& AsrModels::logger() {
    static const AppLogger log("AsrModels");
    return log;
}

std::string computeUnitsName(MLComputeUnits units) {
    for (const auto known : allCases<platform::MLComputeUnits>) {
        if (known == units) return std::string(platform::caseName(units));
    }
    return "unknown(" + tolvane::numberText(platform::rawValue(units)) + ")";
}

// ---------------------------------------------------------------- Files and folders

void AsrModels::checkPlatformSupport(AsrModelVersion /*version*/) {}

AsrModelFileNames AsrModels::getModelFileNames(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
    namespace ASR = ModelNames::ASR;
    namespace Ja = ModelNames::TDTJa;
    switch (version) {
        case AsrModelVersion::v2:
        case AsrModelVersion::tdtCtc110m:
            return {std::string(ASR::encoderFile), std::string(ASR::decoderFile), std::string(ASR::jointFile),
                    std::string(ASR::vocabularyFile)};
        case AsrModelVersion::v3:
            return {std::string(encoderFileName(encoderPrecision)), std::string(ASR::decoderFile),
                    std::string(ASR::jointV3File), std::string(ASR::vocabularyFile)};
        case AsrModelVersion::redux:
        case AsrModelVersion::ultra:
        case AsrModelVersion::phonon2:
            return {std::string(ASR::encoderFile), std::string(ASR::decoderFile), std::string(ASR::jointV3File),
                    std::string(ASR::vocabularyFile)};
        case AsrModelVersion::tdtJa:
            return {std::string(Ja::encoderFile), std::string(Ja::decoderFile), std::string(Ja::jointFile),
                    std::string(Ja::vocabularyFile)};
    }
    return {};
}

ModelNames::NameSet AsrModels::getRequiredModels(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
    switch (version) {
        case AsrModelVersion::v2: return ModelNames::ASR::requiredModels();
        case AsrModelVersion::v3: return ModelNames::ASR::requiredModelsV3(encoderPrecision);
        case AsrModelVersion::tdtCtc110m: return ModelNames::ASR::requiredModelsFused();
        case AsrModelVersion::tdtJa: return ModelNames::TDTJa::requiredModels();
        case AsrModelVersion::redux:
        case AsrModelVersion::ultra:
        case AsrModelVersion::phonon2: break;
    }
    const AsrModelFileNames files = getModelFileNames(version, encoderPrecision);
    return {std::string(preprocessorFile), files.encoder, files.decoder, files.joint};
}

fs::path AsrModels::parentDirectory(const fs::path& directory) {
    fs::path path = directory;
    while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path.parent_path();
}

fs::path AsrModels::repoPath(const fs::path& directory, AsrModelVersion version) {
    return parentDirectory(directory) / folderName(repository(version));
}

fs::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
    return defaultModelsDirectory(repository(version));
}

std::optional<std::string> AsrModels::hubVariant(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
    if (version != AsrModelVersion::v3) return std::nullopt;
    return std::string(rawValue(encoderPrecision));
}

TokenVocabulary AsrModels::parseVocabulary(const fs::path& file) {
    const std::string path = file.string();
    if (!itemExists(file)) {
        logger().warning("Vocabulary file not found at " + path +
                         ". Please ensure the vocab file is downloaded with the models.");
        throw AsrModelsError::modelNotFound(file.filename().string(), file);
    }
    std::optional<TokenVocabulary> vocabulary;
    try {
        vocabulary = vocabularyFromJsonText(platform::readFile(file));
    } catch (const std::exception& error) {
        logger().error("Failed to load or parse vocabulary file at " + path + ": " + error.what());
        throw AsrModelsError::loadingFailed("Vocabulary parsing failed");
    }
    if (!vocabulary) throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
    logger().info("Loaded vocabulary with " + tolvane::numberText(vocabulary->size()) + " tokens from " + path);
    return std::move(*vocabulary);
}

bool AsrModels::modelsExist(const fs::path& directory, AsrModelVersion version,
                            ParakeetEncoderPrecision encoderPrecision) {
    const fs::path folder = repoPath(directory, version);
    for (const auto& name : getRequiredModels(version, encoderPrecision)) {
        if (!itemExists(folder / name)) return false;
    }
    return itemExists(folder / getModelFileNames(version, encoderPrecision).vocabulary);
}

bool AsrModels::modelsExist(const fs::path& directory) {
    static constexpr std::array<AsrModelVersion, 7> searchOrder{
        AsrModelVersion::tdtCtc110m, AsrModelVersion::v2,      AsrModelVersion::v3,   AsrModelVersion::redux,
        AsrModelVersion::ultra,      AsrModelVersion::phonon2, AsrModelVersion::tdtJa};
    const std::string path = platform::asciiLowercased(directory.string());
    AsrModelVersion version = AsrModelVersion::v3;
    for (const auto candidate : searchOrder) {
        if (path.find(platform::asciiLowercased(folderName(repository(candidate)))) != std::string::npos) {
            version = candidate;
            break;
        }
    }
    return modelsExist(directory, version, ParakeetEncoderPrecision::int8);
}

bool AsrModels::isModelValid(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
    const fs::path directory = defaultCacheDirectory(version);
    if (!modelsExist(directory, version, encoderPrecision)) {
        logger().info("Model validation failed: model files not found");
        return false;
    }
    const fs::path folder = repoPath(directory, version);
    MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuOnly;
    const AsrModelFileNames files = getModelFileNames(version, encoderPrecision);
    std::vector<std::pair<std::string, std::string>> checks{{"Preprocessor", std::string(preprocessorFile)}};
    if (version != AsrModelVersion::tdtCtc110m) checks.emplace_back("Encoder", files.encoder);
    checks.emplace_back("Decoder", files.decoder);
    checks.emplace_back("Joint", files.joint);
    for (const auto& [label, name] : checks) {
        try {
            (void)MLModel::load(folder / name, configuration);
        } catch (const std::exception& error) {
            logger().error("Model validation failed: " + label + " - " + error.what());
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- Local load

AsrModels AsrModels::loadLocal(const fs::path& folder, const LoadOptions& options) {
    const AsrModelVersion version = options.version;
    checkPlatformSupport(version);
    const MLModelConfiguration configuration = options.configuration.value_or(defaultConfiguration());
    const AsrModelFileNames files = getModelFileNames(version, options.encoderPrecision);

    TokenVocabulary vocabulary = parseVocabulary(folder / files.vocabulary);
    const int blank = blankId(version);
    for (int id = 0; id < blank; ++id) {
        if (!vocabulary.contains(id)) {
            throw AsrModelsError::loadingFailed("Local vocabulary must contain every token before the blank ID");
        }
    }

    const MLComputeUnits units = configuration.computeUnits;
    const auto component = [&](const std::string& name, MLComputeUnits componentUnits) {
        const fs::path location = folder / name;
        if (!itemExists(location)) throw AsrModelsError::modelNotFound(name, location);
        MLModelConfiguration own;
        own.computeUnits = componentUnits;
        own.allowLowPrecisionAccumulationOnGPU = configuration.allowLowPrecisionAccumulationOnGPU;
        return MLModel::load(location, own);
    };
    const bool fused = hasFusedEncoder(version);
    AsrModels models;
    models.encoder = fused ? nullptr : component(files.encoder, options.encoderComputeUnits.value_or(units));
    if (itemExists(folder / ctcHeadFile)) models.ctcHead = component(std::string(ctcHeadFile), units);
    models.preprocessor = component(std::string(preprocessorFile), fused ? units : MLComputeUnits::cpuOnly);
    models.decoder = component(files.decoder, units);
    models.joint = component(files.joint, units);
    models.configuration = configuration;
    models.vocabulary = std::move(vocabulary);
    models.version = version;
    return models;
}

// ---------------------------------------------------------------- Configurations

MLModelConfiguration AsrModels::defaultConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
}

MLModelConfiguration AsrModels::optimizedConfiguration(bool enableFP16) {
    MLModelConfiguration configuration;
    configuration.computeUnits =
        std::getenv("CI") != nullptr ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = enableFP16;
    return configuration;
}

}  // namespace sonarith
