#include "speech/audio/AudioStream.hpp"

#include <cmath>
#include <cstring>
#include <mutex>

#include "base/BackgroundTasks.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/SampleBuffer.hpp"

namespace sonarith {
namespace {

// Nearest integer, halves away from zero.
std::int64_t roundToInt(double value) { return std::int64_t(std::llround(value)); }

}  // namespace

std::string AudioStreamError::description() const {
    int code = 0;
    switch (case_) {
        case Case::bufferTooSmall: code = 0; break;
        case Case::invalidChunkSkip: code = 1; break;
        case Case::invalidChunkDuration: code = 2; break;
    }
    return "The operation couldn\u2019t be completed. (Sonarith.AudioStreamError error " + std::to_string(code) + ".)";
}

AudioStream::AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                         AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                         double sampleRate, std::optional<double> bufferCapacitySeconds)
    : sampleRate_(sampleRate),
      chunkDuration_(chunkDuration),
      chunkSkip_(chunkSkip.value_or(chunkDuration)),
      chunkSize_(roundToInt(chunkDuration * sampleRate)),
      skipSize_(roundToInt(chunkSkip_ * sampleRate)),
      chunkingStrategy_(chunkingStrategy),
      converter_(platform::AudioFormat::standard(sampleRate, 1), false) {
    if (chunkSize_ < 1) throw AudioStreamError(AudioStreamError::Case::invalidChunkDuration);
    if (skipSize_ < 1 || skipSize_ > chunkSize_) throw AudioStreamError(AudioStreamError::Case::invalidChunkSkip);
    const std::int64_t capacity = roundToInt(sampleRate * bufferCapacitySeconds.value_or(chunkDuration_ + chunkSkip_));
    if (capacity < chunkSize_) throw AudioStreamError(AudioStreamError::Case::bufferTooSmall);
    buffer_.assign(std::size_t(capacity), 0.0f);

    switch (startupStrategy) {
        case AudioStreamStartupStrategy::startSilent:
            writeIndex_ = chunkSize_ - skipSize_;
            temporaryChunkSize_ = chunkSize_;
            bufferStartTime_ = streamStartTime - (chunkDuration_ - chunkSkip_);
            break;
        case AudioStreamStartupStrategy::rampUpChunkSize:
            writeIndex_ = 0;
            temporaryChunkSize_ = skipSize_;
            bufferStartTime_ = streamStartTime;
            break;
        case AudioStreamStartupStrategy::waitForFullChunk:
            writeIndex_ = 0;
            temporaryChunkSize_ = chunkSize_;
            bufferStartTime_ = streamStartTime;
            break;
    }
}

bool AudioStream::hasNewChunk() const {
    std::shared_lock guard(queue_);
    return writeIndex_ >= temporaryChunkSize_;
}

AudioStream::State AudioStream::state() const {
    std::shared_lock guard(queue_);
    return {writeIndex_, temporaryChunkSize_, bufferStartTime_};
}

std::int64_t AudioStream::shiftTarget() const {
    return chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent ? temporaryChunkSize_ : capacity();
}

void AudioStream::forgetOldest(std::int64_t count) {
    if (count < writeIndex_) {
        std::memmove(buffer_.data(), buffer_.data() + count, std::size_t(writeIndex_ - count) * sizeof(float));
    }
    writeIndex_ -= count;
    bufferStartTime_ += double(count) / sampleRate_;
}

std::int64_t AudioStream::prepareToAppendAndReturnNumAdded(std::int64_t count, std::int64_t cappingWriteIndexAt,
                                                           std::int64_t shiftWriteIndexTo) {
    std::int64_t newIndex = writeIndex_ + count;
    if (newIndex > cappingWriteIndexAt) {
        forgetOldest(newIndex - shiftWriteIndexTo);
        newIndex = shiftWriteIndexTo;
    }
    if (newIndex <= 0) {
        writeIndex_ = newIndex;
        return 0;
    }
    if (writeIndex_ >= 0) return count;
    const std::int64_t added = count + writeIndex_;
    writeIndex_ = 0;
    return added;
}

void AudioStream::append(const float* samples, std::int64_t count) {
    const std::int64_t added = prepareToAppendAndReturnNumAdded(count, capacity(), shiftTarget());
    if (added <= 0) return;
    std::memcpy(buffer_.data() + writeIndex_, samples + (count - added), std::size_t(added) * sizeof(float));
    writeIndex_ += added;
}

