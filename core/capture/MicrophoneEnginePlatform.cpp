#include "core/capture/MicrophoneEnginePlatform.hpp"

#include "base/NumberText.hpp"

namespace tolvane {

AVAudioEngineMicrophonePlatformError AVAudioEngineMicrophonePlatformError::deviceSetFailed(MeetingInputDeviceAttempt attempt) {
    AVAudioEngineMicrophonePlatformError error(Kind::deviceSetFailed);
    error.attempt_ = std::move(attempt);
    return error;
}

AVAudioEngineMicrophonePlatformError AVAudioEngineMicrophonePlatformError::invalidInputFormat(double sampleRate,
                                                                                              std::uint32_t channels) {
    AVAudioEngineMicrophonePlatformError error(Kind::invalidInputFormat);
    error.sampleRate_ = sampleRate;
    error.channels_ = channels;
    return error;
}

std::string AVAudioEngineMicrophonePlatformError::description() const {
    switch (kind_) {
        case Kind::deviceSetFailed:
            return "Failed to set " + std::string(attempt_ ? attempt_->logValue() : "selected") + " input device";
        case Kind::invalidInputFormat:
            return "Invalid input format: sampleRate=" + numberText(sampleRate_) + " channels=" + std::to_string(channels_);
        case Kind::initialReadinessTimedOut: return "Microphone started but did not produce a usable input buffer";
        case Kind::inputRouteChangedDuringStartup: return "Microphone input route changed before startup completed";
        case Kind::startupCancelled: return "Microphone startup was cancelled";
        case Kind::noDeviceAvailable: return "No microphone input device available";
    }
    return {};
}

std::string AVAudioEngineMicrophonePlatformError::caseName() const {
    switch (kind_) {
        case Kind::deviceSetFailed: return "deviceSetFailed";
        case Kind::invalidInputFormat: return "invalidInputFormat";
        case Kind::initialReadinessTimedOut: return "initialReadinessTimedOut";
        case Kind::inputRouteChangedDuringStartup: return "inputRouteChangedDuringStartup";
        case Kind::startupCancelled: return "startupCancelled";
        case Kind::noDeviceAvailable: return "noDeviceAvailable";
    }
    return {};
}

bool AVAudioEngineMicrophonePlatformError::isEqual(const Error& other) const {
    const auto* same = dynamic_cast<const AVAudioEngineMicrophonePlatformError*>(&other);
    return same && same->kind_ == kind_ && same->attempt_ == attempt_ && same->sampleRate_ == sampleRate_ &&
           same->channels_ == channels_;
}

bool isMicrophonePlatformError(const std::exception_ptr& error, AVAudioEngineMicrophonePlatformError::Kind kind) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const AVAudioEngineMicrophonePlatformError& platformError) {
        return platformError.kind() == kind;
    } catch (...) {
        return false;
    }
}

}  // namespace tolvane
