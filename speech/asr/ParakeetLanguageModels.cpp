#include "speech/asr/ParakeetLanguageModels.hpp"

#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/NumberText.hpp"
#include "platform/fs/FileSystem.hpp"
#include "speech/asr/AsrModels.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/hub/DownloadConfig.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/ml/MLModelConfigurationUtils.hpp"

namespace sonarith {

namespace fs = std::filesystem;
using platform::MLComputeUnits;
using platform::MLModel;
using platform::MLModelConfiguration;

std::string ParakeetLanguageModelDescription::chosenEncoder(bool useInt8Encoder) const {
    if (!hasFP32Encoder || useInt8Encoder) return encoderFileName;
    return fp32EncoderFileName.value_or(encoderFileName);
}

namespace {

bool languageModelItemExists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

std::map<std::string, std::shared_ptr<MLModel>> loadLanguageModelsFromHub(const ParakeetLanguageModelDescription& description,
                                                        const std::vector<std::string>& names, const fs::path& parent,
                                                        MLComputeUnits units,
                                                        const DownloadProgressHandler& progressHandler,
                                                        std::stop_token stop) {
    return ModelHub::loadModels(description.repo, names, parent, units, std::nullopt, DownloadConfig::defaultConfig(),
                                progressHandler, std::move(stop));
}

TokenVocabulary loadVocabulary(const ParakeetLanguageModelDescription& description, const AppLogger& log,
                               const fs::path& folder) {
    const fs::path path = folder / description.vocabularyFileName;
    if (!languageModelItemExists(path)) throw AsrModelsError::modelNotFound("vocab.json", path);
    const std::string text = platform::readFile(path);
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    const auto unusable = [] {
        return AsrModelsError::loadingFailed("Failed to parse vocab.json - expected array or dictionary format");
    };
    TokenVocabulary vocabulary;
    if (json.is_array()) {
        int id = 0;
        for (const auto& piece : json) {
            if (!piece.is_string()) throw unusable();
            vocabulary.emplace(id++, piece.get<std::string>());
        }
    } else if (json.is_object()) {
        for (const auto& [key, piece] : json.items()) {
            if (!piece.is_string()) throw unusable();
        }
        for (const auto& [key, piece] : json.items()) {
            const auto id = tolvane::parseDecimalInteger(key);
            if (!id || *id < std::numeric_limits<int>::min() || *id > std::numeric_limits<int>::max()) continue;
            vocabulary.insert_or_assign(static_cast<int>(*id), piece.get<std::string>());
        }
    } else {
        throw unusable();
    }
    log.info("Loaded " + description.displayName + " vocabulary with " + tolvane::numberText(vocabulary.size()) +
             " tokens from " + path.string());
    return vocabulary;
}

}  // namespace

namespace ParakeetLanguageModelSets {

MLModelConfiguration defaultConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
}

fs::path defaultCacheDirectory(const ParakeetLanguageModelDescription& description) {
    return defaultModelsDirectory(description.repo);
}

bool modelsExist(const ParakeetLanguageModelDescription& description, const fs::path& folder) {
    if (!languageModelItemExists(folder / description.preprocessorFileName)) return false;
    if (!languageModelItemExists(folder / description.decoderFileName)) return false;
    if (description.hasFP32Encoder && description.fp32EncoderFileName) {
        if (!languageModelItemExists(folder / description.encoderFileName) &&
            !languageModelItemExists(folder / *description.fp32EncoderFileName)) {
            return false;
        }
    } else if (!languageModelItemExists(folder / description.encoderFileName)) {
        return false;
    }
    if (description.jointFileName && !languageModelItemExists(folder / *description.jointFileName)) return false;
    return languageModelItemExists(folder / description.vocabularyFileName);
}

fs::path download(const ParakeetLanguageModelDescription& description, const std::optional<fs::path>& target,
                  const ParakeetLanguageModelDownloadOptions& options, std::stop_token stop) {
    const AppLogger log(description.logCategory);
    const fs::path folder = target.value_or(defaultCacheDirectory(description));
    log.info("Preparing " + description.displayName + " models at: " + folder.string());
    const fs::path parent = AsrModels::parentDirectory(folder);

    if (options.force) {
        // The hub writes into <parent>/<repository folder>, whatever the
        // target's own name: that folder is the one to renew, and nothing else.
        if (languageModelItemExists(parent / folderName(description.repo))) ModelHub::clearCache(description.repo, parent);
    } else if (modelsExist(description, folder)) {
        log.info(description.displayName + " models already present at: " + folder.string());
        return folder;
    }

    const std::string chosen = description.chosenEncoder(options.useInt8Encoder);
    std::vector<std::string> names{description.preprocessorFileName, description.decoderFileName, chosen};
    if (options.downloadBothEncoders && description.fp32EncoderFileName) {
        names.push_back(chosen == description.encoderFileName ? *description.fp32EncoderFileName
                                                              : description.encoderFileName);
    }
    if (description.jointFileName) names.push_back(*description.jointFileName);
    (void)loadLanguageModelsFromHub(description, names, parent, MLComputeUnits::cpuAndNeuralEngine, options.progressHandler,
                  std::move(stop));
    log.info("Successfully downloaded " + description.displayName + " models");
    return folder;
}

ParakeetLanguageModelSet load(const ParakeetLanguageModelDescription& description, const fs::path& folder,
                              const ParakeetLanguageModelLoadOptions& options, std::stop_token stop) {
    const AppLogger log(description.logCategory);
    log.info("Loading " + description.displayName + " models from: " + folder.string());
    const MLModelConfiguration configuration = options.configuration.value_or(defaultConfiguration());
    const fs::path parent = AsrModels::parentDirectory(folder);

    const std::string encoderName = description.chosenEncoder(options.useInt8Encoder);
    std::vector<std::string> names{description.preprocessorFileName, encoderName, description.decoderFileName};
    if (description.jointFileName) names.push_back(*description.jointFileName);
    auto models = loadLanguageModelsFromHub(description, names, parent, configuration.computeUnits, options.progressHandler,
                          std::move(stop));

    ParakeetLanguageModelSet set;
    set.preprocessor = models[description.preprocessorFileName];
    set.encoder = models[encoderName];
    set.decoder = models[description.decoderFileName];
    if (!set.preprocessor || !set.encoder || !set.decoder) {
        throw AsrModelsError::loadingFailed("Failed to load " + description.displayName +
                                            " models (preprocessor, encoder, or decoder missing)");
    }
    if (description.jointFileName) {
        set.joint = models[*description.jointFileName];
        if (!set.joint) throw AsrModelsError::loadingFailed("Failed to load " + description.displayName + " joint model");
    }
    const std::string variant =
        description.hasFP32Encoder ? (options.useInt8Encoder ? "int8" : "fp32") : std::string("default");
    log.info("Loaded preprocessor, encoder (" + variant + "), decoder" + (set.joint ? ", and joint" : ""));

    set.vocabulary = loadVocabulary(description, log, folder);
    log.info("Successfully loaded " + description.displayName + " models with " +
             tolvane::numberText(set.vocabulary.size()) + " tokens");
    set.configuration = configuration;
    set.blankId = description.blankId;
    return set;
}

}  // namespace ParakeetLanguageModelSets

}  // namespace sonarith
