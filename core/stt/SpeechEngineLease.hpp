#pragma once
// Values that tie an engine selection to the capabilities of the build
// behind it, for work that spans more than one recognition job:
// - `SpeechEngineLease`: an open engine session. A long-running consumer (a
//   live meeting recording, a voice-control session) gets one when it starts,
//   runs all its jobs on the lease's selection and hands it back when it
//   ends, so the engine cannot change under it.
// - `SpeechEngineCapabilitySelection`: a selection with its engine's capabilities.
// - `MeetingSpeechPlan`: the engine of a meeting's live preview (if any) and of
//   its final transcription, decided once when the recording starts.

#include "base/UUID.hpp"
#include "core/stt/SpeechEngineCapabilityRegistry.hpp"
#include "core/speechengine/SpeechEngineSelection.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace tolvane {

class SpeechEngineLease {
public:
    // Capabilities of another engine than the selection's are a programming
    // error that stops the process.
    SpeechEngineLease(UUID id, SpeechEngineSelection selection, std::optional<SpeechEngineCapabilities> capabilities);

    [[nodiscard]] const UUID& id() const { return id_; }
    [[nodiscard]] const SpeechEngineSelection& selection() const { return selection_; }
    [[nodiscard]] const std::optional<SpeechEngineCapabilities>& capabilities() const { return capabilities_; }

    bool operator==(const SpeechEngineLease&) const = default;

private:
    UUID id_;
    SpeechEngineSelection selection_;
    std::optional<SpeechEngineCapabilities> capabilities_;
};

class SpeechEngineCapabilitySelection {
public:
    // Capabilities of another engine than the selection's are a programming
    // error that stops the process.
    SpeechEngineCapabilitySelection(SpeechEngineSelection selection, SpeechEngineCapabilities capabilities);

    [[nodiscard]] const SpeechEngineSelection& selection() const { return selection_; }
    [[nodiscard]] const SpeechEngineCapabilities& capabilities() const { return capabilities_; }

    bool operator==(const SpeechEngineCapabilitySelection&) const = default;

private:
    SpeechEngineSelection selection_;
    SpeechEngineCapabilities capabilities_;
};

// JSON: {"preview": selection (only when present), "final": selection}.
struct MeetingSpeechPlan {
    // The engine of the live transcript shown while recording; absent: no live preview.
    std::optional<SpeechEngineSelection> preview;
    // The engine of the transcription made when the recording ends.
    SpeechEngineSelection final;

    struct ResolveRequest {
        SpeechEngineSelection live;
        SpeechEngineSelection final;
        std::optional<SpeechEngineCapabilities> liveCapabilities;
        bool liveTranscriptionEnabled = false;
    };

    // `final` as given; a preview on `live` only when live transcription is
    // on and the live capabilities belong to the live engine (any variant)
    // and give word timestamps.
    [[nodiscard]] static MeetingSpeechPlan resolve(const ResolveRequest& request);

    bool operator==(const MeetingSpeechPlan&) const = default;

    [[nodiscard]] nlohmann::json toJSON() const;
    // None unless the value is an object with a valid "final" selection and
    // a valid or missing "preview".
    [[nodiscard]] static std::optional<MeetingSpeechPlan> fromJSON(const nlohmann::json& value);
};

}  // namespace tolvane
