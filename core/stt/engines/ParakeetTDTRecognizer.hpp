#pragma once
// The Parakeet TDT recognizer (the v3, v2 and Vimbrel builds): two managers
// over one loaded model set, dictation and previews on the interactive one,
// every other job on the background one. A short dictation is decoded from
// memory with trailing silence, everything else from the file; results are
// boosted with the user's vocabulary where the build supports it.
//
// Locking: one mutex guards the state; decoding, loading, boosting and every
// wait happen with it released. One initialisation runs at a time and every
// caller that arrives meanwhile joins it; it commits under a generation
// number that `unload` raises, so stale initialisation work commits nothing.

#include "base/OutcomeSlot.hpp"
#include "base/Task.hpp"
#include "core/stt/engines/SpeechEngineFamily.hpp"

#include "speech/asr/ASRResult.hpp"
#include "speech/asr/AsrModelVersion.hpp"
#include "speech/asr/AsrModels.hpp"
#include "speech/hub/DownloadProgress.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace sonarith {
class AsrManager;
}

namespace tolvane {

class ParakeetTDTRecognizer final : public SpeechRecognizer {
public:
    // Loads the model set of a version, downloading it when missing, with
    // download and compile reports for the handler.
    using ModelLoader = std::function<sonarith::AsrModels(
        sonarith::AsrModelVersion version, const sonarith::DownloadProgressHandler& progress, std::stop_token stop)>;

    struct Configuration {
        // v3, v2 or vimbrel.
        ParakeetModelVariant variant = ParakeetModelVariant::v3;
        std::shared_ptr<ANEInferenceGate> inferenceGate;
        SpeechRecognizerBoosting boosting;
        // None: download into and load from the version's folder of the
        // speech-model folder.
        ModelLoader modelLoader{};
        // The pinned model of the Vimbrel build.
        std::shared_ptr<VimbrelModelStore> vimbrelModelStore{};
    };

    explicit ParakeetTDTRecognizer(Configuration configuration);
    // Stops and joins an initialisation in flight.
    ~ParakeetTDTRecognizer() override;
    ParakeetTDTRecognizer(const ParakeetTDTRecognizer&) = delete;
    ParakeetTDTRecognizer& operator=(const ParakeetTDTRecognizer&) = delete;

    // A dictation whose audio needs at most this many 16 kHz samples is
    // decoded from memory (14.5 s).
    static constexpr std::int64_t shortDictationSampleLimit = 232'000;
    static constexpr double trailingSilenceSeconds = 0.5;
    // The longest file audio loaded for boosting (300 s).
    static constexpr std::int64_t customVocabularySidecarSampleLimit = 4'800'000;

    void prepare(const STTStatusCallback& onProgress, std::stop_token stop) override;
    [[nodiscard]] bool isReady() override;
    [[nodiscard]] bool holdsEngine() override;
    [[nodiscard]] bool isPreparing() override;
    STTResult transcribe(const std::filesystem::path& audioURL, STTJobKind job,
                         const std::optional<std::string>& language, const STTProgressCallback& onProgress,
                         std::stop_token stop) override;
    STTResult transcribePreview(std::span<const float> samples, const std::optional<std::string>& language,
                                std::stop_token stop) override;
    void unload() override;

    // A short clip as 16 kHz mono samples; none when it cannot be read or
    // needs more than `maxSamples` (measured before resampling as the ceiling
    // of frames × 16,000 / rate). `checkCancellation` runs before each step;
    // its error ends the load.
    [[nodiscard]] static std::optional<std::vector<float>> loadShortDictationSamples16k(
        const std::filesystem::path& path, std::int64_t maxSamples,
        const std::function<void()>& checkCancellation = {});
    // The file's samples for boosting; empty when the loader gives none.
    [[nodiscard]] static std::vector<float> customVocabularySidecarSamples(const std::filesystem::path& audioPath,
                                                                           const std::stop_token& stop);
    // The samples followed by `seconds` × `sampleRate` zeros (truncated);
    // unchanged when any of the three is empty or not positive.
    [[nodiscard]] static std::vector<float> appendingTrailingSilence(std::vector<float> samples, double seconds,
                                                                     int sampleRate);
    // "Preparing Vimbrel: <percent>%" texts from install fractions.
    [[nodiscard]] static std::function<void(double)> vimbrelProgressReporter(const STTStatusCallback& onProgress);

private:
    friend struct STTRuntimeTestAccess;

    // One initialisation; every caller that joins it waits for the same outcome.
    struct Initialization {
        std::uint64_t generation = 0;
        // The callers waiting for it, the one that started it included.
        int callers = 1;
        std::shared_ptr<detail::OutcomeSlot<void>> outcome = std::make_shared<detail::OutcomeSlot<void>>();
        std::unique_ptr<Task<void>> task;
    };

    void ensureInitialized(const STTStatusCallback& onProgress, const std::stop_token& stop);
    void runInitialization(const STTStatusCallback& onProgress, std::uint64_t generation, const std::stop_token& stop);
    sonarith::AsrModels loadVimbrelModels(const STTStatusCallback& onProgress, const std::stop_token& stop);
    STTResult decode(const std::filesystem::path& audioURL, STTJobKind job, const STTProgressCallback& onProgress,
                     const std::stop_token& stop);
    sonarith::ASRResult decodeUnderGate(const std::function<sonarith::ASRResult()>& decode,
                                        const std::stop_token& stop);
    [[nodiscard]] STTResult makeResult(const sonarith::ASRResult& decoded) const;
    sonarith::ASRResult boost(sonarith::ASRResult result, CustomVocabularyBoostingPreparationMode preparationMode,
                              const std::function<std::vector<float>()>& loadAudioSamples,
                              const std::stop_token& stop) const;

    const ParakeetModelVariant variant_;
    const sonarith::AsrModelVersion version_;
    const std::shared_ptr<ANEInferenceGate> inferenceGate_;
    const SpeechRecognizerBoosting boosting_;
    const ModelLoader modelLoader_;
    const std::shared_ptr<VimbrelModelStore> vimbrelModelStore_;

    mutable std::mutex mutex_;
    std::shared_ptr<sonarith::AsrManager> interactiveManager_;
    std::shared_ptr<sonarith::AsrManager> backgroundManager_;
    std::optional<sonarith::AsrModels> models_;
    std::optional<int> decoderLayerCount_;
    std::shared_ptr<Initialization> initialization_;
    std::uint64_t initializationGeneration_ = 0;
};

}  // namespace tolvane
