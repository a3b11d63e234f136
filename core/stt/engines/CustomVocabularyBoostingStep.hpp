#pragma once
// Custom-vocabulary boosting of a finished recognition: when it applies, how
// the vocabulary is prepared (now, or in the background so that a dictation
// never waits for the keyword models), the rescoring under the inference
// gate, and token timings for a rewritten text. Boosting only improves a
// result: its own failures are logged and the unboosted result returned;
// only cancellation and the sample loader's error leave it.

#include "core/foundation/ANEInferenceGate.hpp"
#include "core/stt/SpeechEngineCapabilityRegistry.hpp"
#include "core/text/CustomVocabularyBoosting.hpp"

#include "platform/log/Logger.hpp"
#include "speech/asr/ASRResult.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace tolvane {

// How boosting gets the user's vocabulary ready before rescoring.
enum class CustomVocabularyBoostingPreparationMode {
    // Prepare it now, waiting for it, then rescore.
    inline_,
    // Rescore only when it is prepared already; otherwise start preparing it
    // in the background and return the result unboosted.
    background,
};

// One boosting step: a recognition's result and everything it is boosted with.
struct CustomVocabularyBoostingInput {
    sonarith::ASRResult result;
    // The recognition's audio as 16 kHz mono samples.
    std::vector<float> audioSamples;
    SpeechEngineCapabilities capabilities;
    CustomVocabularyBoostingVocabulary vocabulary;
    std::shared_ptr<CustomVocabularyRescoring> rescorer{};
    std::shared_ptr<ANEInferenceGate> inferenceGate{};
    CustomVocabularyBoostingPreparationMode preparationMode = CustomVocabularyBoostingPreparationMode::background;
    // None: nothing is logged.
    std::optional<platform::Logger> logger{};
    // Runs once a background preparation is registered and before it may start.
    std::function<void(std::stop_token)> backgroundPreparationTaskRegistered;
    bool recognitionBoostingEnabled = true;
};

// Rescores the result with the vocabulary. Never fails the recognition:
// another error than `CancellationError` is logged and the input result
// returned.
[[nodiscard]] sonarith::ASRResult applyCustomVocabularyBoosting(CustomVocabularyBoostingInput input,
                                                                std::stop_token stop);

// What the runtime hands every recognizer to boost its results with.
struct SpeechRecognizerBoosting {
    // The user's term set; none: nothing is boosted.
    std::shared_ptr<CustomVocabularyBoostingTermProviding> provider{};
    std::shared_ptr<CustomVocabularyRescoring> rescorer{};
    // Asked before every boosting; none: off.
    std::function<bool()> enabled{};
    std::shared_ptr<ANEInferenceGate> inferenceGate{};
    // None: nothing is logged.
    std::optional<platform::Logger> logger{};

    // Boosts `result` of a build with `capabilities` when boosting is on,
    // there is a term source, the build supports it, the term set is not
    // empty and the result has token timings; `loadAudioSamples` runs only
    // then. Throws only `CancellationError` and the loader's own errors.
    [[nodiscard]] sonarith::ASRResult applyIfAvailable(sonarith::ASRResult result,
                                                       const SpeechEngineCapabilities& capabilities,
                                                       CustomVocabularyBoostingPreparationMode preparationMode,
                                                       const std::function<std::vector<float>()>& loadAudioSamples,
                                                       const std::stop_token& stop) const;
};

}  // namespace tolvane
