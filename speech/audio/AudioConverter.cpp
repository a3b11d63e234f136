#include "speech/audio/AudioConverter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "base/NumberText.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/PcmConverter.hpp"
#include "platform/audio/SampleBuffer.hpp"

namespace sonarith {
namespace {

constexpr double maxFrameCount = 4294967295.0;  // 2^32 - 1

platform::AudioFormat monoFloat(double rate) {
    auto format = platform::AudioFormat::standard(rate, 1);
    if (!format) throw AudioConverterError::failedToCreateSourceFormat();
    return *format;
}

platform::PcmBuffer makeBuffer(const platform::AudioFormat& format, double capacity) {
    if (!(capacity >= 0 && capacity <= maxFrameCount)) throw AudioConverterError::failedToCreateBuffer();
    auto buffer = platform::PcmBuffer::make(format, std::uint32_t(capacity));
    if (!buffer) throw AudioConverterError::failedToCreateBuffer();
    return std::move(*buffer);
}

// Appends the valid frames of a buffer's first channel.
void appendFirstChannel(const platform::PcmBuffer& buffer, std::vector<float>& out) {
    const std::uint32_t n = buffer.frameLength();
    if (n == 0) return;
    if (const float* data = buffer.floatChannelData(0); data && buffer.stride() == 1) {
        out.insert(out.end(), data, data + n);
        return;
    }
    for (std::uint32_t i = 0; i < n; ++i) out.push_back(buffer.sampleAsFloat(0, i));
}

// Hands the buffer over on the first call and reports the end of the stream
// on every later one. The converter may call it from its own thread.
class HandOverOnce {
public:
    explicit HandOverOnce(const platform::PcmBuffer& buffer) : buffer_(buffer) {}
    platform::PcmConverter::InputBlock block() {
        return [this](std::uint32_t, platform::ConverterInputStatus& status) -> const platform::PcmBuffer* {
            std::lock_guard guard(lock_);
            if (handedOver_) {
                status = platform::ConverterInputStatus::endOfStream;
                return nullptr;
            }
            handedOver_ = true;
            status = platform::ConverterInputStatus::haveData;
            return &buffer_;
        };
    }

private:
    const platform::PcmBuffer& buffer_;
    std::mutex lock_;
    bool handedOver_ = false;
};

}  // namespace

AudioConverter::AudioConverter(double sampleRate, bool debug)
    : logger_("AudioConverter"), debug_(debug) {
    auto format = platform::AudioFormat::standard(sampleRate, 1);
    if (!format) tolvane::fatal("AudioConverter needs a positive, finite sample rate");
    targetFormat_ = *format;
}

AudioConverter::AudioConverter(std::optional<platform::AudioFormat> targetFormat, bool debug)
    : logger_("AudioConverter"),
      targetFormat_(targetFormat.value_or(*platform::AudioFormat::standard(16000, 1))),
      debug_(debug) {}

bool AudioConverter::isTargetFormat(const platform::AudioFormat& format) const { return format == targetFormat_; }

std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path& path) const {
    auto file = platform::AudioFile::openForReading(path);
    const platform::AudioFormat format = file->processingFormat();
    const double sourceRate = format.sampleRate;
    const std::int64_t length = std::max<std::int64_t>(file->length(), 0);

    std::vector<float> samples;
    samples.reserve(std::size_t(length));
    const std::int64_t blockSize = std::max<std::int64_t>(std::int64_t(sourceRate), 4096);
    std::optional<platform::PcmBuffer> buffer;
    while (file->framePosition() < length) {
        const std::int64_t frames = std::min(length - file->framePosition(), blockSize);
        if (!buffer || buffer->frameCapacity() < frames) buffer = makeBuffer(format, double(frames));
        try {
            file->read(*buffer, std::uint32_t(frames));
        } catch (const platform::AudioFileError&) {
            // What was read before the failure is kept; a failure on the first block is the caller's.
            if (samples.empty()) throw;
            break;
        }
        if (buffer->frameLength() == 0) break;
        const auto mono = extractMonoFloat32(*buffer);
        samples.insert(samples.end(), mono.begin(), mono.end());
    }
    if (samples.empty()) return {};
    if (sourceRate != targetFormat_.sampleRate) {
        return resampleWithAVAudio(std::move(samples), sourceRate, targetFormat_.sampleRate);
    }
    return samples;
}

