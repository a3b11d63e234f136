#pragma once
// Cuts a live stream of audio into fixed-length, possibly overlapping chunks
// for a streaming model. Producers write blocks of samples, optionally
// stamped with the stream time at which the block ends; the stream keeps them
// in a bounded buffer, fills gaps and resolves overlaps from the stamps, and
// hands out chunks of `chunkDuration` seconds every `chunkSkip` seconds,
// either on request or to a bound consumer.
//
// Reads of the state may run in parallel; writes and chunk takes are
// exclusive. A bound consumer runs on the writing thread outside the lock,
// so it may call back into the stream.

#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "speech/audio/AudioConverter.hpp"

namespace platform {
class PcmBuffer;
class SampleBuffer;
}

namespace sonarith {

enum class AudioStreamChunkingStrategy { useFixedSkip, useMostRecent };
enum class AudioStreamStartupStrategy { startSilent, rampUpChunkSize, waitForFullChunk };

// Advisory priority of an asynchronous consumer's tasks.
enum class TaskPriority { background, low, utility, medium, userInitiated, high };

class AudioStreamError final : public tolvane::Error {
public:
    enum class Case { bufferTooSmall, invalidChunkSkip, invalidChunkDuration };
    friend constexpr auto enumTable(Case) {
        using enum Case;
        return tolvane::enumCaseNames<Case>({
            {bufferTooSmall, "bufferTooSmall"},
            {invalidChunkSkip, "invalidChunkSkip"},
            {invalidChunkDuration, "invalidChunkDuration"},
        });
    }
    explicit AudioStreamError(Case c) : case_(c) {}
    [[nodiscard]] Case errorCase() const { return case_; }
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "AudioStreamError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }

private:
    Case case_;
};

class AudioStream {
public:
    struct Chunk {
        std::vector<float> chunk;
        double chunkStartTime = 0;  // seconds
    };
    // Receives each chunk and its start time (seconds); may throw.
    using Consumer = std::function<void(const std::vector<float>& chunk, double chunkStartTime)>;

    // Throws `AudioStreamError`: invalidChunkDuration, invalidChunkSkip,
    // bufferTooSmall (checked in that order). `chunkSkip` defaults to
    // `chunkDuration`, the capacity to `chunkDuration + chunkSkip` seconds.
    AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                double sampleRate = 16000, std::optional<double> bufferCapacitySeconds = std::nullopt);
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    // Samples at the stream's rate; `atTime` is when the block ends. Throws
    // what the bound consumer throws (the samples stay stored).
    void write(std::span<const float> samples, std::optional<double> atTime = std::nullopt);
    // Converted to the stream's rate first; conversion errors store nothing.
    void write(const platform::PcmBuffer& buffer, std::optional<double> atTime = std::nullopt);
    void write(const platform::SampleBuffer& sampleBuffer, std::optional<double> atTime = std::nullopt);

    [[nodiscard]] std::optional<Chunk> readChunkIfAvailable();
    template <typename Body>
    auto withChunkIfAvailable(Body&& body) -> std::optional<decltype(body(std::vector<float>{}, 0.0))> {
        auto chunk = readChunkIfAvailable();
        if (!chunk) return std::nullopt;
        return body(chunk->chunk, chunk->chunkStartTime);
    }

    // Sets the consumer, replacing any earlier one.
    void bind(Consumer consumer);
    // An asynchronous consumer: each chunk goes to a new background task that
    // runs it; the writer does not wait and chunk order is not guaranteed.
    void bind(TaskPriority priority, Consumer consumer);
    void unbind();

    [[nodiscard]] double sampleRate() const { return sampleRate_; }
    [[nodiscard]] double chunkDuration() const { return chunkDuration_; }
    [[nodiscard]] double chunkSkip() const { return chunkSkip_; }
    [[nodiscard]] std::int64_t chunkSize() const { return chunkSize_; }
    [[nodiscard]] std::int64_t skipSize() const { return skipSize_; }
    [[nodiscard]] AudioStreamChunkingStrategy chunkingStrategy() const { return chunkingStrategy_; }
    [[nodiscard]] double chunkOverlap() const { return chunkDuration_ - chunkSkip_; }
    [[nodiscard]] std::int64_t overlapSize() const { return chunkSize_ - skipSize_; }
    [[nodiscard]] bool hasNewChunk() const;
    [[nodiscard]] std::int64_t capacity() const { return std::int64_t(buffer_.size()); }

    // Snapshot of the mutable state, for diagnostics and tests.
    struct State {
        std::int64_t writeIndex;
        std::int64_t temporaryChunkSize;
        double bufferStartTime;
    };
    [[nodiscard]] State state() const;

private:
    void deliver();
    std::int64_t prepareToAppendAndReturnNumAdded(std::int64_t count, std::int64_t cappingWriteIndexAt,
                                                  std::int64_t shiftWriteIndexTo);
    void append(const float* samples, std::int64_t count);
    void appendZeros(std::int64_t count, std::int64_t beforeAdding);
    void forgetOldest(std::int64_t count);
    [[nodiscard]] std::int64_t shiftTarget() const;

    double sampleRate_;
    double chunkDuration_;
    double chunkSkip_;
    std::int64_t chunkSize_;
    std::int64_t skipSize_;
    AudioStreamChunkingStrategy chunkingStrategy_;

    mutable std::shared_mutex queue_;
    std::int64_t writeIndex_ = 0;
    Consumer callback_;
    std::int64_t temporaryChunkSize_ = 0;
    double bufferStartTime_ = 0;
    std::vector<float> buffer_;
    AudioConverter converter_;
};

}  // namespace sonarith
