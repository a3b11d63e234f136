#pragma once
// The recognition engines that come as abstract adapters, and the factory
// that makes those of the families without a record in the registry of
// recognizer families (SpeechEngineRegistry.hpp). Each adapter serialises its
// own state and may be called from any thread; its recognitions map their own
// failures to `STTError` and stop with `CancellationError` when their stop
// token fires.
//
// A factory answers null for an engine this build does not have; the runtime
// then fails with `STTError::engineStartFailed` "<model> is not available in
// this build.". `SpeechEngineFactory::unavailable()` has none of them. The
// engines' model operations (downloads, deletes) go through the factory too:
// a download answers false and a delete false when the engine is absent. A
// family that moves onto the registry takes its operations out of the
// factory into its record.

#include "core/foundation/ANEInferenceGate.hpp"
#include "core/speechengine/SpeechEngineModelVariants.hpp"
#include "core/stt/STTResult.hpp"
#include "core/stt/STTTranscribing.hpp"

#include "platform/preferences/PreferencesDomain.hpp"
#include "speech/asr/AsrModels.hpp"
#include "speech/hub/DownloadProgress.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

namespace tolvane {

// An engine that recognises a live dictation as it is spoken.
class NativeLiveDictating {
public:
    virtual ~NativeLiveDictating() = default;

    // The model is loaded.
    [[nodiscard]] virtual bool isReady() = 0;
    // An absent language means automatic. `onPartial` receives the growing text.
    virtual void beginLiveDictation(const std::optional<std::string>& language, const STTPartialCallback& onPartial,
                                    std::stop_token stop) = 0;
    // 16 kHz mono samples.
    virtual void processLiveDictationSamples(std::span<const float> samples, std::stop_token stop) = 0;
    virtual STTResult finishLiveDictation(std::stop_token stop) = 0;
    // Does not throw.
    virtual void cancelLiveDictation() = 0;
};

// The `unified` Parakeet build (made through the Parakeet record's options).
class ParakeetUnifiedEngine : public NativeLiveDictating {
public:
    // Downloads and loads its models.
    virtual void prepare(const STTStatusCallback& onProgress, std::stop_token stop) = 0;
    // Prepares itself when needed.
    virtual STTResult transcribe(const std::filesystem::path& audioURL, STTJobKind job,
                                 const STTProgressCallback& onProgress, std::stop_token stop) = 0;
    virtual void unload() = 0;
};

// The multilingual Nemotron streaming model, built for one language.
class NemotronEngine : public NativeLiveDictating {
public:
    virtual void prepare(const STTStatusCallback& onProgress, std::stop_token stop) = 0;
    virtual STTResult transcribe(const std::filesystem::path& audioURL, STTJobKind job,
                                 const std::optional<std::string>& language, const STTProgressCallback& onProgress,
                                 std::stop_token stop) = 0;
    virtual void unload() = 0;
};

// The English Nemotron streaming model.
class NemotronEnglishEngine : public NativeLiveDictating {
public:
    virtual void prepare(const STTStatusCallback& onProgress, std::stop_token stop) = 0;
    virtual STTResult transcribe(const std::filesystem::path& audioURL, STTJobKind job,
                                 const STTProgressCallback& onProgress, std::stop_token stop) = 0;
    virtual void unload() = 0;
};

class WhisperEngine {
public:
    virtual ~WhisperEngine() = default;
    virtual void prepare(const STTStatusCallback& onProgress, std::stop_token stop) = 0;
    // An absent language lets the engine use its own default.
    virtual STTResult transcribe(const std::filesystem::path& audioURL, const std::optional<std::string>& language,
                                 const STTProgressCallback& onProgress, std::stop_token stop) = 0;
    virtual STTResult transcribe(std::span<const float> samples, const std::optional<std::string>& language,
                                 const STTProgressCallback& onProgress, std::stop_token stop) = 0;
    virtual void unload() = 0;
    // The pipeline is loaded and answers at once. Asked by readiness checks only.
    [[nodiscard]] virtual bool isLoaded() { return false; }
};

class CohereTranscribeEngine {
public:
    enum class ComputePolicy { ane, gpu };
    // The preference that picks the policy: exactly "gpu" gives `gpu`,
    // anything else or nothing `ane`.
    static constexpr std::string_view computePolicyKey = "cohereComputePolicy";