std::vector<float> AudioConverter::resampleBuffer(const platform::PcmBuffer& buffer) const {
    if (isTargetFormat(buffer.format())) {
        std::vector<float> out;
        const float* data = buffer.floatChannelData(0);
        if (!data || buffer.frameLength() == 0) return out;
        out.assign(data, data + buffer.frameLength());
        return out;
    }
    return convertBuffer(buffer, targetFormat_);
}

std::vector<float> AudioConverter::resample(std::span<const float> samples, double sampleRate) const {
    if (samples.empty()) return {};
    if (sampleRate == targetFormat_.sampleRate) return {samples.begin(), samples.end()};
    return resampleWithAVAudio({samples.begin(), samples.end()}, sampleRate, targetFormat_.sampleRate);
}

std::vector<float> AudioConverter::resampleSampleBuffer(const platform::SampleBuffer& sampleBuffer) const {
    const platform::PcmBuffer buffer = extractAVAudioPCMBuffer(sampleBuffer);
    return convertBuffer(buffer, targetFormat_);
}

platform::PcmBuffer AudioConverter::extractAVAudioPCMBuffer(const platform::SampleBuffer& sampleBuffer) const {
    const auto& description = sampleBuffer.formatDescription();
    if (!description) throw AudioConverterError::sampleBufferFormatMissing();
    auto format = platform::AudioFormat::make(description->commonFormat, description->sampleRate,
                                              description->channelCount, description->interleaved);
    if (!format) throw AudioConverterError::failedToCreateSourceFormat();
    const std::int64_t count = sampleBuffer.sampleCount();
    if (count < 0 || double(count) > maxFrameCount) throw AudioConverterError::failedToCreateBuffer();
    platform::PcmBuffer buffer = makeBuffer(*format, double(count));
    buffer.setFrameLength(std::uint32_t(count));
    if (count > 0) {
        const std::int32_t status = sampleBuffer.copyPCMData(0, count, buffer);
        if (status != 0) throw AudioConverterError::sampleBufferCopyFailed(status);
    }
    return buffer;
}

std::vector<float> AudioConverter::resampleWithAVAudio(std::vector<float> samples, double from, double to) const {
    const platform::AudioFormat source = monoFloat(from);
    if (double(samples.size()) > maxFrameCount) throw AudioConverterError::failedToCreateBuffer();
    // The buffer takes the samples over instead of copying them: a long file is held once.
    auto adopted = platform::PcmBuffer::adopt(source, std::move(samples));
    if (!adopted) throw AudioConverterError::failedToCreateBuffer();
    const platform::PcmBuffer buffer = std::move(*adopted);
    const platform::AudioFormat destination = monoFloat(to);
    return convertBuffer(buffer, destination);
}

