#pragma once
// The loaded Parakeet model set and everything about its files: which files
// make up each build, where they live, the vocabulary file, the checks on a
// folder, the loads from the hub (with one recovery from a damaged cache) and
// from a plain folder, the download ahead of time, and the model
// configurations the recognizer uses.
//
// A build lives in <models root>/<folder of its repository>. The operations
// that take a directory resolve the files in `repoPath(directory, version)`,
// so the last component of the directory is replaced by the version's folder
// name; `loadLocal` alone reads the folder it is given.
//
// Every operation is static and keeps no state between calls; the loads and
// downloads block their thread and stop with tolvane::CancellationError when
// `stop` is requested. Two loads or downloads of the same version must not
// run at once in one process (the recovery may delete the folder); the hub's
// folder lock keeps other processes out.
//
//   auto folder = AsrModels::download(std::nullopt, {.version = AsrModelVersion::v3});
//   AsrModels models = AsrModels::load(folder, {.version = AsrModelVersion::v3});
//   AsrManager manager(ASRConfig::defaultConfig(), models);

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLPredictionOptions.hpp"
#include "speech/asr/AsrModelVersion.hpp"
#include "speech/asr/AsrModelsError.hpp"
#include "speech/asr/TokenVocabulary.hpp"
#include "speech/hub/DownloadProgress.hpp"
#include "speech/hub/ModelNames.hpp"

namespace sonarith {

class AppLogger;

// The files of one build besides the preprocessor ("Preprocessor.mlmodelc").
struct AsrModelFileNames {
    std::string encoder;
    std::string decoder;
    std::string joint;
    std::string vocabulary;
    bool operator==(const AsrModelFileNames&) const = default;
};

// How `AsrModels` loads a set.
struct AsrModelLoadOptions {
    // None: `AsrModels::defaultConfiguration()`.
    std::optional<platform::MLModelConfiguration> configuration{};
    AsrModelVersion version = AsrModelVersion::v3;
    ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8;
    // None: the configuration's compute units.
    std::optional<platform::MLComputeUnits> encoderComputeUnits{};
    // Receives the reports of each hub call in turn; any thread.
    DownloadProgressHandler progressHandler{};
};

// How `AsrModels::download` fetches a set.
struct AsrModelDownloadOptions {
    // Removes the version's folder beside the target first.
    bool force = false;
    AsrModelVersion version = AsrModelVersion::v3;
    ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8;
    DownloadProgressHandler progressHandler{};
};

struct AsrModels {
    // None for tdtCtc110m, whose preprocessor contains the encoder.
    std::shared_ptr<platform::MLModel> encoder;
    std::shared_ptr<platform::MLModel> preprocessor;
    std::shared_ptr<platform::MLModel> decoder;
    std::shared_ptr<platform::MLModel> joint;
    // Present only when one was found while loading.
    std::shared_ptr<platform::MLModel> ctcHead;
    // The configuration the set was loaded with.
    platform::MLModelConfiguration configuration;
    TokenVocabulary vocabulary;
    AsrModelVersion version = AsrModelVersion::v3;

    // Preprocessor and encoder are separate models (every version but tdtCtc110m).
    [[nodiscard]] bool usesSplitFrontend() const { return version != AsrModelVersion::tdtCtc110m; }

    static constexpr std::string_view preprocessorFile = ModelNames::ASR::preprocessorFile;
    static constexpr std::string_view ctcHeadFile = ModelNames::ASR::ctcHeadFile;

    // The v2 file set.
    [[nodiscard]] static const ModelNames::NameSet& requiredModelNames();
    // Category "AsrModels".
    [[nodiscard]] static const AppLogger& logger();

    // ---- Files and folders

    // Passes for every version here: redux and phonon2 need the ios18
    // operations, which the model runtime of this build runs on every host.
    static void checkPlatformSupport(AsrModelVersion version);
    // The encoder file depends on the precision for v3 only.
    [[nodiscard]] static AsrModelFileNames getModelFileNames(AsrModelVersion version,
                                                             ParakeetEncoderPrecision encoderPrecision);
    // The compiled models a complete folder holds (the vocabulary is checked
    // apart; the CTC head is never required).
    [[nodiscard]] static ModelNames::NameSet getRequiredModels(AsrModelVersion version,
                                                               ParakeetEncoderPrecision encoderPrecision);
    // `directory` without its last component (trailing separators ignored):
    // the models root the hub works in.
    [[nodiscard]] static std::filesystem::path parentDirectory(const std::filesystem::path& directory);
    // `parentDirectory(directory)` with the version's folder name appended.
    [[nodiscard]] static std::filesystem::path repoPath(const std::filesystem::path& directory,
                                                        AsrModelVersion version);
    // <models root>/<folder of the version's repository>.
    [[nodiscard]] static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);
    // The hub variant of a version: the precision's raw value for v3, none otherwise.
    [[nodiscard]] static std::optional<std::string> hubVariant(AsrModelVersion version,
                                                               ParakeetEncoderPrecision encoderPrecision);

