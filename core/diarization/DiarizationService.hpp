#pragma once
// The offline speaker diarization service: runs the whole-file diarizer over
// an audio file, renumbers its speakers by first appearance ("S1", "S2", ...),
// converts times to whole milliseconds and attaches one voice embedding per
// speaker, stamped with the identity of the model and pipeline settings.
//
//     DiarizationService service(SpeakerDiarizationConstraint::exact(2));
//     TolvaneDiarizationResult result = service.diarize(wav, std::nullopt, stop);
//
// The models are prepared once per object (PLDA parameter repair, model set
// load) on a thread of their own that no caller's stop token reaches; callers
// arriving meanwhile share that preparation, and a caller whose stop fires
// while waiting leaves with CancellationError while it goes on. A failed
// preparation is forgotten, so the next call tries again. Every call builds
// its own pipeline driver over the loaded models. The mutex only guards the
// object's state: loading, waiting and the pipeline run with it released.
//
// The static members are the service's fixed settings: the pipeline
// configuration the application runs, the model identity derived from it,
// where the model files live and whether they are there, and the repair of a
// damaged PLDA parameter file.

#include "core/foundation/ANEInferenceGate.hpp"
#include "core/speakers/SpeakerEmbedding.hpp"
#include "core/transcription/DiarizationServiceProtocol.hpp"
#include "speech/diarization/common/DiarizationResult.hpp"
#include "speech/diarization/offline/OfflineDiarizerConfig.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class CancellationResponsiveTaskAwaiter;

// One configured pipeline driver with its models installed; the service asks
// it for one run and drops it.
class OfflineDiarizerManaging {
public:
    // (windows done, estimated window total).
    using ProgressCallback = std::function<void(int, int)>;

    virtual ~OfflineDiarizerManaging() = default;
    // Reads the file and runs the whole pipeline. Throws the pipeline's
    // errors (OfflineDiarizationError::noSpeechDetected among them) and
    // CancellationError.
    [[nodiscard]] virtual sonarith::DiarizationResult process(const std::filesystem::path& audioURL,
                                                              const ProgressCallback& progressCallback,
                                                              std::stop_token stop) = 0;
};

class DiarizationService final : public DiarizationServiceProtocol {
public:
    // A new driver for a run under the constraint (none: the configuration's own counts).
    using ManagerFactory =
        std::function<std::shared_ptr<OfflineDiarizerManaging>(const std::optional<SpeakerDiarizationConstraint>&)>;
    // Prepares the models below the models root and returns the driver
    // factory. Runs on the preparation's own thread; `stop` fires only when
    // the service is destroyed.
    using LoadManagerFactory =
        std::function<ManagerFactory(const std::filesystem::path& modelsDirectory, std::stop_token stop)>;
    // The hub's small-file fetch: (url, description, attempts, minimum back-off seconds, stop).
    using FetchFile = std::function<std::vector<std::uint8_t>(const std::string& url, const std::string& description,
                                                              int maxAttempts, double minBackoff, std::stop_token stop)>;

    static constexpr std::string_view embeddingModelId = "sonarith-wespeaker-256";
    static constexpr std::string_view progressDownloading = "Downloading speaker models...";
    static constexpr std::string_view progressReady = "Speaker models ready";

    // What the general initialiser stores, unchanged.
    struct Components {
        LoadManagerFactory loadManagerFactory;
        std::filesystem::path modelsDirectory;
        std::optional<SpeakerDiarizationConstraint> explicitConstraint;
        // Must outlive the service.
        ANEInferenceGate* inferenceGate = &ANEInferenceGate::shared();
        SpeakerModelIdentity modelIdentity;
    };

    // The high-accuracy configuration; `speakerConstraint` replaces every
    // call's constraint. No models folder: the application's.
    explicit DiarizationService(SpeakerDiarizationConstraint speakerConstraint,
                                const std::optional<std::filesystem::path>& modelsDirectory = std::nullopt);
    // Any configuration, each call's constraint applies.
    explicit DiarizationService(sonarith::OfflineDiarizerConfig config,
                                const std::optional<std::filesystem::path>& modelsDirectory = std::nullopt);
    explicit DiarizationService(Components components);
    // Stops a preparation still running (it ends on its own thread).
    ~DiarizationService() override;
    DiarizationService(const DiarizationService&) = delete;
    DiarizationService& operator=(const DiarizationService&) = delete;

