#include "core/stt/engines/CustomVocabularyBoostingStep.hpp"

#include "core/stt/RescoredTokenTimings.hpp"
#include "core/stt/engines/STTRuntimeSupport.hpp"

#include "base/BackgroundTasks.hpp"

#include <condition_variable>

namespace tolvane {

namespace {

using sttruntime::checkCancellation;

// Lets a background preparation start only after the recognition that
// launched it has registered it, and stops it when that recognition is
// cancelled first. Once set, `cancelled` and `startAllowed` stay set.
class BackgroundCustomVocabularyPreparationCancellation {
public:
    void cancel() {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        changed_.notify_all();
    }

    // Throws `CancellationError` when the gate was cancelled before.
    void allowStart() {
        bool wasCancelled = false;
        {
            std::lock_guard lock(mutex_);
            wasCancelled = cancelled_;
            startAllowed_ = true;
        }
        changed_.notify_all();
        if (wasCancelled) throw CancellationError();
    }

    // Blocks until the start is allowed; throws `CancellationError` when the
    // gate is cancelled or `stop` fires.
    void waitUntilStartAllowed(const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, stop, [&] { return startAllowed_ || cancelled_; });
        if (stop.stop_requested() || cancelled_) throw CancellationError();
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool cancelled_ = false;
    bool startAllowed_ = false;
};

using PreparationGate = BackgroundCustomVocabularyPreparationCancellation;

void startBackgroundCustomVocabularyPreparation(const CustomVocabularyBoostingVocabulary& vocabulary,
                                                const std::shared_ptr<CustomVocabularyRescoring>& rescorer,
                                                const std::shared_ptr<PreparationGate>& gate,
                                                const std::optional<platform::Logger>& logger) {
    BackgroundTasks::shared().run(
        "custom vocabulary preparation",
        [vocabulary, rescorer, gate, logger](std::stop_token stop) {
            try {
                gate->waitUntilStartAllowed(stop);
                rescorer->prepare(vocabulary);
            } catch (const CancellationError&) {
                // Stopped before or while preparing: nothing to report.
            } catch (...) {
                if (logger) {
                    logger->error("custom_vocabulary_prepare_background_failed",
                                  {{"error_type", sttruntime::errorTypeName(std::current_exception())}});
                }
            }
        });
}

// Starts the preparation and lets it go once it is registered; a stop of the
// recognition before then cancels it before it starts.
void registerBackgroundPreparation(const CustomVocabularyBoostingInput& input, const std::stop_token& stop) {
    const auto gate = std::make_shared<PreparationGate>();
    const std::stop_callback onStop(stop, [gate] { gate->cancel(); });
    checkCancellation(stop);
    startBackgroundCustomVocabularyPreparation(input.vocabulary, input.rescorer, gate, input.logger);
    if (input.backgroundPreparationTaskRegistered) input.backgroundPreparationTaskRegistered(stop);
    checkCancellation(stop);
    gate->allowStart();
}

bool hasTimings(const sonarith::ASRResult& result) { return result.tokenTimings && !result.tokenTimings->empty(); }

}  // namespace

sonarith::ASRResult applyCustomVocabularyBoosting(CustomVocabularyBoostingInput input, std::stop_token stop) {
    try {
        checkCancellation(stop);
        if (!input.recognitionBoostingEnabled || input.vocabulary.isEmpty() || input.audioSamples.empty() ||
            !hasTimings(input.result)) {
            return std::move(input.result);
        }
        checkCancellation(stop);
        if (input.preparationMode == CustomVocabularyBoostingPreparationMode::background) {
            if (!input.rescorer->isPrepared(input.vocabulary)) {
                registerBackgroundPreparation(input, stop);
                return std::move(input.result);
            }
        } else {
            input.rescorer->prepare(input.vocabulary);
        }
        checkCancellation(stop);

        const CustomVocabularyRescoringRequest request{.transcript = input.result.text,
                                                       .tokenTimings = input.result.tokenTimings,
                                                       .audioSamples = std::move(input.audioSamples),
                                                       .vocabulary = input.vocabulary};
        const CustomVocabularyRescoringResult rescored =
            input.inferenceGate->withExclusiveAccess([&] { return input.rescorer->rescore(request); }, stop);
        checkCancellation(stop);

        sonarith::ASRResult output = input.result;
        if (rescored.text != input.result.text) {
            auto timings = RescoredTokenTimings::synthesizedTokenTimings(rescored.text, *input.result.tokenTimings);
            if (!timings) {
                if (input.logger) {
                    input.logger->error("custom_vocabulary_boost_skipped", {{"reason", "timing_synthesis_failed"}});
                }
                return std::move(input.result);
            }
            output.text = rescored.text;
            output.tokenTimings = std::move(*timings);
        }
        output.ctcDetectedTerms = rescored.detectedTerms;
        output.ctcAppliedTerms = rescored.appliedTerms;
        return output;
    } catch (const CancellationError&) {
        throw CancellationError();
    } catch (...) {
        if (input.logger) {
            input.logger->error("custom_vocabulary_boost_failed",
                                {{"error_type", sttruntime::errorTypeName(std::current_exception())}});
        }
        return std::move(input.result);
    }
}

sonarith::ASRResult SpeechRecognizerBoosting::applyIfAvailable(
    sonarith::ASRResult result, const SpeechEngineCapabilities& capabilities,
    CustomVocabularyBoostingPreparationMode preparationMode,
    const std::function<std::vector<float>()>& loadAudioSamples, const std::stop_token& stop) const {
    if (!enabled || !enabled()) return result;
    if (!provider) return result;
    checkCancellation(stop);
    if (!capabilities.supportsCustomVocabulary) return result;
    CustomVocabularyBoostingVocabulary vocabulary = provider->currentVocabulary();
    checkCancellation(stop);
    // The audio is loaded only once every cheap check has passed.
    if (vocabulary.isEmpty() || !hasTimings(result)) return result;
    std::vector<float> samples = loadAudioSamples();
    checkCancellation(stop);
    return applyCustomVocabularyBoosting({.result = std::move(result),
                                          .audioSamples = std::move(samples),
                                          .capabilities = capabilities,
                                          .vocabulary = std::move(vocabulary),
                                          .rescorer = rescorer,
                                          .inferenceGate = inferenceGate,
                                          .preparationMode = preparationMode,
                                          .logger = logger,
                                          .backgroundPreparationTaskRegistered = {},
                                          .recognitionBoostingEnabled = true},
                                         stop);
}

}  // namespace tolvane
