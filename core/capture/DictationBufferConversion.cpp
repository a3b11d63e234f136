#include "core/capture/DictationBufferConversion.hpp"

#include "base/Error.hpp"
#include "base/NumberText.hpp"
#include "core/capture/AudioCaptureDiagnostics.hpp"

#include <cmath>
#include <cstring>
#include <vector>

namespace tolvane {

namespace {

using platform::AudioCommonFormat;
using platform::AudioFormat;
using platform::PcmBuffer;

std::shared_ptr<PcmBuffer> makeSharedPcmBuffer(const AudioFormat& format, std::uint32_t capacity) {
    auto made = PcmBuffer::make(format, capacity);
    return made ? std::make_shared<PcmBuffer>(std::move(*made)) : nullptr;
}

// Copies `frames` samples of one channel between buffers of the same sample
// type; false when they hold none of float, 16-bit or 32-bit data.
bool copyChannelSamples(const PcmBuffer& source, std::uint32_t sourceChannel, PcmBuffer& target,
                        std::uint32_t targetChannel, std::uint32_t frames) {
    if (const float* from = source.floatChannelData(sourceChannel)) {
        if (float* to = target.floatChannelData(targetChannel)) {
            std::memcpy(to, from, std::size_t(frames) * sizeof(float));
            return true;
        }
    }
    if (const std::int16_t* from = source.int16ChannelData(sourceChannel)) {
        if (std::int16_t* to = target.int16ChannelData(targetChannel)) {
            std::memcpy(to, from, std::size_t(frames) * sizeof(std::int16_t));
            return true;
        }
    }
    if (const std::int32_t* from = source.int32ChannelData(sourceChannel)) {
        if (std::int32_t* to = target.int32ChannelData(targetChannel)) {
            std::memcpy(to, from, std::size_t(frames) * sizeof(std::int32_t));
            return true;
        }
    }
    return false;
}

// The shared body of the fill family over one sample type.
template <class Sample>
bool fillDownmixed(const Sample* (PcmBuffer::*channelData)(std::uint32_t) const, const PcmBuffer& source,
                   std::uint32_t channelCount, std::uint32_t frameCount, float* destination, float scale) {
    if (channelCount == 0) return false;
    const bool interleaved = source.format().interleaved;
    std::vector<const Sample*> channels(channelCount);
    for (std::uint32_t c = 0; c < channelCount; ++c) {
        channels[c] = interleaved ? (source.*channelData)(0) : (source.*channelData)(c);
        if (!channels[c]) return false;
        if (interleaved) channels[c] += c;
    }
    if (frameCount == 0) return true;
    const std::size_t stride = interleaved ? channelCount : 1;
    double totalEnergy = 0;
    double coherentEnergy = 0;
    for (std::uint32_t i = 0; i < frameCount; ++i) {
        float sum = 0;
        double frameSum = 0;
        for (std::uint32_t c = 0; c < channelCount; ++c) {
            const Sample value = channels[c][i * stride];
            sum += static_cast<float>(value) * scale;
            const auto raw = static_cast<double>(value);
            frameSum += raw;
            totalEnergy += raw * raw;
        }
        destination[i] = sum / static_cast<float>(channelCount);
        coherentEnergy += frameSum * frameSum;
    }
    if (totalEnergy > 0 && std::isfinite(totalEnergy) && std::isfinite(coherentEnergy) &&
        coherentEnergy < 0.25 * totalEnergy) {
        // The channels largely cancel each other: the loudest one alone.
        std::uint32_t loudest = 0;
        double loudestEnergy = -1;
        for (std::uint32_t c = 0; c < channelCount; ++c) {
            double energy = 0;
            for (std::uint32_t i = 0; i < frameCount; ++i) {
                const auto raw = static_cast<double>(channels[c][i * stride]);
                energy += raw * raw;
            }
            if (energy > loudestEnergy) {
                loudestEnergy = energy;
                loudest = c;
            }
        }
        for (std::uint32_t i = 0; i < frameCount; ++i) destination[i] = static_cast<float>(channels[loudest][i * stride]) * scale;
    }
    return true;
}

}  // namespace

SharedPcmBuffer copyPCMBufferForAsyncUse(const PcmBuffer& buffer) {
    auto copy = makeSharedPcmBuffer(buffer.format(), std::max<std::uint32_t>(buffer.frameLength(), 1));
    if (!copy) return nullptr;
    copy->setFrameLength(buffer.frameLength());
    if (buffer.frameLength() == 0) return copy;
    if (buffer.format().interleaved) {
        const std::size_t bytes = std::min(std::size_t(buffer.frameLength()) * buffer.format().bytesPerFrame(),
                                           std::size_t(copy->frameLength()) * copy->format().bytesPerFrame());
        if (bytes == 0) return copy;
        std::memcpy(copy->bytes(), buffer.bytes(), bytes);
        return copy;
    }
    for (std::uint32_t c = 0; c < buffer.format().channelCount; ++c) {
        if (!copyChannelSamples(buffer, c, *copy, c, buffer.frameLength())) return nullptr;
    }
    return copy;
}

SharedPcmBuffer extractChannelZero(const SharedPcmBuffer& buffer) {
    if (!buffer) return nullptr;
    const AudioFormat& format = buffer->format();
    if (format.channelCount == 1 || format.interleaved) return buffer;
    AudioFormat mono = format;
    mono.channelCount = 1;
    mono.interleaved = false;
    auto result = makeSharedPcmBuffer(mono, buffer->frameCapacity());
    if (!result) return nullptr;
    result->setFrameLength(buffer->frameLength());
    if (!copyChannelSamples(*buffer, 0, *result, 0, buffer->frameLength())) return nullptr;
    return result;
}

SharedPcmBuffer downmixChannelsToMono(const SharedPcmBuffer& buffer) {
    if (!buffer) return nullptr;
    const AudioFormat& format = buffer->format();
    if (format.channelCount == 0) return nullptr;
    if (format.channelCount == 1) return buffer;
    const auto mono = AudioFormat::standard(format.sampleRate, 1);
    if (!mono) return nullptr;
    auto result = makeSharedPcmBuffer(*mono, buffer->frameCapacity());
    if (!result || !result->floatChannelData(0)) return nullptr;
    result->setFrameLength(buffer->frameLength());
    if (buffer->frameLength() == 0) return result;
    float* destination = result->floatChannelData(0);
    bool filled = false;
    switch (platform::commonFormatCode(format.commonFormat)) {
        case 1: filled = fillDownmixedFloat32(*buffer, format.channelCount, buffer->frameLength(), destination); break;
        case 3: filled = fillDownmixedInt16(*buffer, format.channelCount, buffer->frameLength(), destination); break;
        case 4: filled = fillDownmixedInt32(*buffer, format.channelCount, buffer->frameLength(), destination); break;
        default: return nullptr;
    }
    return filled ? result : nullptr;
}

bool fillDownmixedFloat32(const PcmBuffer& source, std::uint32_t channelCount, std::uint32_t frameCount, float* destination) {
    return fillDownmixed<float>(&PcmBuffer::floatChannelData, source, channelCount, frameCount, destination, 1.0f);
}

bool fillDownmixedInt16(const PcmBuffer& source, std::uint32_t channelCount, std::uint32_t frameCount, float* destination) {
    return fillDownmixed<std::int16_t>(&PcmBuffer::int16ChannelData, source, channelCount, frameCount, destination,
                                       1.0f / 32767.0f);
}

bool fillDownmixedInt32(const PcmBuffer& source, std::uint32_t channelCount, std::uint32_t frameCount, float* destination) {
    return fillDownmixed<std::int32_t>(&PcmBuffer::int32ChannelData, source, channelCount, frameCount, destination,
                                       std::ldexp(1.0f, -31));
}

DictationBufferConversionResult convertDictationBuffer(const PcmBuffer& buffer, const AudioFormat& outputFormat,
                                                       TapConverterCache& converterCache) {
    const AudioFormat& inputFormat = buffer.format();
    if (!converterCache.sourceFormat || !(*converterCache.sourceFormat == inputFormat)) {
        // A format the converter cannot be made for is not retried while it lasts.
        converterCache.converter = platform::PcmConverter::make(inputFormat, outputFormat);
        if (converterCache.converter) converterCache.converter->setPrimeMethod(platform::ConverterPrimeMethod::none);
        converterCache.sourceFormat = inputFormat;
    }
    if (!converterCache.converter) {
        return DictationBufferConversionResult::failed("converter_init_failed sr=" + numberText(inputFormat.sampleRate) +
                                                       " ch=" + std::to_string(inputFormat.channelCount));
    }
    const double frames = std::ceil(outputFormat.sampleRate * double(buffer.frameLength()) / inputFormat.sampleRate);
    if (!(frames >= 1) || frames > double(UINT32_MAX)) return DictationBufferConversionResult::noOutput();
    auto output = makeSharedPcmBuffer(outputFormat, static_cast<std::uint32_t>(frames));
    if (!output) return DictationBufferConversionResult::noOutput();
    bool handedOver = false;
    const auto result = converterCache.converter->convert(
        *output, [&](std::uint32_t, platform::ConverterInputStatus& status) -> const PcmBuffer* {
            if (handedOver) {
                status = platform::ConverterInputStatus::noDataNow;
                return nullptr;
            }
            handedOver = true;
            status = platform::ConverterInputStatus::haveData;
            return &buffer;
        });
    return dictationConversionResult(result, std::move(output));
}

DictationBufferConversionResult dictationConversionResult(const platform::ConversionResult& result,
                                                          std::shared_ptr<PcmBuffer> output) {
    switch (result.status) {
        case platform::ConverterOutputStatus::haveData: return DictationBufferConversionResult::converted(std::move(output));
        case platform::ConverterOutputStatus::inputRanDry:
            if (output && output->frameLength() > 0) return DictationBufferConversionResult::converted(std::move(output));
            return DictationBufferConversionResult::noOutput();
        case platform::ConverterOutputStatus::error:
            if (!result.errorDescription) return DictationBufferConversionResult::failed("converter_error error_type=unknown");
            return DictationBufferConversionResult::failed(
                "converter_error " +
                AudioCaptureDiagnostics::errorFields(GenericError("AudioConverterError", "conversionFailed", *result.errorDescription)));
        case platform::ConverterOutputStatus::endOfStream: return DictationBufferConversionResult::noOutput();
    }
    return DictationBufferConversionResult::noOutput();
}

}  // namespace tolvane
