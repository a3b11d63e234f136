#include "core/stt/engines/ParakeetEngineFamily.hpp"

#include "core/foundation/AppPaths.hpp"
#include "core/foundation/Observability.hpp"
#include "core/stt/engines/STTRuntime.hpp"
#include "core/stt/engines/STTRuntimeSupport.hpp"

#include "platform/fs/FileSystem.hpp"
#include "speech/hub/Repo.hpp"

#include <mutex>

namespace tolvane::ParakeetEngineFamily {

namespace {

// The Unified build: its engine is made on first use, so that making the
// recognizer never makes an engine.
class ParakeetUnifiedRecognizer final : public SpeechRecognizer {
public:
    explicit ParakeetUnifiedRecognizer(std::function<std::shared_ptr<ParakeetUnifiedEngine>()> makeEngine)
        : makeEngine_(std::move(makeEngine)) {}

    void prepare(const STTStatusCallback& onProgress, std::stop_token stop) override {
        engine()->prepare(onProgress, std::move(stop));
    }
    bool isReady() override {
        const auto made = madeEngine();
        return made && made->isReady();
    }
    bool holdsEngine() override { return madeEngine() != nullptr; }
    STTResult transcribe(const std::filesystem::path& audioURL, STTJobKind job, const std::optional<std::string>&,
                         const STTProgressCallback& onProgress, std::stop_token stop) override {
        return engine()->transcribe(audioURL, job, onProgress, std::move(stop));
    }
    // The build recognises live dictation by itself and shows no preview.
    STTResult transcribePreview(std::span<const float>, const std::optional<std::string>&, std::stop_token) override {
        return {.text = "",
                .words = {},
                .language = "en",
                .engine = SpeechEnginePreference::parakeet,
                .engineVariant = std::string(rawValue(ParakeetModelVariant::unified))};
    }
    std::shared_ptr<NativeLiveDictating> liveDictation() override { return madeEngine(); }
    void unload() override {
        std::shared_ptr<ParakeetUnifiedEngine> released;
        {
            std::lock_guard lock(mutex_);
            released = std::move(engine_);
        }
        if (released) released->unload();
    }

private:
    std::shared_ptr<ParakeetUnifiedEngine> madeEngine() {
        std::lock_guard lock(mutex_);
        return engine_;
    }
    std::shared_ptr<ParakeetUnifiedEngine> engine() {
        std::lock_guard lock(mutex_);
        if (!engine_) {
            engine_ = makeEngine_ ? makeEngine_() : nullptr;
            if (!engine_) throw unavailableInThisBuild(SpeechEngineVariantKey::parakeet(ParakeetModelVariant::unified));
        }
        return engine_;
    }

