#include "core/stt/engines/STTClient.hpp"

#include "core/foundation/AppRuntimePreferences.hpp"
#include "core/stt/engines/STTRuntime.hpp"

namespace tolvane {

std::shared_ptr<STTClient> STTClient::make(Configuration configuration) {
    std::shared_ptr<CustomVocabularyBoostingTermProviding> termProvider;
    if (configuration.customWordRepository) {
        termProvider = makeRepositoryCustomVocabularyBoostingTermProvider(configuration.customWordRepository);
    }
    auto boostingEnabled = std::move(configuration.customVocabularyRecognitionBoostingEnabled);
    if (!boostingEnabled) {
        // Read at each call, so a change of the preference needs no new client.
        boostingEnabled = [preferences = std::make_shared<UserDefaultsAppRuntimePreferences>(configuration.defaults)] {
            return preferences->customVocabularyRecognitionBoostingEnabled();
        };
    }
    auto rescorer = configuration.customVocabularyRescorer ? std::move(configuration.customVocabularyRescorer)
                                                           : makeSonarithCustomVocabularyRescorer();
    auto runtime = STTRuntime::make({.parakeetModelVariant = configuration.parakeetModelVariant,
                                     .speechEngine = configuration.speechEngine,
                                     .nemotronModelVariant = configuration.nemotronModelVariant,
                                     .whisperModelVariant = configuration.whisperModelVariant,
                                     .defaults = configuration.defaults,
                                     .inferenceGate = nullptr,
                                     .physicalMemoryBytes = nullptr,
                                     .customVocabularyProvider = std::move(termProvider),
                                     .customVocabularyRescorer = std::move(rescorer),
                                     .customVocabularyRecognitionBoostingEnabled = std::move(boostingEnabled),
                                     .engineFactory = std::move(configuration.engineFactory),
                                     .engines = std::move(configuration.engines)});
    auto scheduler = STTScheduler::make({.runtime = std::move(runtime),
                                         .meetingLiveChunkBacklogLimit = 120,
                                         .runtimeOperationWatchdogTimeout = std::chrono::seconds(30),
                                         .dictationPreviewDrainTimeout = std::chrono::seconds(2),
                                         .timers = nullptr});
    return std::shared_ptr<STTClient>(new STTClient(std::move(scheduler)));
}

STTResult STTClient::transcribe(const std::string& audioPath, STTJobKind job, const STTProgressCallback& onProgress,
                                std::stop_token stop) {
    return scheduler_->transcribe(audioPath, job, onProgress, std::move(stop));
}

STTResult STTClient::transcribe(const std::string& audioPath, STTJobKind job,
                                const SpeechEngineSelection& speechEngine, const STTProgressCallback& onProgress,
                                std::stop_token stop) {
    return scheduler_->transcribe(audioPath, job, speechEngine, onProgress, std::move(stop));
}

STTResult STTClient::transcribeDictationPreview(std::span<const float> samples,
                                                const SpeechEngineSelection& speechEngine, std::stop_token stop) {
    return scheduler_->transcribeDictationPreview(samples, speechEngine, std::move(stop));
}

void STTClient::cancelDictationPreview() { scheduler_->cancelDictationPreview(); }

void STTClient::warmUp(const STTStatusCallback& onProgress, std::stop_token stop) {
    scheduler_->warmUp(onProgress, std::move(stop));
}

void STTClient::warmUp(const SpeechEngineSelection& speechEngine, const STTStatusCallback& onProgress,
                       std::stop_token stop) {
    scheduler_->warmUp(speechEngine, onProgress, std::move(stop));
}

void STTClient::backgroundWarmUp() { scheduler_->backgroundWarmUp(); }

STTWarmUpObservation STTClient::observeWarmUpProgress() { return scheduler_->observeWarmUpProgress(); }

void STTClient::removeWarmUpObserver(const UUID& id) { scheduler_->removeWarmUpObserver(id); }

bool STTClient::isReady() { return scheduler_->isReady(); }

bool STTClient::isReady(const SpeechEngineSelection& speechEngine) { return scheduler_->isReady(speechEngine); }

void STTClient::clearModelCache() { scheduler_->clearModelCache(); }

void STTClient::shutdown() { scheduler_->shutdown(); }

void STTClient::setSpeechEngine(SpeechEnginePreference engine, std::stop_token stop) {
    scheduler_->setSpeechEngine(engine, STTStatusCallback{}, std::move(stop));
}

void STTClient::setSpeechEngine(SpeechEnginePreference engine, const STTStatusCallback& onProgress,
                                std::stop_token stop) {
    scheduler_->setSpeechEngine(engine, onProgress, std::move(stop));
}

void STTClient::setParakeetModelVariant(ParakeetModelVariant variant, const STTStatusCallback& onProgress,
                                        std::stop_token stop) {
    scheduler_->setParakeetModelVariant(variant, onProgress, std::move(stop));
}

void STTClient::setNemotronModelVariant(NemotronModelVariant variant, const STTStatusCallback& onProgress,
                                        std::stop_token stop) {
    scheduler_->setNemotronModelVariant(variant, onProgress, std::move(stop));
}

SpeechEngineSwitchAvailability STTClient::engineSwitchAvailability() {
    return scheduler_->engineSwitchAvailability();
}

SpeechEngineLease STTClient::beginSpeechEngineSession() { return scheduler_->beginSpeechEngineSession(); }

void STTClient::endSpeechEngineSession(const SpeechEngineLease& lease) { scheduler_->endSpeechEngineSession(lease); }

bool STTClient::isNemotronModelCached(NemotronModelVariant modelVariant, const std::optional<std::string>& language,
                                      SpeechEngineFactory& engineFactory) {
    return STTRuntime::isNemotronModelCached(modelVariant, language, engineFactory);
}

}  // namespace tolvane
