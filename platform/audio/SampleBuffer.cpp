#include "platform/audio/SampleBuffer.hpp"

#include <cstring>

namespace platform {

SampleBuffer SampleBuffer::fromPcmBuffer(const PcmBuffer& buffer) {
    const AudioFormat& f = buffer.format();
    const std::size_t bps = bytesPerSample(f.commonFormat);
    const std::size_t n = buffer.frameLength();
    std::vector<std::uint8_t> bytes(n * bps * f.channelCount);
    if (f.interleaved) {
        std::memcpy(bytes.data(), buffer.bytes(), bytes.size());
    } else {
        for (std::uint32_t c = 0; c < f.channelCount; ++c) {
            std::memcpy(bytes.data() + c * n * bps, buffer.bytes() + std::size_t(c) * buffer.frameCapacity() * bps,
                        n * bps);
        }
    }
    return SampleBuffer(f, std::int64_t(n), std::move(bytes));
}

std::int32_t SampleBuffer::copyPCMData(std::int64_t offset, std::int64_t frames, PcmBuffer& destination) const {
    if (!format_ || !(destination.format() == *format_)) return statusFormatMismatch;
    if (offset < 0 || frames < 0 || offset + frames > sampleCount_) return statusInvalidRange;
    if (frames > std::int64_t(destination.frameCapacity())) return statusDestinationTooSmall;
    const AudioFormat& f = *format_;
    const std::size_t bps = bytesPerSample(f.commonFormat);
    const std::size_t total = std::size_t(sampleCount_);
    if (bytes_.size() < total * bps * f.channelCount) return statusInvalidRange;
    if (f.interleaved) {
        const std::size_t frameBytes = bps * f.channelCount;
        std::memcpy(destination.bytes(), bytes_.data() + std::size_t(offset) * frameBytes, std::size_t(frames) * frameBytes);
    } else {
        for (std::uint32_t c = 0; c < f.channelCount; ++c) {
            std::memcpy(destination.bytes() + std::size_t(c) * destination.frameCapacity() * bps,
                        bytes_.data() + (c * total + std::size_t(offset)) * bps, std::size_t(frames) * bps);
        }
    }
    return statusOK;
}

}  // namespace platform