    const std::function<std::shared_ptr<ParakeetUnifiedEngine>()> makeEngine_;
    std::mutex mutex_;
    std::shared_ptr<ParakeetUnifiedEngine> engine_;
};

ParakeetModelVariant parakeetVariantOf(const SpeechEngineVariantKey& key) {
    const auto* variant = std::get_if<ParakeetModelVariant>(&key.value);
    if (variant == nullptr) fatal("a Parakeet record was asked for another engine's build");
    return *variant;
}

// The TDT version of a build with its own folder; none for Vimbrel and Unified.
std::optional<sonarith::AsrModelVersion> folderVersionOf(const SpeechEngineVariantKey& key) {
    switch (parakeetVariantOf(key)) {
        case ParakeetModelVariant::v3: return sonarith::AsrModelVersion::v3;
        case ParakeetModelVariant::v2: return sonarith::AsrModelVersion::v2;
        case ParakeetModelVariant::vimbrel:
        case ParakeetModelVariant::unified: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

SpeechEngineFamily record(Options options) {
    auto shared = std::make_shared<const Options>(std::move(options));
    const ModelDownloader downloader = shared->modelDownloader ? shared->modelDownloader : ModelDownloader(&downloadModel);
    return {
        .engine = SpeechEnginePreference::parakeet,
        .capabilities = [](const SpeechEngineVariantKey& key) { return SpeechEngineCapabilityRegistry::capabilities(key); },
        .makeRecognizer = [shared](const SpeechRecognizerContext& context) -> std::shared_ptr<SpeechRecognizer> {
            const ParakeetModelVariant variant = parakeetVariantOf(context.key);
            if (variant == ParakeetModelVariant::unified) {
                if (!shared->makeUnifiedEngine) return nullptr;
                return std::make_shared<ParakeetUnifiedRecognizer>(shared->makeUnifiedEngine);
            }
            if (variant == ParakeetModelVariant::vimbrel && !shared->vimbrelModelStore) return nullptr;
            return std::make_shared<ParakeetTDTRecognizer>(
                ParakeetTDTRecognizer::Configuration{.variant = variant,
                                                     .inferenceGate = context.inferenceGate,
                                                     .boosting = context.boosting,
                                                     .modelLoader = shared->modelLoader,
                                                     .vimbrelModelStore = shared->vimbrelModelStore});
        },
        .downloadModels =
            [shared, downloader](const SpeechEngineVariantKey& key, const STTStatusCallback& onProgress,
                                 std::stop_token stop) {
                switch (parakeetVariantOf(key)) {
                    case ParakeetModelVariant::v3:
                        downloader(sonarith::AsrModelVersion::v3, onProgress, std::move(stop));
                        return;
                    case ParakeetModelVariant::v2:
                        downloader(sonarith::AsrModelVersion::v2, onProgress, std::move(stop));
                        return;
                    case ParakeetModelVariant::vimbrel:
                        if (!shared->vimbrelModelStore) throw unavailableInThisBuild(key);
                        shared->vimbrelModelStore->install(ParakeetTDTRecognizer::vimbrelProgressReporter(onProgress),
                                                           std::move(stop));
                        return;
                    case ParakeetModelVariant::unified:
                        if (!shared->downloadUnifiedModel) throw unavailableInThisBuild(key);
                        shared->downloadUnifiedModel(onProgress, std::move(stop));
                        return;
                }
            },
        .deleteModels =
            [](const SpeechEngineVariantKey& key) {
                const auto version = folderVersionOf(key);
                return version && deleteModel(*version);
            },
        .modelsCached =
            [](const SpeechEngineVariantKey& key) {
                const auto version = folderVersionOf(key);
                return version && isModelCached(*version);
            },
        .modelFolder = [](const SpeechEngineVariantKey& key) -> std::optional<std::filesystem::path> {
            const auto version = folderVersionOf(key);
            if (!version) return std::nullopt;
            return modelDirectory(*version);
        },
        .clearModels =
            [shared](const std::filesystem::path& modelsFolder) {
                if (shared->vimbrelModelStore) platform::removeQuietly(modelsFolder / shared->vimbrelModelStore->folderName());
            },
        .switchLoadingText = "Loading Parakeet with Core ML...",
    };
}

std::filesystem::path modelDirectory(sonarith::AsrModelVersion version) {
    return AppPaths::sonarithModelDirectory(sonarith::folderName(sonarith::repository(version)));
}

bool isModelCached(sonarith::AsrModelVersion version) {
    return sonarith::AsrModels::modelsExist(modelDirectory(version), version, sonarith::ParakeetEncoderPrecision::int8);
}

void downloadModel(sonarith::AsrModelVersion version, const STTStatusCallback& onProgress, std::stop_token stop) {
    (void)sonarith::AsrModels::download(modelDirectory(version),
                                        {.force = false,
                                         .version = version,
                                         .encoderPrecision = sonarith::ParakeetEncoderPrecision::int8,
                                         .progressHandler = STTRuntime::makeDownloadProgressHandler(onProgress)},
                                        std::move(stop));
}

bool deleteModel(sonarith::AsrModelVersion version) {
    const ObservabilityOperationContext context = Observability::childOperationContext(Date());
    const bool removed = sttruntime::removeModelFolder(modelDirectory(version));
    sttruntime::sendModelDeleteOperation(context, removed,
                                         {TelemetryModelKind::parakeetSTT, SpeechEnginePreference::parakeet,
                                          version == sonarith::AsrModelVersion::v2 ? "v2" : "v3"});
    return removed;
}

}  // namespace tolvane::ParakeetEngineFamily
