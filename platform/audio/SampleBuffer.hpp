#pragma once
// A block of captured PCM as a capture source delivers it: an optional format
// description, a sample (frame) count and the bytes in that format. Capture
// backends build these; converters unpack them into `PcmBuffer`s.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/audio/AudioFormat.hpp"

namespace platform {

class SampleBuffer {
public:
    // Status codes of `copyPCMData`.
    static constexpr std::int32_t statusOK = 0;
    static constexpr std::int32_t statusInvalidRange = -12731;
    static constexpr std::int32_t statusFormatMismatch = -12732;
    static constexpr std::int32_t statusDestinationTooSmall = -12733;

    SampleBuffer() = default;
    // `bytes` hold `sampleCount` frames in `format`: interleaved, or one
    // channel after the other when not interleaved.
    SampleBuffer(std::optional<AudioFormat> format, std::int64_t sampleCount, std::vector<std::uint8_t> bytes)
        : format_(std::move(format)), sampleCount_(sampleCount), bytes_(std::move(bytes)) {}

    // Builds a buffer holding the frames of a PCM buffer.
    static SampleBuffer fromPcmBuffer(const PcmBuffer& buffer);

    [[nodiscard]] const std::optional<AudioFormat>& formatDescription() const { return format_; }
    [[nodiscard]] std::int64_t sampleCount() const { return sampleCount_; }
    [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return bytes_; }

    // Copies `frames` frames from frame `offset` into the start of
    // `destination` (same format, enough capacity) and returns `statusOK`,
    // or one of the error statuses without copying.
    [[nodiscard]] std::int32_t copyPCMData(std::int64_t offset, std::int64_t frames, PcmBuffer& destination) const;

private:
    std::optional<AudioFormat> format_;
    std::int64_t sampleCount_ = 0;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace platform
