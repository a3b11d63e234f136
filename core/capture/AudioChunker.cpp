#include "core/capture/AudioChunker.hpp"

#include "platform/audio/AudioFormat.hpp"

#include <algorithm>

namespace tolvane {

namespace {

constexpr std::int64_t kChunkSamples =
    static_cast<std::int64_t>(AudioChunker::chunkDuration * AudioChunker::targetSampleRate);
constexpr std::int64_t kOverlapSamples =
    static_cast<std::int64_t>(AudioChunker::overlapDuration * AudioChunker::targetSampleRate);
constexpr std::int64_t kStepSamples = kChunkSamples - kOverlapSamples;

std::int64_t samplesToMs(std::int64_t samples) { return samples * 1000 / AudioChunker::targetSampleRate; }

template <typename Sample, typename Convert>
std::vector<float> downmix(std::span<const Sample* const> channels, std::size_t frameCount,
                           std::size_t channelCount, Convert convert) {
    if (channelCount == 0 || channels.size() < channelCount) return {};
    std::vector<float> mono(frameCount);
    if (channelCount == 1) {
        for (std::size_t i = 0; i < frameCount; ++i) mono[i] = convert(channels[0][i]);
        return mono;
    }
    const float scale = 1.0f / static_cast<float>(channelCount);
    for (std::size_t i = 0; i < frameCount; ++i) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channelCount; ++c) sum += convert(channels[c][i]);
        mono[i] = sum * scale;
    }
    return mono;
}

float fromFloat(float sample) { return sample; }
float fromInt16(std::int16_t sample) { return static_cast<float>(sample) / 32767.0f; }
float fromInt32(std::int32_t sample) { return static_cast<float>(sample) * (1.0f / 2147483648.0f); }

// Per-channel pointers into the buffer; an interleaved buffer's channels are
// first copied out into `storage`.
template <typename Sample, typename ChannelData>
std::vector<const Sample*> channelPointers(const platform::PcmBuffer& buffer, ChannelData channelData,
                                           std::vector<std::vector<Sample>>& storage) {
    const std::uint32_t channels = buffer.format().channelCount;
    const std::uint32_t frames = buffer.frameLength();
    const std::size_t stride = buffer.stride();
    std::vector<const Sample*> pointers;
    for (std::uint32_t c = 0; c < channels; ++c) {
        const Sample* data = channelData(buffer, c);
        if (data == nullptr) return {};
        if (stride == 1) {
            pointers.push_back(data);
            continue;
        }
        auto& copy = storage.emplace_back(frames);
        for (std::uint32_t i = 0; i < frames; ++i) copy[i] = data[static_cast<std::size_t>(i) * stride];
        pointers.push_back(copy.data());
    }
    return pointers;
}

}  // namespace

std::int64_t AudioChunker::currentPositionMs() const {
    std::lock_guard lock(mutex_);
    return samplesToMs(totalSamplesProcessed_);
}

std::optional<AudioChunker::AudioChunk> AudioChunker::addSamples(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    buffer_.insert(buffer_.end(), samples.begin(), samples.end());
    if (static_cast<std::int64_t>(buffer_.size()) < kChunkSamples) return std::nullopt;

    AudioChunk chunk;
    chunk.samples.assign(buffer_.begin(), buffer_.begin() + kChunkSamples);
    chunk.endMs = samplesToMs(totalSamplesProcessed_ + kChunkSamples);
    chunk.startMs = std::max<std::int64_t>(0, chunk.endMs - 5000);
    buffer_.erase(buffer_.begin(), buffer_.begin() + kStepSamples);
    totalSamplesProcessed_ += kStepSamples;
    return chunk;
}

std::optional<AudioChunker::AudioChunk> AudioChunker::flush() {
    std::lock_guard lock(mutex_);
    if (buffer_.size() < minimumSamples) {
        buffer_.clear();
        return std::nullopt;
    }
    AudioChunk chunk;
    const auto count = static_cast<std::int64_t>(buffer_.size());
    chunk.startMs = samplesToMs(totalSamplesProcessed_);
    chunk.endMs = chunk.startMs + samplesToMs(count);
    chunk.samples = std::move(buffer_);
    buffer_.clear();
    totalSamplesProcessed_ += count;
    return chunk;
}

