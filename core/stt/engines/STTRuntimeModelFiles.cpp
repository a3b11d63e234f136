// Model files of the engines without a family record: Nemotron downloads,
// Whisper and Nemotron deletes, and clearing every local speech-model cache.
// Every delete, every cache clearing and every Nemotron download with
// telemetry sends one "model_operation" event.

#include "core/stt/engines/STTRuntime.hpp"

#include "core/foundation/AppPaths.hpp"
#include "core/foundation/Observability.hpp"
#include "core/stt/SpeechEngineCapabilityRegistry.hpp"
#include "core/stt/engines/STTRuntimeSupport.hpp"
#include "core/telemetry/Telemetry.hpp"
#include "core/telemetry/TelemetryErrorClassifier.hpp"

#include "platform/fs/FileSystem.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/Repo.hpp"

#include <algorithm>
#include <system_error>

namespace tolvane {

namespace fs = std::filesystem;

namespace {

constexpr int nemotronChunkMs = 1120;
constexpr std::string_view automaticLanguage = "auto";

using sttruntime::ModelOperationIdentity;
using sttruntime::sendModelDeleteOperation;
using sttruntime::sendModelOperation;

// The models folder of the state-folder override may be removed only when it
// is the absolute "<state folder>/…/Sonarith/Models" and no folder on the way
// down from the state folder is a link.
bool isRemovableModelsFolder(const fs::path& models, const fs::path& stateFolder) {
    if (!models.is_absolute() || !stateFolder.is_absolute()) return false;
    const fs::path normalized = models.lexically_normal();
    const fs::path root = stateFolder.lexically_normal();
    if (normalized.filename() != "Models" || normalized.parent_path().filename() != "Sonarith") return false;
    const fs::path relative = normalized.lexically_relative(root);
    if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".") return false;
    fs::path step = root;
    for (auto part = relative.begin(); part != relative.end(); ++part) {
        step /= *part;
        std::error_code error;
        if (std::next(part) != relative.end() && fs::is_symlink(fs::symlink_status(step, error))) return false;
    }
    return true;
}

}  // namespace

// ==================================================================== downloads

void STTRuntime::downloadNemotronModel(const NemotronModelDownload& download, SpeechEngineFactory& engineFactory,
                                       std::stop_token stop) {
    const auto downloader = [&engineFactory](NemotronModelVariant modelVariant,
                                             const std::optional<std::string>& language,
                                             const STTStatusCallback& onProgress, std::stop_token downloadStop) {
        bool present = false;
        if (modelVariant == NemotronModelVariant::english1120) {
            present = engineFactory.downloadNemotronEnglishModel(onProgress, downloadStop);
        } else {
            const std::string code = SpeechEnginePreferences::normalizeNemotronLanguage(language).value_or(
                std::string(automaticLanguage));
            present = engineFactory.downloadNemotronMultilingualModel(code, nemotronChunkMs,
                                                                      AppPaths::resolvedSonarithModelsDir(processEnvironment()),
                                                                      makeDownloadProgressHandler(onProgress),
                                                                      downloadStop);
        }
        if (!present) throw unavailableInThisBuild(SpeechEngineVariantKey::nemotron(modelVariant));
    };
    downloadNemotronModel(download, NemotronModelDownloader(downloader), std::move(stop));
}

void STTRuntime::downloadNemotronModel(const NemotronModelDownload& download,
                                       const NemotronModelDownloader& downloader, std::stop_token stop) {
    const ObservabilityOperationContext context = Observability::childOperationContext(Date());
    const ModelOperationIdentity identity{TelemetryModelKind::nemotronSTT, SpeechEnginePreference::nemotron,
                                          std::string(rawValue(download.modelVariant))};
    if (download.emitTelemetry) {
        Telemetry::send(TelemetryEventSpec::ModelDownloadStarted{.modelKind = identity.modelKind,
                                                                 .speechEngine = identity.speechEngine,
                                                                 .engineVariant = identity.engineVariant});
    }
    try {
        downloader(download.modelVariant, download.language, download.onProgress, stop);
    } catch (const CancellationError&) {
        if (download.emitTelemetry) {
            sendModelOperation(context, TelemetryModelOperationAction::download, ObservabilityOutcome::cancelled,
                               TelemetryModelOperationStage::download, identity, "CancellationError");
        }
        throw CancellationError();
    } catch (...) {
        const auto error = std::current_exception();
        if (download.emitTelemetry) {
            const std::string errorType = TelemetryErrorClassifier::classify(error);
            std::string detail = TelemetryErrorClassifier::sanitize(sttruntime::describeError(error));
            if (detail.size() > TelemetryErrorClassifier::detailLimit) detail.resize(TelemetryErrorClassifier::detailLimit);
            Telemetry::send(TelemetryEventSpec::ModelDownloadFailed{.errorType = errorType,
                                                                    .errorDetail = detail,
                                                                    .modelKind = identity.modelKind,
                                                                    .speechEngine = identity.speechEngine,
                                                                    .engineVariant = identity.engineVariant});
            sendModelOperation(context, TelemetryModelOperationAction::download, ObservabilityOutcome::failure,
                               TelemetryModelOperationStage::download, identity, errorType);
        }
        throw;
    }
    if (download.emitTelemetry) {
        Telemetry::send(TelemetryEventSpec::ModelDownloadCompleted{
            .durationSeconds = std::max(0.0, Date().timeIntervalSince(context.startedAt)),
            .modelKind = identity.modelKind,
            .speechEngine = identity.speechEngine,
            .engineVariant = identity.engineVariant});
        sendModelOperation(context, TelemetryModelOperationAction::download, ObservabilityOutcome::success,
                           TelemetryModelOperationStage::download, identity);
    }
}

