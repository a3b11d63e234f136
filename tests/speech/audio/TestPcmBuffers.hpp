#pragma once
// PCM buffers of float samples for the recognizer tests that feed audio.

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "platform/audio/AudioFormat.hpp"

namespace sonarith::testing {

// Float samples as one non-interleaved buffer; several channels one after
// the other.
inline platform::PcmBuffer pcmBuffer(std::vector<float> samples, double sampleRate = 16000,
                                     std::uint32_t channels = 1) {
    auto buffer = platform::PcmBuffer::adopt(*platform::AudioFormat::standard(sampleRate, channels), std::move(samples));
    if (!buffer) throw std::invalid_argument("a PCM buffer needs at least one whole frame");
    return std::move(*buffer);
}

}  // namespace sonarith::testing
