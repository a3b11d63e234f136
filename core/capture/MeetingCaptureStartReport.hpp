#pragma once
// What a meeting capture start asked for and what it got: the requested
// microphone processing policy, the processing the started microphone really
// uses, each source's startup state and the whole start's report.

#include "base/EnumTable.hpp"
#include "core/foundation/PreferenceValueTypes.hpp"

#include <optional>

namespace tolvane {

// The requested policy. `vpioPreferred` falls back to the raw input when
// voice processing cannot be engaged; `vpioRequired` fails instead.
enum class MeetingMicProcessingMode { vpioPreferred, vpioRequired, raw };
constexpr auto enumTable(MeetingMicProcessingMode) {
    using enum MeetingMicProcessingMode;
    return enumCaseNames<MeetingMicProcessingMode>({
        {vpioPreferred, "vpioPreferred"},
        {vpioRequired, "vpioRequired"},
        {raw, "raw"},
    });
}

// The processing the started microphone uses; only "vpio" and "raw" parse.
enum class MeetingMicProcessingEffectiveMode { vpio, raw };
constexpr auto enumTable(MeetingMicProcessingEffectiveMode) {
    using enum MeetingMicProcessingEffectiveMode;
    return enumRawValues<MeetingMicProcessingEffectiveMode>({{vpio, "vpio"}, {raw, "raw"}});
}

struct MeetingMicrophoneCaptureStartReport {
    MeetingMicProcessingMode requestedMode = MeetingMicProcessingMode::raw;
    MeetingMicProcessingEffectiveMode effectiveMode = MeetingMicProcessingEffectiveMode::raw;

    // Voice processing was asked for (preferred or required) and the
    // microphone runs raw.
    [[nodiscard]] bool fellBackToRaw() const {
        return requestedMode != MeetingMicProcessingMode::raw && effectiveMode == MeetingMicProcessingEffectiveMode::raw;
    }
    bool operator==(const MeetingMicrophoneCaptureStartReport&) const = default;
};

enum class MeetingAudioCaptureSourceStartupState { notSelected, starting, ready, unavailable };
constexpr auto enumTable(MeetingAudioCaptureSourceStartupState) {
    using enum MeetingAudioCaptureSourceStartupState;
    return enumCaseNames<MeetingAudioCaptureSourceStartupState>({
        {notSelected, "notSelected"},
        {starting, "starting"},
        {ready, "ready"},
        {unavailable, "unavailable"},
    });
}

struct MeetingAudioCaptureStartReport {
    MeetingAudioSourceMode sourceMode = MeetingAudioSourceMode::microphoneAndSystem;
    // Holds requested `raw`, effective `raw` when the microphone did not start.
    MeetingMicrophoneCaptureStartReport microphone;
    bool microphoneStarted = false;
    MeetingAudioCaptureSourceStartupState microphoneState = MeetingAudioCaptureSourceStartupState::notSelected;
    MeetingAudioCaptureSourceStartupState systemState = MeetingAudioCaptureSourceStartupState::notSelected;

    // A report whose absent states are derived: the microphone is
    // `notSelected` for `systemOnly`, else `unavailable` without a result,
    // else `ready`; the system is `notSelected` for `microphoneOnly`, else
    // `ready`.
    [[nodiscard]] static MeetingAudioCaptureStartReport make(
        MeetingAudioSourceMode sourceMode,
        std::optional<MeetingMicrophoneCaptureStartReport> microphone,
        std::optional<MeetingAudioCaptureSourceStartupState> microphoneState = std::nullopt,
        std::optional<MeetingAudioCaptureSourceStartupState> systemState = std::nullopt);
    // The report of a full start of both sources.
    [[nodiscard]] static MeetingAudioCaptureStartReport bothReady(MeetingMicrophoneCaptureStartReport microphone);

    bool operator==(const MeetingAudioCaptureStartReport&) const = default;
};

}  // namespace tolvane
