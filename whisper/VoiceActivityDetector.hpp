#pragma once
// The base of the package's voice-activity detectors, and the interface of
// audio chunkers with the placement of chunk results in the whole audio.
//
// A detector judges frames of `frameLengthSamples` samples: frame i stands
// for the samples from i × frameLengthSamples onward. A subclass supplies the
// per-frame decision (`voiceActivity`); the base derives the active sample
// ranges, index conversions and the longest silence from it. The base holds
// only fixed values and takes no lock.
//
//   class ThresholdVAD : public VoiceActivityDetector { ... voiceActivity(...) override; };
//   ThresholdVAD vad(16000, 1600, 0);
//   for (const auto& range : vad.calculateActiveChunks(samples)) ...  // half-open sample ranges

#include <cstdint>
#include <optional>
#include <vector>

#include "whisper/DecodingOptions.hpp"
#include "whisper/DecodingResult.hpp"
#include "whisper/Outcome.hpp"
#include "whisper/TranscriptionResult.hpp"

namespace lyrebox {

// A half-open range [startIndex, endIndex) of samples or frames.
struct VoiceActivityRange {
    std::int64_t startIndex = 0;
    std::int64_t endIndex = 0;

    bool operator==(const VoiceActivityRange&) const = default;
};

// A half-open sample range of voiced audio.
struct SeekClip {
    std::int64_t start = 0;
    std::int64_t end = 0;

    bool operator==(const SeekClip&) const = default;
};

// A voiced stretch in seconds.
struct SeekTimestamp {
    float startTime = 0;
    float endTime = 0;

    bool operator==(const SeekTimestamp&) const = default;
};

class VoiceActivityDetector {
public:
    VoiceActivityDetector(std::int64_t sampleRate, std::int64_t frameLengthSamples, std::int64_t frameOverlapSamples)
        : sampleRate_(sampleRate), frameLengthSamples_(frameLengthSamples), frameOverlapSamples_(frameOverlapSamples) {}
    virtual ~VoiceActivityDetector() = default;

    [[nodiscard]] std::int64_t sampleRate() const { return sampleRate_; }
    [[nodiscard]] std::int64_t frameLengthSamples() const { return frameLengthSamples_; }
    // Kept for subclasses; the base operations do not use it.
    [[nodiscard]] std::int64_t frameOverlapSamples() const { return frameOverlapSamples_; }

    // One decision per frame, true for a voiced frame.
    [[nodiscard]] virtual std::vector<bool> voiceActivity(const std::vector<float>& samples) const = 0;
    // The same decisions; a subclass may answer from asynchronous work and
    // throw. The base adds no failure of its own.
    [[nodiscard]] virtual std::vector<bool> voiceActivityAsync(const std::vector<float>& samples) const;

    // The sample ranges of consecutive voiced frames, in order: each from the
    // first frame's start to min(sample count, last frame's start + frame
    // length). Ranges never overlap.
    [[nodiscard]] virtual std::vector<VoiceActivityRange> calculateActiveChunks(const std::vector<float>& samples) const;

    [[nodiscard]] virtual std::int64_t voiceActivityIndexToAudioSampleIndex(std::int64_t index) const;
    // Seconds in 32-bit float: float(index × frame length) / float(sample rate).
    [[nodiscard]] virtual float voiceActivityIndexToSeconds(std::int64_t index) const;

    // The longest run of false decisions as a half-open frame range (the first
    // of equally long runs wins); nothing when no decision is false.
    [[nodiscard]] virtual std::optional<VoiceActivityRange> findLongestSilence(const std::vector<bool>& decisions) const;

    // The active ranges as a flat list of start and end seconds
    // (start0, end0, start1, end1, ...).
    [[nodiscard]] virtual std::vector<float> voiceActivityClipTimestamps(const std::vector<float>& samples) const;
    // The active ranges as sample pairs.
    [[nodiscard]] virtual std::vector<SeekClip> calculateNonSilentSeekClips(const std::vector<float>& samples) const;
    // The active ranges in seconds.
    [[nodiscard]] virtual std::vector<SeekTimestamp> calculateSeekTimestamps(const std::vector<float>& samples) const;

private:
    // Sample index to seconds, both in 32-bit float.
    [[nodiscard]] float sampleIndexToSeconds(std::int64_t sampleIndex) const;

    std::int64_t sampleRate_;
    std::int64_t frameLengthSamples_;
    std::int64_t frameOverlapSamples_;
};

// The interface of audio chunkers: cutting audio into chunks, and the
// placement of chunk results below that every chunker shares.
class AudioChunking {
public:
    virtual ~AudioChunking() = default;

    // The chunks of `audioArray`, in order, none overlapping, none empty and
    // none longer than `maxChunkLength`; each with its first sample's index in
    // the whole array. None: default options.
    [[nodiscard]] virtual std::vector<AudioChunk> chunkAll(const std::vector<float>& audioArray,
                                                           std::int64_t maxChunkLength,
                                                           const std::optional<DecodingOptions>& decodeOptions) = 0;

    // Moves the results of each chunk to the chunk's place in the whole audio
    // and returns the results of all successful chunks, chunk after chunk.
    // `audioChunks` is parallel to `chunkedResults`. A failed chunk is logged at
    // debug level ("Error transcribing chunk <i>: <error>") and left out.
    // The shift is t = float(seekOffsetIndex) / 16000 seconds and
    // trunc(t × 16000) samples, in 32-bit float: above 2^24 samples the
    // sample shift may differ from the offset by a few samples. Each result
    // is changed in place (seekTime = t, segments shifted) through its locks.
    static std::vector<std::shared_ptr<TranscriptionResult>> updateSeekOffsetsForResults(
        const std::vector<TranscriptionOutcome>& chunkedResults, const std::vector<AudioChunk>& audioChunks);
};

}  // namespace lyrebox
