#include "core/capture/DictationCaptureRecords.hpp"

#include <algorithm>

namespace tolvane {

std::optional<AudioCaptureProblem> AudioCaptureHealth::terminalProblem() const {
    if (noBufferTimeoutFired) return AudioCaptureProblem::noInputBuffers;
    if (inputBufferCount == 0) {
        if (wallDurationSeconds >= noBufferMinimumWallDurationSeconds) return AudioCaptureProblem::noInputBuffers;
        return std::nullopt;
    }
    if (inputBufferCount >= 1 && audioDurationSeconds >= silentInputMinimumAudioDurationSeconds && maxRMS == 0.0F) {
        return AudioCaptureProblem::silentInput;
    }
    return std::nullopt;
}

telemetry::RecordingDeviceInfo RecordingDeviceInfo::telemetryInfo() const {
    return telemetry::RecordingDeviceInfo{deviceName, transport,  subTransport, sampleRate,
                                          channels,   fallbackUsed, deviceUID,  requestedDeviceUID};
}

DictationPreRollRingBuffer::DictationPreRollRingBuffer(std::int64_t capacitySamples)
    : capacitySamples_(std::max<std::int64_t>(capacitySamples, 1)), storage_(static_cast<std::size_t>(capacitySamples_), 0.0F) {}

void DictationPreRollRingBuffer::append(const float* samples, std::int64_t count) {
    if (count <= 0) return;
    const std::int64_t capacity = capacitySamples_;
    if (count >= capacity) {
        std::copy(samples + (count - capacity), samples + count, storage_.begin());
        startIndex_ = 0;
        sampleCount_ = capacity;
        return;
    }
    for (std::int64_t i = 0; i < count; ++i) {
        storage_[static_cast<std::size_t>((startIndex_ + sampleCount_) % capacity)] = samples[i];
        if (sampleCount_ < capacity) {
            ++sampleCount_;
        } else {
            startIndex_ = (startIndex_ + 1) % capacity;
        }
    }
}

std::vector<float> DictationPreRollRingBuffer::suffix(std::int64_t maxSamples) const {
    const std::int64_t n = std::clamp<std::int64_t>(maxSamples, 0, sampleCount_);
    std::vector<float> result;
    result.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        result.push_back(storage_[static_cast<std::size_t>((startIndex_ + sampleCount_ - n + i) % capacitySamples_)]);
    }
    return result;
}

}  // namespace tolvane
