// Loading a Parakeet model set through the model hub, downloading it ahead of
// time and fetching a missing vocabulary file.

#include <map>
#include <span>
#include <vector>

#include "base/Error.hpp"
#include "platform/fs/FileSystem.hpp"
#include "speech/asr/AsrModels.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/hub/DownloadConfig.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/ModelRegistry.hpp"
#include "speech/hub/RetryPolicy.hpp"
#include "speech/ml/MLModelConfigurationUtils.hpp"

namespace sonarith {

namespace fs = std::filesystem;
using platform::MLComputeUnits;
using platform::MLModel;
using platform::MLModelConfiguration;

namespace {

// One compiled model and the compute units it is loaded with.
struct ModelSpec {
    std::string fileName;
    MLComputeUnits computeUnits;
};

bool loadingItemExists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

// One file of the version's repository through the hub, with the hub's
// recovery from a damaged folder.
std::map<std::string, std::shared_ptr<MLModel>> loadAsrModelsFromHub(Repo repo, const std::string& fileName,
                                                        const fs::path& parent, MLComputeUnits units,
                                                        const std::optional<std::string>& variant,
                                                        const DownloadProgressHandler& progressHandler,
                                                        std::stop_token stop) {
    return ModelHub::loadModels(repo, {fileName}, parent, units, variant, DownloadConfig::defaultConfig(),
                                progressHandler, std::move(stop));
}

// The CTC head of the fused build: the one in the build's folder, else the
// one of the CTC repository. The CTC repository's folder also serves
// custom-vocabulary boosting, and its CTC head is optional: a head the hub
// does not publish fails before any load and keeps the folder. Failures are
// logged and the set goes on without a head; only a cancellation passes.
std::shared_ptr<MLModel> loadCtcHead(const fs::path& versionFolder, const fs::path& parent, MLComputeUnits units,
                                     const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    const AppLogger& log = AsrModels::logger();
    const std::string name(AsrModels::ctcHeadFile);
    const fs::path local = versionFolder / name;
    if (loadingItemExists(local)) {
        try {
            MLModelConfiguration configuration;
            configuration.computeUnits = units;
            auto head = MLModel::load(local, configuration);
            log.info("[Beta] Loaded CTC head model from local directory");
            return head;
        } catch (const std::exception&) {
            log.warning("CTC head model found but failed to load: " + local.string());
        }
    }
    const Repo ctcRepo = Repo::parakeetCtc110m;
    const fs::path bundle = parent / folderName(ctcRepo) / name;
    try {
        auto head = ModelHub::loadWithRecovery<std::shared_ptr<MLModel>>(
            ctcRepo, parent, {name}, std::nullopt, DownloadConfig::defaultConfig(), progressHandler,
            [&] { return MLModel::load(bundle, MLModelConfigurationUtils::defaultConfiguration(units)); }, stop);
        if (head) log.info("[Beta] Loaded CTC head model from HF repo");
        return head;
    } catch (const std::exception& error) {
        if (RetryPolicy::isCancellation(error)) throw;
        log.warning("CTC head model not available: " + std::string(error.what()));
    }
    return nullptr;
}

}  // namespace

AsrModelsError AsrModels::jointLoadFailure(AsrModelVersion version, const std::string& jointFile) {
    std::string message = "Failed to load joint model " + jointFile;
    if (isV3Family(version)) message += " (required for v3; delete the models directory to force a fresh download)";
    return AsrModelsError::loadingFailed(message);
}

AsrModels AsrModels::load(const fs::path& directory, const LoadOptions& options, std::stop_token stop) {
    const AsrModelVersion version = options.version;
    checkPlatformSupport(version);
    logger().info("Loading ASR models from: " + directory.string());

    const MLModelConfiguration configuration = options.configuration.value_or(defaultConfiguration());
    const fs::path parent = parentDirectory(directory);
    const Repo repo = repository(version);
    const AsrModelFileNames files = getModelFileNames(version, options.encoderPrecision);
    const auto variant = hubVariant(version, options.encoderPrecision);
    const MLComputeUnits units = configuration.computeUnits;
    const bool fused = hasFusedEncoder(version);
    const std::string preprocessorName(preprocessorFile);

    std::vector<ModelSpec> frontEnd;
    if (fused) {
        frontEnd.push_back({preprocessorName, units});
    } else {
        frontEnd.push_back({preprocessorName, MLComputeUnits::cpuOnly});
        frontEnd.push_back({files.encoder, options.encoderComputeUnits.value_or(units)});
    }
    std::map<std::string, std::shared_ptr<MLModel>> collected;
    for (const ModelSpec& spec : frontEnd) {
        auto loaded = loadAsrModelsFromHub(repo, spec.fileName, parent, spec.computeUnits, variant, options.progressHandler, stop);
        if (auto found = loaded.find(spec.fileName); found != loaded.end() && found->second) {
            collected[spec.fileName] = found->second;
            logger().info("Loaded " + spec.fileName + " with compute units: " + computeUnitsName(spec.computeUnits));
        }
    }
    if (!collected.contains(preprocessorName)) throw AsrModelsError::loadingFailed("Failed to load preprocessor model");
    if (!fused && !collected.contains(files.encoder)) {
        throw AsrModelsError::loadingFailed("Failed to load encoder model (required for split frontend)");
    }

    auto decoders = loadAsrModelsFromHub(repo, files.decoder, parent, units, variant, options.progressHandler, stop);
    const auto decoder = decoders.find(files.decoder);
    if (decoder == decoders.end() || !decoder->second) {
        throw AsrModelsError::loadingFailed("Failed to load decoder model");
    }

    auto joints = loadAsrModelsFromHub(repo, files.joint, parent, units, variant, options.progressHandler, stop);
    const auto joint = joints.find(files.joint);
    if (joint == joints.end() || !joint->second) throw jointLoadFailure(version, files.joint);
    logger().info("Loaded " + files.joint);

    std::shared_ptr<MLModel> ctcHead;
    if (version == AsrModelVersion::tdtCtc110m) {
        ctcHead = loadCtcHead(repoPath(directory, version), parent, units, options.progressHandler, stop);
    }

    TokenVocabulary vocabulary = parseVocabulary(repoPath(directory, version) / files.vocabulary);
    logger().info("Successfully loaded all ASR models with optimized compute units");

    AsrModels models;
    models.encoder = fused ? nullptr : collected[files.encoder];
    models.preprocessor = collected[preprocessorName];
    models.decoder = decoder->second;
    models.joint = joint->second;
    models.ctcHead = std::move(ctcHead);
    models.configuration = configuration;
    models.vocabulary = std::move(vocabulary);
    models.version = version;
    return models;
}

fs::path AsrModels::download(const std::optional<fs::path>& target, const DownloadOptions& options,
                             std::stop_token stop) {
    const AsrModelVersion version = options.version;
    checkPlatformSupport(version);
    const fs::path folder = target.value_or(defaultCacheDirectory(version));
    logger().info("Downloading ASR models to: " + folder.string());
    const fs::path parent = parentDirectory(folder);
    const Repo repo = repository(version);

    if (options.force) {
        // The hub writes into <parent>/<version folder>, whatever the target's
        // own name: that folder is the one to renew, and nothing else.
        if (loadingItemExists(repoPath(folder, version))) ModelHub::clearCache(repo, parent);
    } else if (modelsExist(folder, version, options.encoderPrecision)) {
        logger().info("ASR models already present at: " + folder.string());
        return folder;
    }

    const AsrModelFileNames files = getModelFileNames(version, options.encoderPrecision);
    const MLComputeUnits units = defaultConfiguration().computeUnits;
    std::vector<ModelSpec> specs;
    if (hasFusedEncoder(version)) {
        specs = {{std::string(preprocessorFile), units}, {files.decoder, units}, {files.joint, units}};
    } else {
        specs = {{std::string(preprocessorFile), MLComputeUnits::cpuOnly},
                 {files.encoder, units},
                 {files.decoder, units},
                 {files.joint, units}};
    }
    const auto variant = hubVariant(version, options.encoderPrecision);
    for (const ModelSpec& spec : specs) {
        (void)loadAsrModelsFromHub(repo, spec.fileName, parent, spec.computeUnits, variant, options.progressHandler, stop);
    }
    ensureVocabularyDownloaded(version, options.encoderPrecision, folder, stop);
    logger().info("Successfully downloaded ASR models");
    return folder;
}

AsrModels AsrModels::downloadAndLoad(const std::optional<fs::path>& target, const LoadOptions& options,
                                     std::stop_token stop) {
    const fs::path folder = download(target,
                                     {.force = false,
                                      .version = options.version,
                                      .encoderPrecision = options.encoderPrecision,
                                      .progressHandler = options.progressHandler},
                                     stop);
    return load(folder, options, stop);
}

AsrModels AsrModels::loadFromCache(const LoadOptions& options, std::stop_token stop) {
    LoadOptions fromCache = options;
    fromCache.encoderPrecision = ParakeetEncoderPrecision::int8;
    return load(defaultCacheDirectory(options.version), fromCache, std::move(stop));
}

AsrModels AsrModels::loadWithAutoRecovery(const std::optional<fs::path>& directory, const LoadOptions& options,
                                          std::stop_token stop) {
    LoadOptions v3 = options;
    v3.version = AsrModelVersion::v3;
    v3.encoderPrecision = ParakeetEncoderPrecision::int8;
    return load(directory.value_or(defaultCacheDirectory(AsrModelVersion::v3)), v3, std::move(stop));
}

void AsrModels::ensureVocabularyDownloaded(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                           const fs::path& targetDir, std::stop_token stop) {
    const std::string file = getModelFileNames(version, encoderPrecision).vocabulary;
    const fs::path path = repoPath(targetDir, version) / file;
    if (loadingItemExists(path)) return;
    logger().info("Vocabulary " + file + " missing after model download; fetching directly");

    // The vocabulary always comes from "main", whatever revision the models are pinned to.
    const std::string address = ModelRegistry::resolveModel(remotePath(repository(version)), file, "main");
    const std::vector<std::uint8_t> bytes = ModelHub::fetchFile(address, file, 4, 1.0, std::move(stop));
    platform::createDirectories(path.parent_path());
    platform::replaceItem(path, std::span<const std::uint8_t>(bytes));
    logger().info("Downloaded vocabulary " + file + " (" + std::to_string(bytes.size() / 1024) + " KB)");
}

}  // namespace sonarith