    virtual ~CohereTranscribeEngine() = default;
    virtual void prepare(const STTStatusCallback& onProgress, std::stop_token stop) = 0;
    virtual STTResult transcribe(const std::filesystem::path& audioURL, STTJobKind job,
                                 const std::optional<std::string>& language, const STTProgressCallback& onProgress,
                                 std::stop_token stop) = 0;
    virtual void unload() = 0;
    // Its models are loaded. Asked by readiness checks only.
    [[nodiscard]] virtual bool isLoaded() { return false; }
};

// The pinned Vimbrel model of the `vimbrel` Parakeet build (given in the
// Parakeet record's options).
class VimbrelModelStore {
public:
    virtual ~VimbrelModelStore() = default;
    // "vimbrel-coreml-" and the first eight hexadecimal digits of the pinned revision.
    [[nodiscard]] virtual std::string folderName() const = 0;
    // The model is installed and verified in `folder`.
    [[nodiscard]] virtual bool installed(const std::filesystem::path& folder) const = 0;
    [[nodiscard]] virtual sonarith::AsrModels load(const std::filesystem::path& folder) const = 0;
    // Downloads, verifies and installs the model once for all concurrent
    // callers, reporting fractions from 0 to 1.
    virtual void install(const std::function<void(double fraction)>& progress, std::stop_token stop) = 0;
};

// Makes the engines on first use. Every member may answer null: the engine
// is not part of this build.
class SpeechEngineFactory {
public:
    virtual ~SpeechEngineFactory() = default;

    // `language` is normalised; absent means automatic.
    [[nodiscard]] virtual std::shared_ptr<NemotronEngine> makeNemotronEngine(
        NemotronModelVariant /*modelVariant*/, const std::optional<std::string>& /*language*/) {
        return nullptr;
    }
    [[nodiscard]] virtual std::shared_ptr<NemotronEnglishEngine> makeNemotronEnglishEngine(
        const std::shared_ptr<ANEInferenceGate>& /*inferenceGate*/) {
        return nullptr;
    }
    // `downloadBase`: none selects the engine's own folder.
    [[nodiscard]] virtual std::shared_ptr<WhisperEngine> makeWhisperEngine(
        const std::string& /*model*/, const std::optional<std::string>& /*language*/,
        const std::optional<std::filesystem::path>& /*downloadBase*/, const platform::PreferencesDomain& /*defaults*/) {
        return nullptr;
    }
    [[nodiscard]] virtual std::shared_ptr<CohereTranscribeEngine> makeCohereTranscribeEngine(
        CohereTranscribeEngine::ComputePolicy /*computePolicy*/, const std::string& /*defaultLanguage*/) {
        return nullptr;
    }

    // Static model queries of the engines; false when the engine is absent.
    [[nodiscard]] virtual bool isNemotronModelCached(NemotronModelVariant /*modelVariant*/,
                                                     const std::optional<std::string>& /*language*/) {
        return false;
    }
    [[nodiscard]] virtual bool isNemotronEnglishModelCached() { return false; }

    // Model downloads, reporting progress texts or hub reports; they throw
    // on failure and `CancellationError` when stopped.
    virtual bool downloadNemotronEnglishModel(const STTStatusCallback& /*onProgress*/, std::stop_token /*stop*/) {
        return false;
    }
    // `languageCode` is a normalised language or "auto".
    virtual bool downloadNemotronMultilingualModel(const std::string& /*languageCode*/, int /*chunkMs*/,
                                                   const std::filesystem::path& /*modelsFolder*/,
                                                   const sonarith::DownloadProgressHandler& /*progressHandler*/,
                                                   std::stop_token /*stop*/) {
        return false;
    }

    // Model deletes: true when the model's files were there and are gone.
    // They never throw. A language that is absent, empty or "auto" deletes
    // every language of the multilingual model.
    virtual bool deleteNemotronModel(NemotronModelVariant /*modelVariant*/,
                                     const std::optional<std::string>& /*language*/) {
        return false;
    }
    virtual bool deleteNemotronEnglishModel() { return false; }
    // Also drops the variant from the optimised variants in `defaults`.
    virtual bool deleteWhisperModel(const std::string& /*model*/, const std::filesystem::path& /*downloadBase*/,
                                    const platform::PreferencesDomain& /*defaults*/) {
        return false;
    }
    // Removes `cacheRoot`, then its parent when that is left empty.
    virtual bool deleteCohereModel(const std::filesystem::path& /*cacheRoot*/) { return false; }

    // The factory of this build: none of its engines.
    [[nodiscard]] static std::shared_ptr<SpeechEngineFactory> unavailable();
};

}  // namespace tolvane
