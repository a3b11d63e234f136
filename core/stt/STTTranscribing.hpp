#pragma once
// The capabilities through which the core asks for speech recognition, one
// narrow interface each, and the small records they exchange. A caller holds
// the broadest one it needs (almost always `STTTranscribing`) and asks the
// object it holds for the others at run time:
//
//     if (auto live = std::dynamic_pointer_cast<STTLiveDictationTranscribing>(transcriber)) { ... }
//
// A missing capability is a feature that is off. Live dictation, preview and
// telemetry attribution are the optional ones.
//
// Every member blocks the caller until it is done and runs serialised with
// the provider's other operations. Members that can be cancelled take a
// `std::stop_token` and throw `CancellationError` when it is requested;
// members documented as not throwing report nothing. Callbacks handed in may
// be called from any thread: progress callbacks while their operation runs,
// `onPartial` while its live-dictation session runs.

#include "base/Channel.hpp"
#include "base/UUID.hpp"
#include "core/stt/STTResult.hpp"
#include "core/stt/SpeechEngineLease.hpp"
#include "core/speechengine/SpeechEngineModelVariants.hpp"
#include "core/speechengine/SpeechEngineSelection.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <variant>

namespace tolvane {

// Recognition progress: (completed, total).
using STTProgressCallback = std::function<void(std::int64_t completed, std::int64_t total)>;
// A complete English status text of a model operation.
using STTStatusCallback = std::function<void(const std::string& status)>;
// The current partial text of a live dictation.
using STTPartialCallback = std::function<void(const std::string& partial)>;

// The state of the background warm-up of the active engine.
struct STTWarmUpState {
    // Warm-up under way, with a readable step and, when known, the fraction done.
    struct Working {
        std::string message;
        std::optional<double> progress;
        bool operator==(const Working&) const = default;
    };
    // Warm-up failed; the message describes the failure.
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };
    // No warm-up has run (the initial state).
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    // The active engine's model is loaded and usable.
    struct Ready {
        bool operator==(const Ready&) const = default;
    };

    std::variant<Working, Failed, Idle, Ready> value = Idle{};

    [[nodiscard]] static STTWarmUpState working(std::string message, std::optional<double> progress = std::nullopt) {
        return {Working{std::move(message), progress}};
    }
    [[nodiscard]] static STTWarmUpState failed(std::string message) { return {Failed{std::move(message)}}; }
    [[nodiscard]] static STTWarmUpState idle() { return {Idle{}}; }
    [[nodiscard]] static STTWarmUpState ready() { return {Ready{}}; }

    bool operator==(const STTWarmUpState&) const = default;
};

// Which engine an operation ran on, for telemetry.
struct SpeechEngineTelemetryAttribution {
    SpeechEnginePreference speechEngine = SpeechEnginePreference::parakeet;
    // The engine's telemetry variant value.
    std::optional<std::string> engineVariant;
    // The engine's default language.
    std::optional<std::string> language;
    bool operator==(const SpeechEngineTelemetryAttribution&) const = default;
};

// Whether the engine or a model variant may be changed now. A provider
// answers with the first that holds: switchInProgress, meetingActive,
// transcribing, unavailable, else available.
enum class SpeechEngineSwitchAvailability {
    // Nothing stands in the way.
    available,
    // At least one engine session (lease) is open.
    meetingActive,
    // A job is queued or running.
    transcribing,
    // An engine or variant switch is running.
    switchInProgress,
    // The provider no longer accepts jobs (shut down or draining).
    unavailable,
};

// A warm-up observer: its id removes it later.
struct STTWarmUpObservation {
    UUID id;
    Channel<STTWarmUpState> stream;
};

// 1. Recognise an audio file.
class STTTranscribing {
public:
    virtual ~STTTranscribing() = default;

    // An empty callback means none. The Parakeet path reports whole percents
    // as (0…99, 100), only when the value changes.
    virtual STTResult transcribe(const std::string& audioPath, STTJobKind job, const STTProgressCallback& onProgress,
                                 std::stop_token stop) = 0;

    // The same without progress. (An implementation that overrides the
    // virtual form brings this one back into scope with a using-declaration.)
    STTResult transcribe(const std::string& audioPath, STTJobKind job, std::stop_token stop) {
        return transcribe(audioPath, job, STTProgressCallback{}, std::move(stop));
    }
};

// 2. Stream a dictation while it is spoken.
class STTLiveDictationTranscribing {
public:
    virtual ~STTLiveDictationTranscribing() = default;