std::vector<float> AudioConverter::convertBuffer(const platform::PcmBuffer& buffer,
                                                 const platform::AudioFormat& format) const {
    if (buffer.format().channelCount >= 3) return linearResample(buffer, format);

    auto converter = platform::PcmConverter::make(buffer.format(), format);
    if (!converter) throw AudioConverterError::failedToCreateConverter();
    converter->setQuality(platform::SampleRateConverterQuality::mastering);

    const double inputFrames = buffer.frameLength();
    const double estimated = std::ceil(format.sampleRate / buffer.format().sampleRate * inputFrames);
    std::vector<float> out;
    platform::PcmBuffer output = makeBuffer(format, estimated);
    out.reserve(std::size_t(estimated));

    HandOverOnce supply(buffer);
    const auto block = supply.block();
    auto result = converter->convert(output, block);
    if (result.status == platform::ConverterOutputStatus::error) {
        throw AudioConverterError::conversionFailed(result.errorDescription);
    }
    appendFirstChannel(output, out);
    if (result.status != platform::ConverterOutputStatus::endOfStream) {
        for (;;) {
            platform::PcmBuffer drain = makeBuffer(format, 4096);
            result = converter->convert(drain, block);
            if (result.status == platform::ConverterOutputStatus::error) {
                throw AudioConverterError::conversionFailed(result.errorDescription);
            }
            appendFirstChannel(drain, out);
            if (result.status == platform::ConverterOutputStatus::endOfStream) break;
        }
    }
    if (debug_) {
        logger_.debug("Audio conversion: " + tolvane::numberText(buffer.frameLength()) + " samples \u2192 " +
                      tolvane::numberText(out.size()) + " samples, ratio: " +
                      tolvane::numberText(double(out.size()) / inputFrames));
    }
    return out;
}

std::vector<float> AudioConverter::linearResample(const platform::PcmBuffer& buffer,
                                                  const platform::AudioFormat& format) const {
    const std::uint32_t channels = buffer.format().channelCount;
    if (!buffer.floatChannelData(0)) throw AudioConverterError::failedToCreateBuffer();
    const std::size_t n = buffer.frameLength();
    const std::size_t stride = buffer.stride();

    std::vector<float> mono(n, 0.0f);
    for (std::uint32_t c = 0; c < channels; ++c) {
        const float* data = buffer.floatChannelData(c);
        for (std::size_t i = 0; i < n; ++i) mono[i] += data[i * stride];
    }
    const float reciprocal = 1.0f / float(channels);
    for (auto& v : mono) v *= reciprocal;

    const double sourceRate = buffer.format().sampleRate;
    const double targetRate = format.sampleRate;
    if (sourceRate == targetRate) return mono;

    const double step = sourceRate / targetRate;
    const auto outCount = std::size_t(double(n) / step);
    std::vector<float> out(outCount);
    for (std::size_t i = 0; i < outCount; ++i) {
        const double position = step * double(i);
        const auto k = std::size_t(position);
        const float f = float(position - double(k));
        if (n > 0 && k < n - 1) {
            out[i] = (1.0f - f) * mono[k] + f * mono[k + 1];
        } else if (k < n) {
            out[i] = mono[k];
        } else {
            out[i] = 0.0f;
        }
    }
    if (debug_) {
        logger_.debug("Manual resampling: " + tolvane::numberText(channels) + " channels \u2192 mono, " +
                      tolvane::numberText(sourceRate) + "Hz \u2192 " + tolvane::numberText(targetRate) + "Hz");
    }
    return out;
}

std::vector<float> AudioConverter::extractMonoFloat32(const platform::PcmBuffer& buffer) const {
    if (buffer.frameLength() == 0) return {};
    const platform::AudioFormat& format = buffer.format();
    if (format.channelCount == 1 && format.commonFormat == platform::AudioCommonFormat::pcmFormatFloat32 &&
        !format.interleaved) {
        const float* data = buffer.floatChannelData(0);
        if (!data) return {};
        return {data, data + buffer.frameLength()};
    }
    const platform::AudioFormat mono = monoFloat(format.sampleRate);
    auto converter = platform::PcmConverter::make(format, mono);
    if (!converter) throw AudioConverterError::failedToCreateConverter();
    platform::PcmBuffer output = makeBuffer(mono, buffer.frameCapacity());
    HandOverOnce supply(buffer);
    const auto result = converter->convert(output, supply.block());
    if (result.status == platform::ConverterOutputStatus::error) {
        throw AudioConverterError::conversionFailed(result.errorDescription);
    }
    std::vector<float> out;
    appendFirstChannel(output, out);
    return out;
}

}  // namespace sonarith
