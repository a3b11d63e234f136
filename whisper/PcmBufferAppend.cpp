#include "whisper/PcmBufferAppend.hpp"

#include <cstring>

#include "whisper/quorvexcore/Logging.hpp"

namespace lyrebox {

using quorvexcore::Logging;

bool appendContents(platform::PcmBuffer& destination, const platform::PcmBuffer& source, std::int64_t startingFrame,
                    std::uint32_t frameCount) {
    if (!(destination.format() == source.format())) {
        Logging::debug("Format mismatch");
        return false;
    }
    if (startingFrame < 0 || startingFrame + std::int64_t(frameCount) > std::int64_t(source.frameLength())) {
        Logging::error("Insufficient audio in buffer");
        return false;
    }
    if (!destination.floatChannelData(0) || !source.floatChannelData(0)) {
        Logging::error("Failed to access float channel data");
        return false;
    }
    if (std::uint64_t(destination.frameLength()) + frameCount > destination.frameCapacity()) {
        Logging::debug("Insufficient space in buffer, reducing frame count to fit");
        frameCount = destination.frameCapacity() - destination.frameLength();
    }
    const platform::AudioFormat& format = destination.format();
    // Interleaved: one block of all channels; otherwise one block per channel.
    const std::uint32_t blocks = format.interleaved ? 1 : format.channelCount;
    const std::size_t floatsPerFrame = format.bytesPerFrame() / sizeof(float);
    for (std::uint32_t channel = 0; channel < blocks; ++channel) {
        std::memcpy(destination.floatChannelData(channel) + std::size_t(destination.frameLength()) * floatsPerFrame,
                    source.floatChannelData(channel) + std::size_t(startingFrame) * floatsPerFrame,
                    std::size_t(frameCount) * floatsPerFrame * sizeof(float));
    }
    destination.setFrameLength(destination.frameLength() + frameCount);
    return true;
}

}  // namespace lyrebox
