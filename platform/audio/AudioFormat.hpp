#pragma once
// PCM audio formats and buffers.
//
// `AudioFormat` describes linear PCM: sample type, rate, channels and whether
// the channels are interleaved in one block or kept in one block each.
// `PcmBuffer` owns the samples of a number of frames in one such format.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class AudioCommonFormat { pcmFormatFloat32, pcmFormatFloat64, pcmFormatInt16, pcmFormatInt32 };

std::size_t bytesPerSample(AudioCommonFormat format);
// The number logs give a sample format: 1 float32, 2 float64, 3 int16, 4 int32.
std::uint32_t commonFormatCode(AudioCommonFormat format);

// A format read from a device may carry 0 Hz or 0 channels; no buffer can be
// made of such a format.
struct AudioFormat {
    AudioCommonFormat commonFormat = AudioCommonFormat::pcmFormatFloat32;
    double sampleRate = 0;
    std::uint32_t channelCount = 0;
    bool interleaved = false;

    // A format, or absent when the rate is not positive and finite or there
    // are no channels.
    static std::optional<AudioFormat> make(AudioCommonFormat commonFormat, double sampleRate,
                                           std::uint32_t channelCount, bool interleaved);
    // 32-bit float, non-interleaved: the standard processing format.
    static std::optional<AudioFormat> standard(double sampleRate, std::uint32_t channelCount);

    [[nodiscard]] std::size_t bytesPerFrame() const;
    // For example "<AudioFormat 44100 Hz, 2 ch, Float32, deinterleaved>".
    [[nodiscard]] std::string description() const;

    bool operator==(const AudioFormat&) const = default;
};

class PcmBuffer {
public:
    // A buffer for `frameCapacity` frames, or absent when the capacity is 0 or
    // cannot be allocated. The frame length starts at 0.
    static std::optional<PcmBuffer> make(const AudioFormat& format, std::uint32_t frameCapacity);
    // A full buffer that takes over `samples` (32-bit float formats only; for
    // several channels non-interleaved samples are one channel after the
    // other). Absent when empty, not a float format or not whole frames.
    static std::optional<PcmBuffer> adopt(const AudioFormat& format, std::vector<float>&& samples);

    [[nodiscard]] const AudioFormat& format() const { return format_; }
    [[nodiscard]] std::uint32_t frameCapacity() const { return capacity_; }
    [[nodiscard]] std::uint32_t frameLength() const { return length_; }
    // Sets the number of valid frames, at most the capacity.
    void setFrameLength(std::uint32_t frames);

    // Distance in samples between two frames of one channel: the channel
    // count when interleaved, else 1.
    [[nodiscard]] std::size_t stride() const;

    // The first sample of channel `channel` (for interleaved buffers the
    // channel's first sample inside the one block), or null when the sample
    // type differs or the channel does not exist.
    float* floatChannelData(std::uint32_t channel);
    const float* floatChannelData(std::uint32_t channel) const;
    double* doubleChannelData(std::uint32_t channel);
    const double* doubleChannelData(std::uint32_t channel) const;
    std::int16_t* int16ChannelData(std::uint32_t channel);
    const std::int16_t* int16ChannelData(std::uint32_t channel) const;
    std::int32_t* int32ChannelData(std::uint32_t channel);
    const std::int32_t* int32ChannelData(std::uint32_t channel) const;

    // Sample `frame` of `channel` as a float in [-1, 1] (integers scaled).
    [[nodiscard]] float sampleAsFloat(std::uint32_t channel, std::uint32_t frame) const;
    void setSampleFromFloat(std::uint32_t channel, std::uint32_t frame, float value);

    // Raw storage.
    [[nodiscard]] std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(storage_.data()); }
    [[nodiscard]] const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(storage_.data()); }
    [[nodiscard]] std::size_t byteCapacity() const { return byteCapacity_; }

private:
    PcmBuffer(const AudioFormat& format, std::uint32_t capacity);
    PcmBuffer() = default;
    [[nodiscard]] std::size_t sampleOffset(std::uint32_t channel) const;

    AudioFormat format_;
    std::uint32_t capacity_ = 0;
    std::uint32_t length_ = 0;
    std::size_t byteCapacity_ = 0;
    std::vector<float> storage_;  // allocated 16-byte aligned, so it holds every sample type
};

}  // namespace platform
