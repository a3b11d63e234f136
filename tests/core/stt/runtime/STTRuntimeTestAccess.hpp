#pragma once
// What the runtime tests read of the runtime's private state.

#include "core/stt/runtime/STTRuntime.hpp"

#include <functional>
#include <mutex>

namespace tolvane {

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
    // Callers waiting for the initialisation in flight; 0 without one.
    static int initializationCallers(STTRuntime& runtime) {
        std::lock_guard lock(runtime.mutex_);
        return runtime.initialization_ ? runtime.initialization_->callers : 0;
    }
    // Managers, model set, layer count or an initialisation in flight.
    static bool holdsParakeetModels(STTRuntime& runtime) {
        std::lock_guard lock(runtime.mutex_);
        return runtime.interactiveManager_ || runtime.backgroundManager_ || runtime.models_ ||
               runtime.decoderLayerCount_ || runtime.initialization_;
    }
    static sonarith::ASRResult boost(STTRuntime& runtime, sonarith::ASRResult result,
                                     CustomVocabularyBoostingPreparationMode mode,
                                     const std::function<std::vector<float>()>& loadAudioSamples) {
        return runtime.applyCustomVocabularyBoostingIfAvailable(std::move(result), mode, loadAudioSamples, {});
    }
};

}  // namespace tolvane