    // Reads a vocabulary file: a JSON array of pieces (id = index) or an
    // object from decimal ids to pieces (keys that are no integer are
    // skipped; of two keys naming one id, such as 1 and 01, one wins). Throws
    // modelNotFound when the file is missing, loadingFailed "Vocabulary file
    // has unexpected format" for another shape, and loadingFailed "Vocabulary
    // parsing failed" when it cannot be read or is not JSON.
    [[nodiscard]] static TokenVocabulary parseVocabulary(const std::filesystem::path& file);

    // Whether every required file and the vocabulary are present in
    // `repoPath(directory, version)`. Never fails.
    [[nodiscard]] static bool modelsExist(const std::filesystem::path& directory, AsrModelVersion version,
                                          ParakeetEncoderPrecision encoderPrecision);
    // The same with the version read from the path (the first folder name of
    // tdtCtc110m, v2, v3, redux, ultra, phonon2, tdtJa found in the lower-cased
    // path; v3 when none) and precision int8.
    [[nodiscard]] static bool modelsExist(const std::filesystem::path& directory);
    // Whether the files in the version's default folder are present and each
    // model loads on the CPU; problems are logged and answered false.
    [[nodiscard]] static bool isModelValid(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision);

    // ---- Loading and downloading

    using LoadOptions = AsrModelLoadOptions;
    using DownloadOptions = AsrModelDownloadOptions;

    // Loads the set from the version's folder beside `directory`, fetching
    // missing files through the hub; a failed load that a fresh download can
    // cure purges the folder and loads once more. For tdtCtc110m a CTC head
    // is attached when one can be had. Throws loadingFailed when a model is
    // missing from what the hub returned, the vocabulary's errors, and the
    // hub's, file system's and model runtime's errors unchanged.
    [[nodiscard]] static AsrModels load(const std::filesystem::path& directory, const LoadOptions& options = {},
                                        std::stop_token stop = {});
    // Fetches and loads every model once (dropping it), then the vocabulary
    // when the hub did not bring it; returns the target (default: the
    // version's default folder). Without `force` a complete folder returns at
    // once. With `force` only the version's folder beside the target is
    // removed, and only when it lies inside the target's parent folder.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& target,
                                          const DownloadOptions& options = {}, std::stop_token stop = {});
    // `download` without force, then `load` from the folder it returned.
    [[nodiscard]] static AsrModels downloadAndLoad(const std::optional<std::filesystem::path>& target,
                                                   const LoadOptions& options = {}, std::stop_token stop = {});
    // `load` from the version's default folder with precision int8.
    [[nodiscard]] static AsrModels loadFromCache(const LoadOptions& options = {}, std::stop_token stop = {});
    // `load` of v3 with precision int8 from the given folder, or from the v3
    // default folder.
    [[nodiscard]] static AsrModels loadWithAutoRecovery(const std::optional<std::filesystem::path>& directory,
                                                        const LoadOptions& options = {}, std::stop_token stop = {});
    // Fetches the version's vocabulary file from the hub's "main" branch when
    // it is missing from `repoPath(targetDir, version)`.
    static void ensureVocabularyDownloaded(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                           const std::filesystem::path& targetDir, std::stop_token stop = {});
    // Reads every file directly from `folder`, without the hub. The
    // vocabulary must hold every id below the blank id. A CTC head present in
    // the folder is loaded (any version) and its failure fails the call.
    // Throws modelNotFound for a missing model file. Ignores the progress handler.
    [[nodiscard]] static AsrModels loadLocal(const std::filesystem::path& folder, const LoadOptions& options = {});

    // The failure of a load whose hub answer lacks the joint model:
    // loadingFailed "Failed to load joint model <file>", with a hint to force
    // a fresh download for the v3 family.
    [[nodiscard]] static AsrModelsError jointLoadFailure(AsrModelVersion version, const std::string& jointFile);

    // ---- Configurations

    // Low-precision accumulation allowed, compute units cpuAndNeuralEngine.
    [[nodiscard]] static platform::MLModelConfiguration defaultConfiguration();
    // cpuOnly when the environment holds "CI" (whatever its value), else
    // cpuAndNeuralEngine; low-precision accumulation as given.
    [[nodiscard]] static platform::MLModelConfiguration optimizedConfiguration(bool enableFP16);
    // No output backings.
    [[nodiscard]] static platform::MLPredictionOptions optimizedPredictionOptions() { return {}; }
};

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine", else "unknown(<raw>)".
[[nodiscard]] std::string computeUnitsName(platform::MLComputeUnits units);

}  // namespace sonarith
