#include "speech/vocabulary/CtcModels.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/asr/AsrModelsError.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/ModelNames.hpp"

#include <nlohmann/json.hpp>

#include <charconv>

namespace sonarith {

namespace fs = std::filesystem;

namespace {

const AppLogger& ctcModelsLogger() {
    static const AppLogger instance("CtcModels");
    return instance;
}

const std::string melName(ModelNames::CTC::melSpectrogramPath);
const std::string encoderName(ModelNames::CTC::audioEncoderPath);

// An optional sign and at least one digit, within the signed 64-bit range.
std::optional<std::int64_t> tokenIdOf(std::string_view key) {
    std::string_view digits = key;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::string text = negative ? "-" + std::string(digits) : std::string(digits);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string computeUnitsText(platform::MLComputeUnits units) {
    switch (units) {
        case platform::MLComputeUnits::cpuOnly:
        case platform::MLComputeUnits::cpuAndGPU:
        case platform::MLComputeUnits::all:
        case platform::MLComputeUnits::cpuAndNeuralEngine:
            return std::string(caseName(units));
    }
    return "unknown";
}

// One bundle of `folder`, loaded as it is. Nothing compiles bundles here, so
// a bundle that fails to load fails with its own error.
std::shared_ptr<platform::MLModel> loadBundle(const fs::path& folder, std::string_view name,
                                              const platform::MLModelConfiguration& configuration) {
    const fs::path bundle = folder / (std::string(name) + ".mlmodelc");
    std::error_code error;
    if (!fs::exists(fs::symlink_status(bundle, error))) {
        throw AsrModelsError::modelNotFound(std::string(name), bundle);
    }
    try {
        auto model = platform::MLModel::load(bundle, configuration);
        ctcModelsLogger().info("Loaded " + std::string(name) + " directly from: " + bundle.string());
        return model;
    } catch (...) {
        ctcModelsLogger().info("Direct load failed, attempting compilation...");
        throw;
    }
}

}  // namespace

Repo repo(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? Repo::parakeetCtc110m : Repo::parakeetCtc06b;
}

std::string_view displayName(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? "Parakeet CTC 110M (hybrid)" : "Parakeet CTC 0.6B (pure)";
}

fs::path CtcModels::defaultCacheDirectory(CtcModelVariant variant) {
    return defaultModelsDirectory(repo(variant));
}

platform::MLModelConfiguration CtcModels::defaultConfiguration() {
    platform::MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits = platform::MLComputeUnits::cpuAndNeuralEngine;
    return configuration;
}

bool CtcModels::modelsExist(const fs::path& folder) {
    std::error_code error;
    for (const auto& name : ModelNames::CTC::requiredModels()) {
        if (!fs::exists(folder / name, error)) return false;
    }
    return fs::exists(folder / ModelNames::CTC::vocabularyPath, error);
}

fs::path CtcModels::download(const std::optional<fs::path>& to, CtcModelVariant variant, bool force) {
    const fs::path target = to ? *to : defaultCacheDirectory(variant);
    const std::string name(displayName(variant));
    ctcModelsLogger().info("Preparing CTC models (" + name + ") at: " + target.string());
    const fs::path root = target.parent_path();
    if (force) {
        platform::removeRecursively(target);
    } else if (modelsExist(target)) {
        ctcModelsLogger().info("CTC models already present at: " + target.string());
        return target;
    }
    for (const auto& model : {melName, encoderName}) {
        (void)ModelHub::loadModels(repo(variant), {model}, root, platform::MLComputeUnits::cpuAndNeuralEngine);
    }
    ctcModelsLogger().info("Successfully downloaded CTC models (" + name + ")");
    return target;
}

CtcModels CtcModels::load(const fs::path& from, CtcModelVariant variant) {
    ctcModelsLogger().info("Loading CTC models (" + std::string(displayName(variant)) + ") from: " + from.string());
    const auto configuration = defaultConfiguration();
    auto models = ModelHub::loadModels(repo(variant), {melName, encoderName}, from.parent_path(),
                                       configuration.computeUnits);
    const auto mel = models.find(melName);
    const auto encoder = models.find(encoderName);
    if (mel == models.end() || !mel->second || encoder == models.end() || !encoder->second) {
        throw AsrModelsError::loadingFailed("Failed to load CTC MelSpectrogram or AudioEncoder models");
    }
    CtcModels result{mel->second, encoder->second, configuration, loadVocabulary(from), variant};
    ctcModelsLogger().info("Successfully loaded CTC models (" + std::string(displayName(variant)) + ") and vocabulary");
    return result;
}

CtcModels CtcModels::loadDirect(const fs::path& from, CtcModelVariant variant) {
    ctcModelsLogger().info("Loading CTC models directly from: " + from.string());
    const auto configuration = defaultConfiguration();
    auto mel = loadBundle(from, ModelNames::CTC::melSpectrogram, configuration);
    auto encoder = loadBundle(from, ModelNames::CTC::audioEncoder, configuration);
    ctcModelsLogger().info("CTC models loaded with computeUnits: " + computeUnitsText(configuration.computeUnits));
    CtcModels result{std::move(mel), std::move(encoder), configuration, loadVocabulary(from), variant};
    ctcModelsLogger().info("Successfully loaded CTC models directly (" + std::to_string(result.vocabulary.size()) +
                  " vocab tokens)");
    return result;
}

CtcModels CtcModels::downloadAndLoad(const std::optional<fs::path>& to, CtcModelVariant variant) {
    return load(download(to, variant, false), variant);
}

CtcVocabulary CtcModels::loadVocabulary(const fs::path& folder) {
    const fs::path file = folder / ModelNames::CTC::vocabularyPath;
    std::error_code error;
    if (!fs::exists(file, error)) {
        throw AsrModelsError::modelNotFound(std::string(ModelNames::CTC::vocabularyPath), file);
    }
    const nlohmann::json json = nlohmann::json::parse(platform::readFile(file));
    CtcVocabulary vocabulary;
    if (json.is_object()) {
        for (const auto& [key, value] : json.items()) {
            if (!value.is_string()) {
                vocabulary.clear();
                break;
            }
            if (const auto id = tokenIdOf(key)) vocabulary[*id] = value.get<std::string>();
        }
    }
    ctcModelsLogger().info("Loaded CTC vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " +
                  file.string());
    return vocabulary;
}

}  // namespace sonarith