// ==================================================================== deletes

bool STTRuntime::deleteWhisperModel(const std::string& variant, const platform::PreferencesDomain& defaults,
                                    SpeechEngineFactory& engineFactory) {
    const ObservabilityOperationContext context = Observability::childOperationContext(Date());
    const bool removed = engineFactory.deleteWhisperModel(variant, fs::path(AppPaths::whisperModelsDir()), defaults);
    const auto known = WhisperModelVariants::normalize(variant);
    sendModelDeleteOperation(context, removed,
                        {TelemetryModelKind::whisperSTT, SpeechEnginePreference::whisper,
                         known ? std::string(rawValue(*known)) : variant});
    return removed;
}

bool STTRuntime::deleteNemotronModel(NemotronModelVariant modelVariant, const std::optional<std::string>& language,
                                     SpeechEngineFactory& engineFactory) {
    const ObservabilityOperationContext context = Observability::childOperationContext(Date());
    const bool removed = modelVariant == NemotronModelVariant::english1120
                             ? engineFactory.deleteNemotronEnglishModel()
                             : engineFactory.deleteNemotronModel(modelVariant, language);
    sendModelDeleteOperation(context, removed,
                        {TelemetryModelKind::nemotronSTT, SpeechEnginePreference::nemotron,
                         std::string(rawValue(modelVariant))});
    return removed;
}

// ==================================================================== cache clearing

void STTRuntime::clearSonarithModelCaches(const std::map<std::string, std::string>& environment,
                                          const SpeechEngineRegistry& engines) {
    const AppPathsResolver paths = AppPaths::resolver(environment, AppPaths::mainBundleIdentifier());
    const fs::path models = paths.sonarithModelsDirURL();
    if (const auto stateFolder = paths.debugAppStateDir()) {
        // Only the models folder of the state folder; the package's own
        // caches belong to the real installation.
        if (isRemovableModelsFolder(models, fs::path(*stateFolder))) platform::removeQuietly(models);
        return;
    }
    for (const SpeechEnginePreference engine : engines.engines()) {
        if (const auto& clearModels = engines.family(engine)->clearModels) clearModels(models);
    }
    sonarith::ModelHub::clearAllCaches();
}

void STTRuntime::clearModelCache() {
    const ObservabilityOperationContext context = Observability::childOperationContext(Date());
    SpeechEnginePreference engine;
    std::optional<std::string> variant;
    {
        std::lock_guard lock(mutex_);
        engine = speechEngine_;
        variant = capabilitiesLocked(engine).telemetryIdentity.engineVariant.value(defaults_);
    }
    shutdown();
    const Environment environment = processEnvironment();
    clearSonarithModelCaches(environment, *engines_);
    const fs::path models = AppPaths::resolvedSonarithModelsDir(environment);
    platform::removeQuietly(fs::path(AppPaths::resolver(environment, AppPaths::mainBundleIdentifier()).whisperModelsDir()));
    (void)sttruntime::removeModelFolder(models / sonarith::folderName(sonarith::Repo::nemotronMultilingual));
    (void)sttruntime::removeModelFolder(
        (models / sonarith::folderName(sonarith::Repo::nemotronStreaming1120)).parent_path());
    (void)engineFactory_->deleteCohereModel(
        (models / sonarith::folderName(sonarith::Repo::cohereTranscribeCoreml)).parent_path());
    {
        std::lock_guard lock(mutex_);
        setBackgroundWarmUpStateLocked(STTWarmUpState::idle());
    }
    sendModelOperation(context, TelemetryModelOperationAction::clearCache, ObservabilityOutcome::success,
                       TelemetryModelOperationStage::clearCache,
                       {TelemetryModelKind::localSpeechStack, engine, variant});
}

}  // namespace tolvane