void AudioChunker::reset() {
    std::lock_guard lock(mutex_);
    buffer_.clear();
    totalSamplesProcessed_ = 0;
}

std::size_t AudioChunker::bufferSampleCount() const {
    std::lock_guard lock(mutex_);
    return buffer_.size();
}

std::vector<float> AudioChunker::resample(std::span<const float> samples, int fromRate, int toRate) {
    if (fromRate == toRate) return {samples.begin(), samples.end()};
    if (samples.empty()) return {};
    const double ratio = static_cast<double>(fromRate) / static_cast<double>(toRate);
    const double length = static_cast<double>(samples.size()) / ratio;
    if (!(length >= 1.0)) return {};
    const auto outputLength = static_cast<std::size_t>(length);
    const std::size_t count = samples.size();
    std::vector<float> output(outputLength);
    for (std::size_t i = 0; i < outputLength; ++i) {
        const double position = ratio * static_cast<double>(i);
        const auto j = static_cast<std::size_t>(position);
        const auto fraction = static_cast<float>(position - static_cast<double>(j));
        if (j + 1 < count) {
            output[i] = (1.0f - fraction) * samples[j] + fraction * samples[j + 1];
        } else {
            output[i] = samples[std::min(j, count - 1)];
        }
    }
    return output;
}

std::vector<float> AudioChunker::downmixFloatChannels(std::span<const float* const> channels, std::size_t frameCount,
                                                      std::size_t channelCount) {
    return downmix(channels, frameCount, channelCount, fromFloat);
}

std::vector<float> AudioChunker::downmixInt16Channels(std::span<const std::int16_t* const> channels,
                                                      std::size_t frameCount, std::size_t channelCount) {
    return downmix(channels, frameCount, channelCount, fromInt16);
}

std::vector<float> AudioChunker::downmixInt32Channels(std::span<const std::int32_t* const> channels,
                                                      std::size_t frameCount, std::size_t channelCount) {
    return downmix(channels, frameCount, channelCount, fromInt32);
}

std::optional<std::vector<float>> AudioChunker::extractSamples(const platform::PcmBuffer& buffer) {
    const std::uint32_t channels = buffer.format().channelCount;
    const std::uint32_t frames = buffer.frameLength();
    if (frames == 0 || channels == 0) return std::nullopt;
    switch (buffer.format().commonFormat) {
    case platform::AudioCommonFormat::pcmFormatFloat32: {
        std::vector<std::vector<float>> storage;
        auto pointers = channelPointers<float>(
            buffer, [](const platform::PcmBuffer& b, std::uint32_t c) { return b.floatChannelData(c); }, storage);
        if (pointers.empty()) return std::nullopt;
        return downmixFloatChannels(pointers, frames, channels);
    }
    case platform::AudioCommonFormat::pcmFormatInt16: {
        std::vector<std::vector<std::int16_t>> storage;
        auto pointers = channelPointers<std::int16_t>(
            buffer, [](const platform::PcmBuffer& b, std::uint32_t c) { return b.int16ChannelData(c); }, storage);
        if (pointers.empty()) return std::nullopt;
        return downmixInt16Channels(pointers, frames, channels);
    }
    case platform::AudioCommonFormat::pcmFormatInt32: {
        std::vector<std::vector<std::int32_t>> storage;
        auto pointers = channelPointers<std::int32_t>(
            buffer, [](const platform::PcmBuffer& b, std::uint32_t c) { return b.int32ChannelData(c); }, storage);
        if (pointers.empty()) return std::nullopt;
        return downmixInt32Channels(pointers, frames, channels);
    }
    case platform::AudioCommonFormat::pcmFormatFloat64:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::vector<float>> AudioChunker::extractAndResample(const platform::PcmBuffer& buffer) {
    auto samples = extractSamples(buffer);
    if (!samples) return std::nullopt;
    return resample(*samples, static_cast<int>(buffer.format().sampleRate), targetSampleRate);
}

}  // namespace tolvane
