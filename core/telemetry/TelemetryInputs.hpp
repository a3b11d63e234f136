#pragma once
// The values of other subsystems that telemetry events carry, in the small
// form telemetry reads of them: speech engines, auto-save scopes and formats,
// meeting lock phases, microphone stall signatures, recording
// devices, meeting capture diagnostics and audio-engine lifecycle snapshots.
// They live in `tolvane::telemetry` so that the owning subsystems can define
// their full types under the plain names; those subsystems convert into these
// when they report.

#include "core/speechengine/SpeechEnginePreference.hpp"
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {
// Declared with the preference value types; only its raw value is read here.
// (That header is not included: its `detail` function clashes with the
// toolkit's `detail` namespace.)
enum class MeetingAudioSourceMode;
[[nodiscard]] std::string_view rawValue(MeetingAudioSourceMode mode);
}  // namespace tolvane

namespace tolvane::telemetry {

using tolvane::SpeechEnginePreference;

enum class AutoSaveScope { transcription, meeting };
[[nodiscard]] std::string_view rawValue(AutoSaveScope value);

enum class AutoSaveFormat { txt, md, srt, vtt, dapt, json };
[[nodiscard]] std::string_view rawValue(AutoSaveFormat value);

// The phase recorded in a meeting's recovery lock, in sort order.
enum class MeetingRecordingLockState { recording, awaitingTranscription };
inline constexpr std::array<MeetingRecordingLockState, 2> allMeetingRecordingLockStates = {
    MeetingRecordingLockState::recording, MeetingRecordingLockState::awaitingTranscription};
[[nodiscard]] std::string_view rawValue(MeetingRecordingLockState value);

// The kind of microphone stall the meeting microphone health monitor detects.
enum class MicStallSignature { micMissing, micSilent, micGap };

// The microphone a dictation recorded with. Telemetry sends only the
// transport, sub-transport, sample rate, channels and two derived flags.
struct RecordingDeviceInfo {
    std::string deviceName;
    std::string transport;
    std::optional<std::string> subTransport;
    double sampleRate = 0;
    std::uint32_t channels = 0;
    bool fallbackUsed = false;
    std::optional<std::string> deviceUID;
    std::optional<std::string> requestedDeviceUID;
    bool operator==(const RecordingDeviceInfo&) const = default;
};

// How a meeting's capture started; the elapsed seconds are not sent.
struct MeetingCaptureDiagnostics {
    bool captureStartCompleted = false;
    std::optional<MeetingAudioSourceMode> sourceMode;
    double elapsedSeconds = 0;
    std::int64_t microphoneFrames = 0;
    std::int64_t systemFrames = 0;
    bool operator==(const MeetingCaptureDiagnostics&) const = default;
};

// One attempt of the shared audio engine, already as its property map.
struct AudioEngineLifecycleSnapshot {
    std::map<std::string, std::string> props;
    bool operator==(const AudioEngineLifecycleSnapshot&) const = default;
};

}  // namespace tolvane::telemetry
