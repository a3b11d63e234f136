#pragma once
// The handler behind the microphone engine's input tap: classifies every
// buffer (empty, invalid, silent, non-zero, uninspected), decides whether it
// is usable and passed on, keeps the counters and times from which the
// engine platform judges the microphone's health, and lets the platform point
// the buffers at another target without touching the installed tap.
//
// Shared between the engine's render thread (`invoke`) and the platform's
// queue (everything else); every operation is one hold of its own lock, and
// the target is always called outside it.

#include "core/capture/MicrophoneEnginePlatform.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tolvane {

class MutableMicrophoneTapHandler {
public:
    struct SignalSnapshot {
        std::uint64_t callbacks = 0;
        std::uint64_t emptyBuffers = 0;
        std::uint64_t invalidBuffers = 0;
        std::uint64_t silentBuffers = 0;
        std::uint64_t nonzeroBuffers = 0;
        std::uint64_t uninspectedBuffers = 0;
        std::uint64_t forwardedBuffers = 0;
        std::uint32_t lastFrameCount = 0;
        std::uint32_t lastChannelCount = 0;
        double lastSampleRate = 0;

        // "callbacks=… empty_buffers=… … last_sample_rate=48000.0".
        [[nodiscard]] std::string logFields() const;
        bool operator==(const SignalSnapshot&) const = default;
    };

    enum class SignalKind { empty, invalid, silent, nonzero, uninspected };

    // What the liveness check reads in one hold.
    struct LivenessView {
        bool monitoringCallbacks = false;
        std::optional<std::uint64_t> lastCallbackUptimeNanoseconds;
        std::optional<std::uint64_t> invalidBuffersSinceUptimeNanoseconds;
    };

    MutableMicrophoneTapHandler(bool requiresNonZeroSignal, bool checksOnlyChannelZeroForSignal,
                                std::function<std::uint64_t()> nowUptimeNanoseconds,
                                std::function<std::uint64_t()> configurationGenerationProvider, MicrophoneTapHandler target);

    // On the render thread, for every buffer.
    void invoke(const platform::PcmBuffer& buffer, const platform::AudioTime& time);

    [[nodiscard]] static SignalKind classifySignal(const platform::PcmBuffer& buffer, bool channelZeroOnly);
    // "sustained_silence" or "signal_resumed", each at most once per monitoring run.
    [[nodiscard]] std::optional<std::string> takeSignalDiagnosticEvent();

    void beginStartupMonitoring();
    void endStartupTracking();
    void setTarget(MicrophoneTapHandler target);
    void detach();
    // Answers whether the value changed.
    bool setRequiresNonZeroSignal(bool value);
    [[nodiscard]] bool requiresNonZeroSignal() const;
    [[nodiscard]] SignalSnapshot signalSnapshot() const;
    [[nodiscard]] bool monitoringCallbacks() const;
    [[nodiscard]] bool receivedUsableBuffer() const;
    // Monitoring and a usable buffer seen: its sample rate and channel count.
    [[nodiscard]] std::optional<std::pair<double, std::uint32_t>> firstUsableBufferFormat() const;
    [[nodiscard]] std::optional<std::uint64_t> latestUsableBufferConfigurationGeneration() const;
    [[nodiscard]] std::optional<std::uint64_t> lastCallbackUptimeNanoseconds() const;
    [[nodiscard]] LivenessView livenessView() const;

    [[nodiscard]] const std::string& diagnosticID() const { return diagnosticID_; }

private:
    struct State {
        std::shared_ptr<const MicrophoneTapHandler> target;
        bool monitoringCallbacks = false;
        bool requiresNonZeroSignal = false;
        bool receivedUsableBuffer = false;
        double firstUsableBufferSampleRate = 0;
        std::uint32_t firstUsableBufferChannelCount = 0;
        bool tracksStartupConfiguration = false;
        std::optional<std::uint64_t> latestUsableBufferConfigurationGeneration;
        std::optional<std::uint64_t> lastCallbackUptimeNanoseconds;
        std::optional<std::uint64_t> zeroFilledSinceUptimeNanoseconds;
        std::optional<std::uint64_t> invalidBuffersSinceUptimeNanoseconds;
        SignalSnapshot signal;
        bool reportedSilence = false;
        std::uint64_t nonzeroBuffersAtReportedSilence = 0;
        bool reportedSignalReturn = false;
    };

    const std::string diagnosticID_;
    const std::function<std::uint64_t()> nowUptimeNanoseconds_;
    const std::function<std::uint64_t()> configurationGenerationProvider_;
    const bool checksOnlyChannelZeroForSignal_;
    mutable std::mutex mutex_;  // guards `state_`; the target runs without it
    State state_;
};

}  // namespace tolvane