    // Returns the new session's id.
    virtual UUID beginLiveDictationTranscription(const STTPartialCallback& onPartial, std::stop_token stop) = 0;
    virtual void appendLiveDictationSamples(std::span<const float> samples, const UUID& sessionID,
                                            std::stop_token stop) = 0;
    virtual STTResult finishLiveDictationTranscription(const UUID& sessionID, std::stop_token stop) = 0;
    // Does not throw.
    virtual void cancelLiveDictationTranscription(const UUID& sessionID) = 0;
};

// 3. A quick display preview of the dictation audio captured so far.
class STTDictationPreviewTranscribing {
public:
    virtual ~STTDictationPreviewTranscribing() = default;

    virtual STTResult transcribeDictationPreview(std::span<const float> samples,
                                                 const SpeechEngineSelection& speechEngine, std::stop_token stop) = 0;
    // Does not throw.
    virtual void cancelDictationPreview() = 0;
};

// 4. Recognise an audio file on an explicit engine.
class SpeechEngineRoutedTranscribing : public STTTranscribing {
public:
    using STTTranscribing::transcribe;

    virtual STTResult transcribe(const std::string& audioPath, STTJobKind job,
                                 const SpeechEngineSelection& speechEngine, const STTProgressCallback& onProgress,
                                 std::stop_token stop) = 0;
};

// 5.
class SpeechEngineTelemetryAttributing {
public:
    virtual ~SpeechEngineTelemetryAttributing() = default;

    // Does not throw.
    virtual std::optional<SpeechEngineTelemetryAttribution> currentSpeechEngineTelemetryAttribution() = 0;
};

// 6. Warm-up, readiness and lifecycle of the active engine.
class STTRuntimeManaging {
public:
    virtual ~STTRuntimeManaging() = default;

    // An empty callback means none.
    virtual void warmUp(const STTStatusCallback& onProgress, std::stop_token stop) = 0;
    // The same without status texts.
    void warmUp(std::stop_token stop) { warmUp(STTStatusCallback{}, std::move(stop)); }

    // Asks for a warm-up of the active engine that the observers follow. Does not throw.
    virtual void backgroundWarmUp() = 0;
    virtual STTWarmUpObservation observeWarmUpProgress() = 0;
    // Does not throw.
    virtual void removeWarmUpObserver(const UUID& id) = 0;
    // Does not throw.
    virtual bool isReady() = 0;
    // Does not throw.
    virtual void clearModelCache() = 0;
    // Does not throw.
    virtual void shutdown() = 0;
};

// 7.
class SpeechEngineRoutedWarmUpManaging {
public:
    virtual ~SpeechEngineRoutedWarmUpManaging() = default;

    virtual void warmUp(const SpeechEngineSelection& speechEngine, const STTStatusCallback& onProgress,
                        std::stop_token stop) = 0;
    // Does not throw.
    virtual bool isReady(const SpeechEngineSelection& speechEngine) = 0;
};

// 8. Change the engine or a model variant.
class SpeechEngineSwitching {
public:
    virtual ~SpeechEngineSwitching() = default;

    virtual void setSpeechEngine(SpeechEnginePreference engine, std::stop_token stop) = 0;
    // A provider without progress of its own implements this with
    // `setSpeechEngineAnnouncingPreparation`.
    virtual void setSpeechEngine(SpeechEnginePreference engine, const STTStatusCallback& onProgress,
                                 std::stop_token stop) = 0;
    virtual void setParakeetModelVariant(ParakeetModelVariant variant, const STTStatusCallback& onProgress,
                                         std::stop_token stop) = 0;
    virtual void setNemotronModelVariant(NemotronModelVariant variant, const STTStatusCallback& onProgress,
                                         std::stop_token stop) = 0;

protected:
    // Calls the callback, when given, once with "Preparing <display name>..."
    // and then switches with `setSpeechEngine(engine, stop)`.
    void setSpeechEngineAnnouncingPreparation(SpeechEnginePreference engine, const STTStatusCallback& onProgress,
                                              std::stop_token stop);
};

// 9.
class SpeechEngineSwitchAvailabilityProviding {
public:
    virtual ~SpeechEngineSwitchAvailabilityProviding() = default;

    // Does not throw.
    virtual SpeechEngineSwitchAvailability engineSwitchAvailability() = 0;
};

// 10. Keep one engine pinned for the length of a recording.
class SpeechEngineSessionManaging {
public:
    virtual ~SpeechEngineSessionManaging() = default;

    // Does not throw.
    virtual SpeechEngineLease beginSpeechEngineSession() = 0;
    // Does not throw.
    virtual void endSpeechEngineSession(const SpeechEngineLease& lease) = 0;
};

}  // namespace tolvane
