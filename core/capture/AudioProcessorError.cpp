#include "core/capture/AudioProcessorError.hpp"

namespace tolvane {

AudioProcessorError AudioProcessorError::inputUnavailable(AudioCaptureProblem problem) {
    AudioProcessorError error(Kind::inputUnavailable);
    error.problem_ = problem;
    return error;
}

std::string AudioProcessorError::description() const {
    switch (kind_) {
    case Kind::recordingFailed: return "Recording failed: " + message_;
    case Kind::conversionFailed: return "Audio conversion failed: " + message_;
    case Kind::unsupportedFormat: return "Unsupported audio format: " + message_;
    case Kind::fileTooLarge: return "File too large: " + message_;
    case Kind::inputUnavailable:
        switch (problem_.value_or(AudioCaptureProblem::noInputBuffers)) {
        case AudioCaptureProblem::engineStartFailed: return "Microphone failed to start. Try again.";
        case AudioCaptureProblem::noInputBuffers:
            return "No microphone input detected. Check your input device and try again.";
        case AudioCaptureProblem::silentInput:
            return "No microphone signal detected. Check your input device and try again.";
        }
        return {};
    case Kind::microphonePermissionDenied: return "Microphone permission denied";
    case Kind::microphoneNotAvailable: return "No microphone available";
    case Kind::insufficientSamples: return "Recording too short";
    }
    return {};
}

}  // namespace tolvane
