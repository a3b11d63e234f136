#pragma once
// The values of other subsystems that telemetry events carry, in the small
// form telemetry reads of them: speech engines, meeting lock phases,
// microphone stall signatures, recording devices, meeting capture
// diagnostics and audio-engine lifecycle snapshots.
// They live in `tolvane::telemetry` so that the owning subsystems can define
// their full types under the plain names; those subsystems convert into these
// when they report.

#include "base/EnumTable.hpp"
#include "core/foundation/PreferenceValueTypes.hpp"
#include "core/speechengine/SpeechEnginePreference.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::telemetry {

using tolvane::SpeechEnginePreference;

// The phase recorded in a meeting's recovery lock, in sort order.
enum class MeetingRecordingLockState { recording, awaitingTranscription };
constexpr auto enumTable(MeetingRecordingLockState) {
    using enum MeetingRecordingLockState;
    return enumRawValues<MeetingRecordingLockState>(
        {{recording, "recording"}, {awaitingTranscription, "awaitingTranscription"}});
}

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
