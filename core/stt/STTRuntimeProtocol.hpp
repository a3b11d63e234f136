#pragma once
// The speech runtime as the scheduler sees it: the one object that owns every
// recognition engine and runs every recognition, model switch and warm-up.
// The scheduler holds its runtime only through this interface.
//
// Every member blocks the caller until it is done. The runtime serialises its
// own state but lets other calls in while one waits on an engine, so calls
// may overlap (a dictation and a file job run side by side). Members that can
// be cancelled take a `std::stop_token` and throw `CancellationError` when
// the work they run observes it; members documented as not throwing report
// nothing. Callbacks handed in may be called from any thread.

#include "base/UUID.hpp"
#include "core/speechengine/SpeechEngineModelVariants.hpp"
#include "core/speechengine/SpeechEnginePreference.hpp"
#include "core/speechengine/SpeechEngineSelection.hpp"
#include "core/stt/STTResult.hpp"
#include "core/stt/STTTranscribing.hpp"
#include "core/stt/SpeechEngineCapabilityRegistry.hpp"

#include <span>
#include <stop_token>
#include <string>

namespace tolvane {

class STTRuntimeProtocol {
public:
    virtual ~STTRuntimeProtocol() = default;

    // ---------------------------------------------------------------- recognition

    // On the runtime's current engine selection. The scheduler always resolves
    // the selection first and uses the routed form.
    virtual STTResult transcribe(const std::string& audioPath, STTJobKind job, const STTProgressCallback& onProgress,
                                 std::stop_token stop) = 0;
    virtual STTResult transcribe(const std::string& audioPath, STTJobKind job,
                                 const SpeechEngineSelection& speechEngine, const STTProgressCallback& onProgress,
                                 std::stop_token stop) = 0;
    virtual STTResult transcribeDictationPreview(std::span<const float> samples,
                                                 const SpeechEngineSelection& speechEngine, std::stop_token stop) = 0;

    // ---------------------------------------------------------------- live dictation
    // The session id is drawn by the caller.

    virtual void beginLiveDictationTranscription(const UUID& sessionID, const STTPartialCallback& onPartial,
                                                 std::stop_token stop) = 0;
    virtual void appendLiveDictationSamples(std::span<const float> samples, const UUID& sessionID,
                                            std::stop_token stop) = 0;
    virtual STTResult finishLiveDictationTranscription(const UUID& sessionID, std::stop_token stop) = 0;
    // Does not throw.
    virtual void cancelLiveDictationTranscription(const UUID& sessionID) = 0;

    // ---------------------------------------------------------------- warm-up and readiness

    virtual void warmUp(const STTStatusCallback& onProgress, std::stop_token stop) = 0;
    virtual void warmUp(const SpeechEngineSelection& speechEngine, const STTStatusCallback& onProgress,
                        std::stop_token stop) = 0;
    // Starts a warm-up without waiting for it. Does not throw.
    virtual void backgroundWarmUp() = 0;
    virtual STTWarmUpObservation observeWarmUpProgress() = 0;
    // Does not throw.
    virtual void removeWarmUpObserver(const UUID& id) = 0;
    // Does not throw.
    virtual bool isReady() = 0;
    // Does not throw.
    virtual bool isReady(const SpeechEngineSelection& speechEngine) = 0;

    // ---------------------------------------------------------------- lifecycle

    // Does not throw.
    virtual void clearModelCache() = 0;
    // Ends a live dictation session, stops background warm-up and unloads
    // every engine. Does not throw.
    virtual void shutdown() = 0;

    // ---------------------------------------------------------------- switching

    virtual void setSpeechEngine(SpeechEnginePreference engine, std::stop_token stop) = 0;
    virtual void setSpeechEngine(SpeechEnginePreference engine, const STTStatusCallback& onProgress,
                                 std::stop_token stop) = 0;
    virtual void setParakeetModelVariant(ParakeetModelVariant variant, const STTStatusCallback& onProgress,
                                         std::stop_token stop) = 0;
    virtual void setNemotronModelVariant(NemotronModelVariant variant, const STTStatusCallback& onProgress,
                                         std::stop_token stop) = 0;

    // ---------------------------------------------------------------- current engine
    // None of these throws.

    // The engine that really runs (Cohere falls back to Parakeet on a machine
    // below its memory minimum) with its default language.
    virtual SpeechEngineSelection currentSpeechEngineSelection() = 0;
    // The catalogue row of that engine under the current model variants.
    virtual SpeechEngineCapabilities currentSpeechEngineCapabilities() = 0;
    // The row of the selection's engine under the current variants; the
    // language plays no part.
    virtual SpeechEngineCapabilities speechEngineCapabilities(const SpeechEngineSelection& selection) = 0;
    virtual SpeechEngineTelemetryAttribution currentSpeechEngineTelemetryAttribution() = 0;
};

}  // namespace tolvane
