#pragma once
// The error of meeting capture, recording and meeting-audio processing. Its
// descriptions are the messages the user sees.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "core/capture/MeetingCaptureStartReport.hpp"

#include <string>

namespace tolvane {

// Why the system audio stream was judged stalled: no buffer within the given
// seconds of start, or no buffer for the given seconds after one.
struct MeetingSystemAudioStall {
    enum class Kind { firstBufferTimeout, bufferGap };
    Kind kind = Kind::firstBufferTimeout;
    double seconds = 0;

    static MeetingSystemAudioStall firstBufferTimeout(double seconds) { return {Kind::firstBufferTimeout, seconds}; }
    static MeetingSystemAudioStall bufferGap(double seconds) { return {Kind::bufferGap, seconds}; }
    bool operator==(const MeetingSystemAudioStall&) const = default;
};

class MeetingAudioError final : public Error {
public:
    enum class Kind {
        microphoneProcessingUnavailable,
        audioEngineStartFailed,
        systemAudioCaptureFailed,
        storageFailed,
        mixFailed,
        captureRuntimeFailure,
        systemAudioStalled,
        systemAudioStreamStopped,
        microphonePermissionDenied,
        screenRecordingPermissionDenied,
        noMicrophoneAvailable,
        unsupportedPlatform,
        alreadyRunning,
        notRunning,
        noAudioCaptured,
        captureStartupTimedOut,
        microphoneCleanupPending,
    };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({
            {microphoneProcessingUnavailable, "microphoneProcessingUnavailable"},
            {audioEngineStartFailed, "audioEngineStartFailed"},
            {systemAudioCaptureFailed, "systemAudioCaptureFailed"},
            {storageFailed, "storageFailed"},
            {mixFailed, "mixFailed"},
            {captureRuntimeFailure, "captureRuntimeFailure"},
            {systemAudioStalled, "systemAudioStalled"},
            {systemAudioStreamStopped, "systemAudioStreamStopped"},
            {microphonePermissionDenied, "microphonePermissionDenied"},
            {screenRecordingPermissionDenied, "screenRecordingPermissionDenied"},
            {noMicrophoneAvailable, "noMicrophoneAvailable"},
            {unsupportedPlatform, "unsupportedPlatform"},
            {alreadyRunning, "alreadyRunning"},
            {notRunning, "notRunning"},
            {noAudioCaptured, "noAudioCaptured"},
            {captureStartupTimedOut, "captureStartupTimedOut"},
            {microphoneCleanupPending, "microphoneCleanupPending"},
        });
    }

    static MeetingAudioError microphoneProcessingUnavailable(MeetingMicProcessingMode mode, std::string reason);
    static MeetingAudioError audioEngineStartFailed(std::string text) { return {Kind::audioEngineStartFailed, std::move(text)}; }
    static MeetingAudioError systemAudioCaptureFailed(std::string text) {
        return {Kind::systemAudioCaptureFailed, std::move(text)};
    }
    static MeetingAudioError storageFailed(std::string text) { return {Kind::storageFailed, std::move(text)}; }
    static MeetingAudioError mixFailed(std::string text) { return {Kind::mixFailed, std::move(text)}; }
    static MeetingAudioError captureRuntimeFailure(std::string text) { return {Kind::captureRuntimeFailure, std::move(text)}; }
    static MeetingAudioError systemAudioStalled(MeetingSystemAudioStall stall);
    static MeetingAudioError systemAudioStreamStopped(std::string text) {
        return {Kind::systemAudioStreamStopped, std::move(text)};
    }
    static MeetingAudioError microphonePermissionDenied() { return MeetingAudioError(Kind::microphonePermissionDenied); }
    static MeetingAudioError screenRecordingPermissionDenied() {
        return MeetingAudioError(Kind::screenRecordingPermissionDenied);
    }
    static MeetingAudioError noMicrophoneAvailable() { return MeetingAudioError(Kind::noMicrophoneAvailable); }
    static MeetingAudioError unsupportedPlatform() { return MeetingAudioError(Kind::unsupportedPlatform); }
    static MeetingAudioError alreadyRunning() { return MeetingAudioError(Kind::alreadyRunning); }
    static MeetingAudioError notRunning() { return MeetingAudioError(Kind::notRunning); }
    static MeetingAudioError noAudioCaptured() { return MeetingAudioError(Kind::noAudioCaptured); }
    static MeetingAudioError captureStartupTimedOut() { return MeetingAudioError(Kind::captureStartupTimedOut); }
    static MeetingAudioError microphoneCleanupPending() { return MeetingAudioError(Kind::microphoneCleanupPending); }

    [[nodiscard]] Kind kind() const { return kind_; }
    // The text of the cases that carry one (the reason of case 0), else empty.
    [[nodiscard]] const std::string& text() const { return text_; }
    // The mode of `microphoneProcessingUnavailable`.
    [[nodiscard]] MeetingMicProcessingMode mode() const { return mode_; }
    // The stall of `systemAudioStalled`.
    [[nodiscard]] const MeetingSystemAudioStall& stall() const { return stall_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "MeetingAudioError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }
    // The eight cases with a payload come first, so the bridged index is the
    // declaration index.
    [[nodiscard]] long bridgedCode() const override { return static_cast<long>(kind_); }
    [[nodiscard]] bool isEqual(const Error& other) const override;

private:
    explicit MeetingAudioError(Kind kind) : kind_(kind) {}
    MeetingAudioError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
    MeetingMicProcessingMode mode_ = MeetingMicProcessingMode::raw;
    MeetingSystemAudioStall stall_;
};

}  // namespace tolvane
