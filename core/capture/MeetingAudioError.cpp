#include "core/capture/MeetingAudioError.hpp"

#include <cstdio>

namespace tolvane {

namespace {

constexpr std::string_view kMeetingRuntimeFailurePrefix = "Meeting capture failed while running: ";

std::string meetingStallSecondsText(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

}  // namespace

MeetingAudioError MeetingAudioError::microphoneProcessingUnavailable(MeetingMicProcessingMode mode, std::string reason) {
    MeetingAudioError error(Kind::microphoneProcessingUnavailable, std::move(reason));
    error.mode_ = mode;
    return error;
}

MeetingAudioError MeetingAudioError::systemAudioStalled(MeetingSystemAudioStall stall) {
    MeetingAudioError error(Kind::systemAudioStalled);
    error.stall_ = stall;
    return error;
}

std::string MeetingAudioError::description() const {
    const std::string runtime(kMeetingRuntimeFailurePrefix);
    switch (kind_) {
    case Kind::microphoneProcessingUnavailable:
        return "Microphone processing unavailable (" + std::string(tolvane::caseName(mode_)) + "): " + text_;
    case Kind::audioEngineStartFailed: return "Audio engine failed to start: " + text_;
    case Kind::systemAudioCaptureFailed: return "System audio capture failed: " + text_;
    case Kind::storageFailed: return "Failed to store meeting audio: " + text_;
    case Kind::mixFailed: return "Failed to combine meeting audio: " + text_;
    case Kind::captureRuntimeFailure: return runtime + text_;
    case Kind::systemAudioStalled:
        if (stall_.kind == MeetingSystemAudioStall::Kind::firstBufferTimeout) {
            return runtime + "system audio stream delivered no buffers within " + meetingStallSecondsText(stall_.seconds) +
                   "s of start";
        }
        return runtime + "system audio stream stopped delivering buffers (gap " + meetingStallSecondsText(stall_.seconds) +
               "s)";
    case Kind::systemAudioStreamStopped: return runtime + "system audio stream stopped unexpectedly: " + text_;
    case Kind::microphonePermissionDenied:
        return "Microphone permission denied. Enable it in System Settings > Privacy & Security > Microphone.";
    case Kind::screenRecordingPermissionDenied:
        return "Screen Recording permission denied. Enable Tolvane in System Settings > Privacy & Security > Screen & "
               "System Audio Recording.";
    case Kind::noMicrophoneAvailable: return "No microphone available.";
    case Kind::unsupportedPlatform: return "Meeting recording requires macOS 14.2 or later.";
    case Kind::alreadyRunning: return "Meeting recording is already running.";
    case Kind::notRunning: return "Meeting recording is not running.";
    case Kind::noAudioCaptured: return "No meeting audio was captured.";
    case Kind::captureStartupTimedOut:
        return "The selected audio sources did not deliver audio in time. Check the audio input and try again.";
    case Kind::microphoneCleanupPending: return "The microphone is still finishing an earlier operation.";
    }
    return {};
}

bool MeetingAudioError::isEqual(const Error& other) const {
    const auto* meeting = dynamic_cast<const MeetingAudioError*>(&other);
    return meeting != nullptr && meeting->kind_ == kind_ && meeting->text_ == text_ && meeting->mode_ == mode_ &&
           meeting->stall_ == stall_;
}

}  // namespace tolvane
