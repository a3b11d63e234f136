#pragma once
// The one object through which the rest of the system reaches speech
// recognition. Construction assembles the speech stack (one runtime that owns
// every engine and one scheduler over it) and loads nothing; every operation
// is handed unchanged to the scheduler, which answers it. The client adds no
// policy and keeps no state of its own.
//
// Live dictation and telemetry attribution are the scheduler's: a holder that
// needs them holds the scheduler itself.
//
//     auto client = STTClient::make({.parakeetModelVariant = SpeechEnginePreferences::parakeetModelVariant(defaults),
//                                    .speechEngine = SpeechEnginePreferences::current(defaults),
//                                    ...});
//     STTResult result = client->transcribe(path, STTJobKind::fileTranscription, stop);

#include "core/stt/STTScheduler.hpp"
#include "core/stt/STTTranscribing.hpp"
#include "core/stt/engines/SpeechEngineAdapters.hpp"
#include "core/stt/engines/SpeechEngineRegistry.hpp"
#include "core/text/CustomVocabularyBoosting.hpp"

#include "platform/preferences/PreferencesDomain.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tolvane {

class CustomWordRepositoryProtocol;

class STTClient final : public SpeechEngineRoutedTranscribing,
                        public STTRuntimeManaging,
                        public STTDictationPreviewTranscribing,
                        public SpeechEngineSwitching,
                        public SpeechEngineSwitchAvailabilityProviding,
                        public SpeechEngineSessionManaging,
                        public SpeechEngineRoutedWarmUpManaging {
public:
    struct Configuration {
        ParakeetModelVariant parakeetModelVariant = SpeechEnginePreferences::defaultParakeetModelVariant;
        SpeechEnginePreference speechEngine = SpeechEnginePreference::parakeet;
        NemotronModelVariant nemotronModelVariant = SpeechEnginePreferences::defaultNemotronModelVariant;
        // As stored in the preferences; the runtime normalises it.
        std::string whisperModelVariant = std::string(SpeechEnginePreferences::defaultWhisperModelVariant);
        platform::PreferencesDomain defaults = platform::PreferencesDomain::shared();
        // The source of the user's custom words; none: no boosting terms.
        std::shared_ptr<CustomWordRepositoryProtocol> customWordRepository{};
        // None: the runtime's own keyword-spotting rescorer.
        std::shared_ptr<CustomVocabularyRescoring> customVocabularyRescorer{};
        // Asked each time it matters; none: the stored preference
        // "customVocabularyRecognitionBoostingEnabled", read at each call.
        std::function<bool()> customVocabularyRecognitionBoostingEnabled{};
        // The adapters of the engines without a family record; none:
        // `SpeechEngineFactory::unavailable()`.
        std::shared_ptr<SpeechEngineFactory> engineFactory{};
        // The recognizer families; none: `SpeechEngineRegistry::standard()`.
        std::shared_ptr<const SpeechEngineRegistry> engines{};
    };

    [[nodiscard]] static std::shared_ptr<STTClient> make(Configuration configuration);

    // Every operation below is the scheduler's, unchanged.
    using SpeechEngineRoutedTranscribing::transcribe;
    STTResult transcribe(const std::string& audioPath, STTJobKind job, const STTProgressCallback& onProgress,
                         std::stop_token stop) override;
    STTResult transcribe(const std::string& audioPath, STTJobKind job, const SpeechEngineSelection& speechEngine,
                         const STTProgressCallback& onProgress, std::stop_token stop) override;
    STTResult transcribeDictationPreview(std::span<const float> samples, const SpeechEngineSelection& speechEngine,
                                         std::stop_token stop) override;
    void cancelDictationPreview() override;

    using STTRuntimeManaging::warmUp;
    void warmUp(const STTStatusCallback& onProgress, std::stop_token stop) override;
    void warmUp(const SpeechEngineSelection& speechEngine, const STTStatusCallback& onProgress,
                std::stop_token stop) override;
    void backgroundWarmUp() override;
    STTWarmUpObservation observeWarmUpProgress() override;
    void removeWarmUpObserver(const UUID& id) override;
    bool isReady() override;
    bool isReady(const SpeechEngineSelection& speechEngine) override;
    void clearModelCache() override;
    void shutdown() override;

    // Sends no progress text.
    void setSpeechEngine(SpeechEnginePreference engine, std::stop_token stop) override;
    void setSpeechEngine(SpeechEnginePreference engine, const STTStatusCallback& onProgress,
                         std::stop_token stop) override;
    void setParakeetModelVariant(ParakeetModelVariant variant, const STTStatusCallback& onProgress,
                                 std::stop_token stop) override;
    void setNemotronModelVariant(NemotronModelVariant variant, const STTStatusCallback& onProgress,
                                 std::stop_token stop) override;
    SpeechEngineSwitchAvailability engineSwitchAvailability() override;
    SpeechEngineLease beginSpeechEngineSession() override;
    void endSpeechEngineSession(const SpeechEngineLease& lease) override;

    // ---------------------------------------------------------------- model queries, no client needed

    // `english1120` asks the English engine and ignores the language.
    [[nodiscard]] static bool isNemotronModelCached(NemotronModelVariant modelVariant,
                                                    const std::optional<std::string>& language,
                                                    SpeechEngineFactory& engineFactory);

private:
    friend struct STTClientTestAccess;

    explicit STTClient(std::shared_ptr<STTScheduler> scheduler) : scheduler_(std::move(scheduler)) {}

    const std::shared_ptr<STTScheduler> scheduler_;
};

}  // namespace tolvane
