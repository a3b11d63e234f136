#pragma once
// What the runtime tests read of the runtime's private state, and the
// registry of a Parakeet record with test options.

#include "core/stt/engines/ParakeetEngineFamily.hpp"
#include "core/stt/engines/ParakeetTDTRecognizer.hpp"
#include "core/stt/engines/STTRuntime.hpp"

#include <functional>
#include <memory>
#include <mutex>

namespace tolvane {

// The registry of this build with the Parakeet record made with `options`.
inline std::shared_ptr<const SpeechEngineRegistry> parakeetEngines(ParakeetEngineFamily::Options options) {
    return std::make_shared<const SpeechEngineRegistry>(
        SpeechEngineRegistry::standard()->adding(ParakeetEngineFamily::record(std::move(options))));
}

struct STTRuntimeTestAccess {
    static SpeechEngineActivity activity(STTRuntime& runtime) {
        std::lock_guard lock(runtime.mutex_);
        return runtime.speechEngineActivity_;
    }
    static std::size_t observerCount(STTRuntime& runtime) {
        std::lock_guard lock(runtime.mutex_);
        return runtime.warmUpObservers_.size();
    }
    static void addSessionWaiter(STTRuntime& runtime, std::function<void()> resume) {
        std::lock_guard lock(runtime.mutex_);
        runtime.addLiveDictationSessionWaiterLocked(std::move(resume));
    }
    // Callers waiting for the Parakeet initialisation in flight; 0 without one.
    static int initializationCallers(STTRuntime& runtime) {
        const auto recognizer = parakeet(runtime);
        if (!recognizer) return 0;
        std::lock_guard lock(recognizer->mutex_);
        return recognizer->initialization_ ? recognizer->initialization_->callers : 0;
    }
    // Managers, model set, layer count or an initialisation in flight.
    static bool holdsParakeetModels(STTRuntime& runtime) {
        const auto recognizer = parakeet(runtime);
        if (!recognizer) return false;
        std::lock_guard lock(recognizer->mutex_);
        return recognizer->interactiveManager_ || recognizer->backgroundManager_ || recognizer->models_ ||
               recognizer->decoderLayerCount_ || recognizer->initialization_;
    }
    // The boosting step of the runtime's Parakeet results.
    static sonarith::ASRResult boost(STTRuntime& runtime, sonarith::ASRResult result,
                                     CustomVocabularyBoostingPreparationMode mode,
                                     const std::function<std::vector<float>()>& loadAudioSamples) {
        return runtime.boosting_.applyIfAvailable(std::move(result),
                                                  runtime.capabilities(SpeechEnginePreference::parakeet), mode,
                                                  loadAudioSamples, {});
    }

private:
    static std::shared_ptr<ParakeetTDTRecognizer> parakeet(STTRuntime& runtime) {
        std::lock_guard lock(runtime.mutex_);
        const auto found = runtime.recognizers_.find(SpeechEnginePreference::parakeet);
        if (found == runtime.recognizers_.end()) return nullptr;
        return std::dynamic_pointer_cast<ParakeetTDTRecognizer>(found->second.recognizer);
    }
};

}  // namespace tolvane
