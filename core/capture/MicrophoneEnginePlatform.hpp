#pragma once
// The narrow interface through which the shared microphone stream drives the
// process's one microphone engine: start (with voice processing or not) with
// one tap handler that receives every usable buffer, stop, prewarm, the
// running flag, the input format, and one callback for an engine that has
// died for good. `AVAudioEngineMicrophonePlatform` implements it over the
// capture layer's engines; tests may supply any other implementation.
//
// Every member may be called from any thread except the implementation's own
// queue. The tap handler runs on the engine's render thread and must not
// block; the unexpected-stop handler runs on the implementation's callback
// queue.

#include "base/Error.hpp"
#include "core/capture/MeetingInputDeviceAttempt.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "platform/capture/AudioCapture.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tolvane {

using MicrophoneTapHandler = std::function<void(const platform::PcmBuffer& buffer, const platform::AudioTime& time)>;

class MicrophoneEnginePlatform {
public:
    virtual ~MicrophoneEnginePlatform() = default;

    // True from a completed start (running, a first usable buffer, the route
    // validated) until the next stop, teardown or failure; false while a
    // recovery rebuilds the engine.
    [[nodiscard]] virtual bool isEngineRunning() = 0;
    // The running engine's input format when its rate and channel count are
    // above 0; else absent.
    [[nodiscard]] virtual std::optional<platform::AudioFormat> inputFormat() = 0;
    // Brings the engine, whatever its state, to a running engine in the
    // requested mode with `tapHandler` replacing any earlier handler; returns
    // once it runs and delivered a first usable buffer; throws on failure,
    // after which the engine does not run.
    virtual void configureAndStart(bool vpioEnabled, std::uint32_t bufferSize, MicrophoneTapHandler tapHandler) = 0;
    // Stops the engine and removes the tap; never fails.
    virtual void stopEngine() = 0;
    // A best-effort prewarm that may make a later start of the same request
    // faster. Does nothing by default.
    virtual void prepare(bool /*vpioEnabled*/, std::uint32_t /*bufferSize*/, MicrophoneTapHandler /*tapHandler*/) {}
    // Called once recovery has given up for good. Ignored by default.
    virtual void setUnexpectedStopHandler(std::function<void()> /*handler*/) {}
};

// The error of the engine platform.
class AVAudioEngineMicrophonePlatformError final : public Error {
public:
    enum class Kind {
        deviceSetFailed,
        invalidInputFormat,
        initialReadinessTimedOut,
        inputRouteChangedDuringStartup,
        startupCancelled,
        noDeviceAvailable,
    };

    static AVAudioEngineMicrophonePlatformError deviceSetFailed(MeetingInputDeviceAttempt attempt);
    static AVAudioEngineMicrophonePlatformError invalidInputFormat(double sampleRate, std::uint32_t channels);
    static AVAudioEngineMicrophonePlatformError initialReadinessTimedOut() { return AVAudioEngineMicrophonePlatformError(Kind::initialReadinessTimedOut); }
    static AVAudioEngineMicrophonePlatformError inputRouteChangedDuringStartup() {
        return AVAudioEngineMicrophonePlatformError(Kind::inputRouteChangedDuringStartup);
    }
    static AVAudioEngineMicrophonePlatformError startupCancelled() { return AVAudioEngineMicrophonePlatformError(Kind::startupCancelled); }
    static AVAudioEngineMicrophonePlatformError noDeviceAvailable() { return AVAudioEngineMicrophonePlatformError(Kind::noDeviceAvailable); }

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] const std::optional<MeetingInputDeviceAttempt>& attempt() const { return attempt_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "AVAudioEngineMicrophonePlatformError"; }
    [[nodiscard]] std::string caseName() const override;
    [[nodiscard]] bool isEqual(const Error& other) const override;
    // Cases with a payload first, then the others, in declaration order.
    [[nodiscard]] long bridgedCode() const override { return static_cast<long>(kind_); }

private:
    explicit AVAudioEngineMicrophonePlatformError(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::optional<MeetingInputDeviceAttempt> attempt_;
    double sampleRate_ = 0;
    std::uint32_t channels_ = 0;
};

// Whether `error` holds the platform error of `kind`.
[[nodiscard]] bool isMicrophonePlatformError(const std::exception_ptr& error, AVAudioEngineMicrophonePlatformError::Kind kind);

}  // namespace tolvane