void AudioStream::appendZeros(std::int64_t count, std::int64_t beforeAdding) {
    const std::int64_t added =
        prepareToAppendAndReturnNumAdded(count, capacity() - beforeAdding, shiftTarget() - beforeAdding);
    if (added <= 0) return;
    std::memset(buffer_.data() + writeIndex_, 0, std::size_t(added) * sizeof(float));
    writeIndex_ += added;
}

void AudioStream::write(std::span<const float> samples, std::optional<double> atTime) {
    const auto n = std::int64_t(samples.size());
    if (n == 0) return;
    {
        std::unique_lock guard(queue_);
        if (atTime) {
            const std::int64_t expectedEnd = roundToInt(bufferStartTime_ * sampleRate_) + writeIndex_ + n;
            const std::int64_t actualEnd = roundToInt(sampleRate_ * *atTime);
            const std::int64_t d = actualEnd - expectedEnd;
            if (d >= 1) {
                appendZeros(d, n);
            } else if (d < 0) {
                writeIndex_ += d;
                if (writeIndex_ < 0) {
                    bufferStartTime_ += double(writeIndex_) / sampleRate_;
                    writeIndex_ = 0;
                }
            }
        }
        append(samples.data(), n);
    }
    deliver();
}

void AudioStream::write(const platform::PcmBuffer& buffer, std::optional<double> atTime) {
    const std::vector<float> samples = converter_.resampleBuffer(buffer);
    write(std::span<const float>(samples), atTime);
}

void AudioStream::write(const platform::SampleBuffer& sampleBuffer, std::optional<double> atTime) {
    const std::vector<float> samples = converter_.resampleSampleBuffer(sampleBuffer);
    write(std::span<const float>(samples), atTime);
}

void AudioStream::deliver() {
    auto readConsumer = [this] {
        std::shared_lock guard(queue_);
        return callback_;
    };
    Consumer consumer = readConsumer();
    while (consumer && hasNewChunk()) {
        auto chunk = readChunkIfAvailable();
        if (!chunk) break;
        consumer(chunk->chunk, chunk->chunkStartTime);
        consumer = readConsumer();
    }
}

std::optional<AudioStream::Chunk> AudioStream::readChunkIfAvailable() {
    if (!hasNewChunk()) return std::nullopt;
    std::unique_lock guard(queue_);
    // Another reader may have taken the chunk between the test and the take.
    if (writeIndex_ < temporaryChunkSize_) return std::nullopt;
    Chunk result;
    if (chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip) {
        result.chunk.assign(buffer_.begin(), buffer_.begin() + temporaryChunkSize_);
        result.chunkStartTime = bufferStartTime_;
        if (temporaryChunkSize_ == chunkSize_) {
            forgetOldest(skipSize_);
        } else {
            temporaryChunkSize_ = std::min(chunkSize_, temporaryChunkSize_ + skipSize_);
        }
    } else {
        const std::int64_t start = writeIndex_ - temporaryChunkSize_;
        result.chunk.assign(buffer_.begin() + start, buffer_.begin() + writeIndex_);
        result.chunkStartTime = bufferStartTime_ + double(start) / sampleRate_;
        if (temporaryChunkSize_ == chunkSize_) {
            forgetOldest(writeIndex_ - (chunkSize_ - skipSize_));
        } else {
            temporaryChunkSize_ = std::min(chunkSize_, temporaryChunkSize_ + skipSize_);
        }
    }
    return result;
}

void AudioStream::bind(Consumer consumer) {
    std::unique_lock guard(queue_);
    callback_ = std::move(consumer);
}

void AudioStream::bind(TaskPriority, Consumer consumer) {
    auto shared = std::make_shared<Consumer>(std::move(consumer));
    bind([shared](const std::vector<float>& chunk, double start) {
        tolvane::BackgroundTasks::shared().run("AudioStream chunk consumer",
                                                [shared, chunk, start] { (*shared)(chunk, start); });
    });
}

void AudioStream::unbind() {
    std::unique_lock guard(queue_);
    callback_ = nullptr;
}

}  // namespace sonarith