    // Speaker turns, speakers, speaking time and embeddings. No speech gives
    // the empty result; preparation and pipeline errors are thrown, and
    // CancellationError whenever `stop` was requested.
    TolvaneDiarizationResult diarize(const std::filesystem::path& audioURL,
                                     const std::optional<SpeakerDiarizationConstraint>& speakerConstraint,
                                     std::stop_token stop) override;
    using DiarizationServiceProtocol::diarize;

    // Reports progressDownloading, prepares (or reuses the loaded models),
    // then reports progressReady; a failure is thrown without the second text.
    void prepareModels(const ProgressCallback& onProgress, std::stop_token stop) override;
    using DiarizationServiceProtocol::prepareModels;
    [[nodiscard]] std::optional<SpeakerDiarizationConstraint> explicitSpeakerConstraint() override;
    [[nodiscard]] bool isReady() override;
    [[nodiscard]] bool hasCachedModels() override;

    [[nodiscard]] const std::filesystem::path& modelsDirectory() const { return modelsDirectory_; }
    [[nodiscard]] const SpeakerModelIdentity& modelIdentity() const { return modelIdentity_; }

    // ---- fixed settings

    // The default configuration with a window step of a tenth of the window,
    // no minimum segment length for embeddings and zero-vote re-embedding on
    // (from 0.4 s).
    [[nodiscard]] static sonarith::OfflineDiarizerConfig highAccuracyConfig();
    [[nodiscard]] static SpeakerModelIdentity defaultModelIdentity();
    // The thirteen "key=value" settings joined by ";" that the identity hashes.
    [[nodiscard]] static std::string modelIdentityText(const sonarith::OfflineDiarizerConfig& config);
    // embeddingModelId and the first 8 bytes of the text's SHA-256 as 16 lowercase hex digits.
    [[nodiscard]] static SpeakerModelIdentity modelIdentity(const sonarith::OfflineDiarizerConfig& config);

    // The given folder or the application's models folder, standardised.
    [[nodiscard]] static std::filesystem::path modelsRoot(const std::optional<std::filesystem::path>& directory);
    // <models root>/speaker-diarization
    [[nodiscard]] static std::filesystem::path modelCacheDirectory(
        const std::optional<std::filesystem::path>& directory = std::nullopt);
    // The revision marker names the pinned revision and every required model is there.
    [[nodiscard]] static bool isModelCached(const std::optional<std::filesystem::path>& directory = std::nullopt);
    // Removes the model folder (a symbolic link there is removed, not
    // followed); failures are ignored.
    static void clearModelCache(const std::optional<std::filesystem::path>& directory = std::nullopt);

    // Replaces a local "plda-parameters.json" that fails validPLDAParameters
    // with the hub's copy at the pinned revision, written atomically. Does
    // nothing offline or without a local file. A malformed download throws
    // OfflineDiarizationError::processingFailed and keeps the local file;
    // read, address, fetch and write errors are thrown.
    static void repairPLDAParameters(const std::optional<std::filesystem::path>& directory, bool offlineMode,
                                     const FetchFile& fetch, std::stop_token stop = {});
    // A JSON object with tensors.psi.data_base64 decoding to a non-empty
    // multiple of 4 bytes.
    [[nodiscard]] static bool validPLDAParameters(std::span<const std::uint8_t> bytes);

    // The application's loader for a configuration: PLDA repair with the
    // hub's offline flag and fetch, then the model set load; the factory
    // builds a driver over the loaded set with the constraint applied.
    [[nodiscard]] static LoadManagerFactory modelLoader(sonarith::OfflineDiarizerConfig config);
    // The constraint on the clustering counts: exact sets numSpeakers only, a
    // range min and max only, none keeps the configuration.
    [[nodiscard]] static sonarith::OfflineDiarizerConfig applying(
        const std::optional<SpeakerDiarizationConstraint>& constraint, sonarith::OfflineDiarizerConfig config);

    // The pipeline's answer in the transcript's terms.
    [[nodiscard]] static TolvaneDiarizationResult mapResult(const sonarith::DiarizationResult& result,
                                                           const SpeakerModelIdentity& identity);

private:
    struct State;

    void ensureModelsPrepared(std::stop_token stop);

    LoadManagerFactory loadManagerFactory_;
    std::filesystem::path modelsDirectory_;
    ANEInferenceGate* inferenceGate_;
    std::optional<SpeakerDiarizationConstraint> explicitConstraint_;
    SpeakerModelIdentity modelIdentity_;
    // Shared with the preparation thread, which may outlive this object.
    std::shared_ptr<State> state_;
};

}  // namespace tolvane
