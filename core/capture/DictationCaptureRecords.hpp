#pragma once
// The small values of dictation capture: the health of the last capture and
// its verdict, the device a dictation recorded from, the callbacks of a live
// consumer, and the ring of the newest microphone samples that warm capture
// keeps for the start of the next dictation.

#include "core/capture/AudioCaptureProblem.hpp"
#include "core/telemetry/TelemetryInputs.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

struct AudioCaptureHealth {
    static constexpr double noBufferMinimumWallDurationSeconds = 2.0;
    static constexpr double silentInputMinimumAudioDurationSeconds = 2.0;
    static constexpr float silentInputMaximumLevel = 0.02F;

    // Effective samples of the file at 16 kHz mono (the pre-roll cut removed).
    std::int64_t sampleCount = 0;
    double audioDurationSeconds = 0;
    double wallDurationSeconds = 0;
    std::optional<std::uint64_t> fileBytes;
    std::int64_t inputBufferCount = 0;
    std::int64_t outputBufferCount = 0;
    std::int64_t inputFrameCount = 0;
    float maxRMS = 0;
    float maxAudioLevel = 0;
    std::int64_t nonSilentBufferCount = 0;
    std::int64_t missingFloatChannelDataBufferCount = 0;
    std::int64_t invalidFormatBufferCount = 0;
    bool noBufferTimeoutFired = false;

    // The problem that makes the capture unusable: no first buffer in time;
    // no buffer within 2.0 s of wall time; or 2.0 s of audio whose loudest
    // buffer was digital zero.
    [[nodiscard]] std::optional<AudioCaptureProblem> terminalProblem() const;

    bool operator==(const AudioCaptureHealth&) const = default;
};

// The input device a dictation recorded from.
struct RecordingDeviceInfo {
    std::string deviceName;
    std::string transport;
    std::optional<std::string> subTransport;
    double sampleRate = 0;
    std::uint32_t channels = 0;
    bool fallbackUsed = false;
    std::optional<std::string> deviceUID;
    std::optional<std::string> requestedDeviceUID;

    // The form telemetry keeps.
    [[nodiscard]] telemetry::RecordingDeviceInfo telemetryInfo() const;

    bool operator==(const RecordingDeviceInfo&) const = default;
};

// A live consumer of a recording's 16 kHz mono samples. Each callback may be
// called from any thread, one at a time: `onSamples` per written chunk (the
// pre-roll first), then exactly one of `onFinish` and `onCancel`.
struct DictationAudioSampleSink {
    std::function<void(const std::vector<float>& samples)> onSamples;
    std::function<void()> onFinish;
    std::function<void()> onCancel;
};

// A fixed ring of the newest samples. Appends and resets never allocate.
class DictationPreRollRingBuffer {
public:
    explicit DictationPreRollRingBuffer(std::int64_t capacitySamples);

    void append(const float* samples, std::int64_t count);
    // The newest `maxSamples` (clamped to what it holds), oldest first.
    [[nodiscard]] std::vector<float> suffix(std::int64_t maxSamples) const;
    void reset() {
        startIndex_ = 0;
        sampleCount_ = 0;
    }

    [[nodiscard]] std::int64_t capacitySamples() const { return capacitySamples_; }
    [[nodiscard]] std::int64_t startIndex() const { return startIndex_; }
    [[nodiscard]] std::int64_t sampleCount() const { return sampleCount_; }

private:
    std::int64_t capacitySamples_;
    std::vector<float> storage_;
    std::int64_t startIndex_ = 0;
    std::int64_t sampleCount_ = 0;
};

}  // namespace tolvane
