#pragma once
// Cuts a continuous stream of 16 kHz mono samples into 5-second chunks that
// overlap their neighbours by 1 second, each stamped with its place in the
// stream, plus a shorter final chunk at the end of the stream.
//
//     AudioChunker chunker;
//     for (auto& block : capturedBlocks) {
//         if (auto chunk = chunker.addSamples(block)) transcribe(*chunk);
//     }
//     if (auto last = chunker.flush()) transcribe(*last);
//
// Chunk k of an unbroken stream covers 4000·k to 4000·k + 5000 ms. At most
// one chunk leaves per `addSamples` call; a backlog leaves one per later call
// or through `flush`.
//
// One chunker serves one stream. Its calls are serialised by a mutex, so it
// may be called from several threads one at a time. The static sample
// operations keep no state.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace platform {
class PcmBuffer;
}

namespace tolvane {

class AudioChunker {
public:
    struct AudioChunk {
        std::vector<float> samples;  // mono, 16 kHz
        std::int64_t startMs = 0;    // stream position of the first sample
        std::int64_t endMs = 0;      // stream position just after the last sample

        [[nodiscard]] std::int64_t durationMs() const { return endMs - startMs; }
        bool operator==(const AudioChunk&) const = default;
    };

    static constexpr int targetSampleRate = 16000;
    static constexpr double chunkDuration = 5.0;    // seconds: 80,000 samples
    static constexpr double overlapDuration = 1.0;  // seconds: 16,000 samples
    static constexpr std::size_t minimumSamples = 8000;

    AudioChunker() = default;

    // The stream time at which the buffer begins.
    [[nodiscard]] std::int64_t currentPositionMs() const;
    // Appends the samples; returns the first 80,000 buffered samples as a
    // chunk once that many are buffered, keeping the last 16,000 of them as
    // the start of the next chunk.
    std::optional<AudioChunk> addSamples(std::span<const float> samples);
    // The remainder as a final chunk when it holds at least `minimumSamples`;
    // the buffer is emptied either way (a dropped remainder does not advance
    // the position).
    std::optional<AudioChunk> flush();
    // Empties the buffer and starts a new stream at position 0.
    void reset();
    [[nodiscard]] std::size_t bufferSampleCount() const;

    // Linear interpolation between neighbouring samples; the last sample is
    // repeated at the end, nothing is extrapolated. Equal rates return the
    // input. Rates must be positive.
    [[nodiscard]] static std::vector<float> resample(std::span<const float> samples, int fromRate, int toRate);

    // One sample array per channel, each at least `frameCount` long. Several
    // channels are summed in channel order and scaled by 1 / channelCount.
    // 16-bit samples are divided by 32767 (so -32768 maps slightly below -1),
    // 32-bit samples multiplied by 2^-31.
    [[nodiscard]] static std::vector<float> downmixFloatChannels(std::span<const float* const> channels,
                                                                 std::size_t frameCount, std::size_t channelCount);
    [[nodiscard]] static std::vector<float> downmixInt16Channels(std::span<const std::int16_t* const> channels,
                                                                 std::size_t frameCount, std::size_t channelCount);
    [[nodiscard]] static std::vector<float> downmixInt32Channels(std::span<const std::int32_t* const> channels,
                                                                 std::size_t frameCount, std::size_t channelCount);

    // A PCM buffer as mono floats at the buffer's own rate; none for a buffer
    // without frames or channels, or in a sample format other than 32-bit
    // float, 16-bit or 32-bit integer.
    [[nodiscard]] static std::optional<std::vector<float>> extractSamples(const platform::PcmBuffer& buffer);
    // The same, resampled to 16 kHz from the buffer's rate (truncated to an
    // integer).
    [[nodiscard]] static std::optional<std::vector<float>> extractAndResample(const platform::PcmBuffer& buffer);

private:
    mutable std::mutex mutex_;  // guards the two members below
    std::vector<float> buffer_;
    std::int64_t totalSamplesProcessed_ = 0;
};

}  // namespace tolvane
