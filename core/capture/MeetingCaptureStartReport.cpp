#include "core/capture/MeetingCaptureStartReport.hpp"

namespace tolvane {

MeetingAudioCaptureStartReport MeetingAudioCaptureStartReport::make(
    MeetingAudioSourceMode sourceMode, std::optional<MeetingMicrophoneCaptureStartReport> microphone,
    std::optional<MeetingAudioCaptureSourceStartupState> microphoneState,
    std::optional<MeetingAudioCaptureSourceStartupState> systemState) {
    using State = MeetingAudioCaptureSourceStartupState;
    MeetingAudioCaptureStartReport report;
    report.sourceMode = sourceMode;
    report.microphoneStarted = microphone.has_value();
    report.microphone = microphone.value_or(MeetingMicrophoneCaptureStartReport{});
    if (microphoneState) {
        report.microphoneState = *microphoneState;
    } else if (sourceMode == MeetingAudioSourceMode::systemOnly) {
        report.microphoneState = State::notSelected;
    } else {
        report.microphoneState = microphone ? State::ready : State::unavailable;
    }
    report.systemState = systemState.value_or(
        sourceMode == MeetingAudioSourceMode::microphoneOnly ? State::notSelected : State::ready);
    return report;
}

MeetingAudioCaptureStartReport MeetingAudioCaptureStartReport::bothReady(MeetingMicrophoneCaptureStartReport microphone) {
    return make(MeetingAudioSourceMode::microphoneAndSystem, microphone, MeetingAudioCaptureSourceStartupState::ready,
                MeetingAudioCaptureSourceStartupState::ready);
}

}  // namespace tolvane
