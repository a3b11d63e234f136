#include "platform/audio/AudioFormat.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>

namespace platform {

std::size_t bytesPerSample(AudioCommonFormat format) {
    switch (format) {
        case AudioCommonFormat::pcmFormatFloat32: return 4;
        case AudioCommonFormat::pcmFormatFloat64: return 8;
        case AudioCommonFormat::pcmFormatInt16: return 2;
        case AudioCommonFormat::pcmFormatInt32: return 4;
    }
    return 4;
}

std::uint32_t commonFormatCode(AudioCommonFormat format) {
    switch (format) {
        case AudioCommonFormat::pcmFormatFloat32: return 1;
        case AudioCommonFormat::pcmFormatFloat64: return 2;
        case AudioCommonFormat::pcmFormatInt16: return 3;
        case AudioCommonFormat::pcmFormatInt32: return 4;
    }
    return 0;
}

std::optional<AudioFormat> AudioFormat::make(AudioCommonFormat commonFormat, double sampleRate,
                                             std::uint32_t channelCount, bool interleaved) {
    if (!std::isfinite(sampleRate) || sampleRate <= 0 || channelCount == 0) return std::nullopt;
    AudioFormat f;
    f.commonFormat = commonFormat;
    f.sampleRate = sampleRate;
    f.channelCount = channelCount;
    // One channel has no interleaving of its own to speak of; it is stored one way.
    f.interleaved = channelCount > 1 && interleaved;
    return f;
}

std::optional<AudioFormat> AudioFormat::standard(double sampleRate, std::uint32_t channelCount) {
    return make(AudioCommonFormat::pcmFormatFloat32, sampleRate, channelCount, false);
}

std::size_t AudioFormat::bytesPerFrame() const {
    return bytesPerSample(commonFormat) * (interleaved ? channelCount : 1);
}

std::string AudioFormat::description() const {
    const char* type = "Float32";
    switch (commonFormat) {
        case AudioCommonFormat::pcmFormatFloat32: type = "Float32"; break;
        case AudioCommonFormat::pcmFormatFloat64: type = "Float64"; break;
        case AudioCommonFormat::pcmFormatInt16: type = "Int16"; break;
        case AudioCommonFormat::pcmFormatInt32: type = "Int32"; break;
    }
    char rate[64];
    if (sampleRate == std::floor(sampleRate) && std::fabs(sampleRate) < 1e15) {
        std::snprintf(rate, sizeof rate, "%.0f", sampleRate);
    } else {
        std::snprintf(rate, sizeof rate, "%g", sampleRate);
    }
    return std::string("<AudioFormat ") + rate + " Hz, " + std::to_string(channelCount) + " ch, " + type +
           (interleaved ? ", interleaved>" : ", deinterleaved>");
}

PcmBuffer::PcmBuffer(const AudioFormat& format, std::uint32_t capacity) : format_(format), capacity_(capacity) {
    byteCapacity_ = std::size_t(capacity) * bytesPerSample(format.commonFormat) * format.channelCount;
    storage_.assign((byteCapacity_ + sizeof(float) - 1) / sizeof(float), 0.0f);
}

std::optional<PcmBuffer> PcmBuffer::adopt(const AudioFormat& format, std::vector<float>&& samples) {
    if (format.commonFormat != AudioCommonFormat::pcmFormatFloat32 || format.channelCount == 0 || samples.empty() ||
        samples.size() % format.channelCount != 0 || samples.size() / format.channelCount > 0xffffffffu) {
        return std::nullopt;
    }
    PcmBuffer buffer;
    buffer.format_ = format;
    buffer.capacity_ = std::uint32_t(samples.size() / format.channelCount);
    buffer.length_ = buffer.capacity_;
    buffer.byteCapacity_ = samples.size() * sizeof(float);
    buffer.storage_ = std::move(samples);
    return buffer;
}

std::optional<PcmBuffer> PcmBuffer::make(const AudioFormat& format, std::uint32_t frameCapacity) {
    // A format of 0 Hz or no channels (a device may report one) holds no audio.
    if (frameCapacity == 0 || format.channelCount == 0 || !(format.sampleRate > 0)) return std::nullopt;
    try {
        return PcmBuffer(format, frameCapacity);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

void PcmBuffer::setFrameLength(std::uint32_t frames) { length_ = std::min(frames, capacity_); }

std::size_t PcmBuffer::stride() const { return format_.interleaved ? format_.channelCount : 1; }

std::size_t PcmBuffer::sampleOffset(std::uint32_t channel) const {
    return format_.interleaved ? channel : std::size_t(channel) * capacity_;
}

#define TOLVANE_CHANNEL_ACCESSOR(Name, Type, Common)                                                 \
    Type* PcmBuffer::Name(std::uint32_t channel) {                                                   \
        if (format_.commonFormat != AudioCommonFormat::Common || channel >= format_.channelCount)     \
            return nullptr;                                                                          \
        return reinterpret_cast<Type*>(storage_.data()) + sampleOffset(channel);                     \
    }                                                                                                \
    const Type* PcmBuffer::Name(std::uint32_t channel) const {                                       \
        if (format_.commonFormat != AudioCommonFormat::Common || channel >= format_.channelCount)     \
            return nullptr;                                                                          \
        return reinterpret_cast<const Type*>(storage_.data()) + sampleOffset(channel);               \
    }

TOLVANE_CHANNEL_ACCESSOR(floatChannelData, float, pcmFormatFloat32)
TOLVANE_CHANNEL_ACCESSOR(doubleChannelData, double, pcmFormatFloat64)
TOLVANE_CHANNEL_ACCESSOR(int16ChannelData, std::int16_t, pcmFormatInt16)
TOLVANE_CHANNEL_ACCESSOR(int32ChannelData, std::int32_t, pcmFormatInt32)
#undef TOLVANE_CHANNEL_ACCESSOR

float PcmBuffer::sampleAsFloat(std::uint32_t channel, std::uint32_t frame) const {
    const std::size_t i = std::size_t(frame) * stride();
    switch (format_.commonFormat) {
        case AudioCommonFormat::pcmFormatFloat32: return floatChannelData(channel)[i];
        case AudioCommonFormat::pcmFormatFloat64: return float(doubleChannelData(channel)[i]);
        case AudioCommonFormat::pcmFormatInt16: return float(int16ChannelData(channel)[i]) / 32768.0f;
        case AudioCommonFormat::pcmFormatInt32: return float(double(int32ChannelData(channel)[i]) / 2147483648.0);
    }
    return 0;
}

void PcmBuffer::setSampleFromFloat(std::uint32_t channel, std::uint32_t frame, float value) {
    const std::size_t i = std::size_t(frame) * stride();
    switch (format_.commonFormat) {
        case AudioCommonFormat::pcmFormatFloat32: floatChannelData(channel)[i] = value; break;
        case AudioCommonFormat::pcmFormatFloat64: doubleChannelData(channel)[i] = value; break;
        case AudioCommonFormat::pcmFormatInt16: {
            const double v = std::clamp(double(value) * 32768.0, -32768.0, 32767.0);
            int16ChannelData(channel)[i] = std::int16_t(std::lrint(v));
            break;
        }
        case AudioCommonFormat::pcmFormatInt32: {
            const double v = std::clamp(double(value) * 2147483648.0, -2147483648.0, 2147483647.0);
            int32ChannelData(channel)[i] = std::int32_t(std::llrint(v));
            break;
        }
    }
}

}  // namespace platform
