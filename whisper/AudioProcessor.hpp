#pragma once
// Audio files as the Whisper models take them: 32-bit float samples, one
// channel, 16,000 Hz.
//
//   AudioProcessor processor;
//   std::vector<float> samples = processor.loadAudioAsFloatArray("talk.m4a", AudioInputConfig().channelMode);
//   MultiArray window = processor.padOrTrimAudio(samples, 0, 480'000);
//
// A file is read in blocks of at most `maxReadFrameSize` frames; each block
// is mixed to one channel as the `ChannelMode` says and converted to 16 kHz
// on its own (a fresh converter per block, flushed at the block's end), and
// the blocks are gathered into one buffer. A 16 kHz mono file is read
// directly, without a converter. Long files are loaded as sample arrays in
// steps of 600 s, so only one step's buffers live at a time.
//
// `AudioProcessing` is the replaceable audio component of the pipeline. Its
// file operations use no instance state (they are virtual so that a
// replacement can supply its own); the live-capture members keep the
// recording state of one processor.
//
// Time ranges: a start or end that is negative or not finite, a start after
// the end (or after the file's end), or a frame count beyond 32 bits fails
// with WhisperError::loadAudioFailed("Invalid audio time range").

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/ThrowingChannel.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/PcmConverter.hpp"
#include "whisper/MLModelTypes.hpp"
#include "whisper/VoiceActivityDetector.hpp"

namespace lyrebox {

// Which channels of a file make the one channel the models take.
struct AudioInputConfig {
    // The one channel with this zero-based index (channel 0 when it does not exist).
    struct SpecificChannel {
        std::int64_t channel = 0;
        bool operator==(const SpecificChannel&) const = default;
    };
    // The listed channels (every channel when absent or empty), added up and
    // scaled so that the mix peaks where the loudest of them peaks.
    struct SumChannels {
        std::optional<std::vector<std::int64_t>> channels;
        bool operator==(const SumChannels&) const = default;
    };
    using ChannelMode = std::variant<SpecificChannel, SumChannels>;

    ChannelMode channelMode = SumChannels{};

    bool operator==(const AudioInputConfig&) const = default;
};

using ChannelMode = AudioInputConfig::ChannelMode;

// {"specificChannel":{"_0":2}}, {"sumChannels":{"_0":[0,1]}}, {"sumChannels":{}}.
[[nodiscard]] nlohmann::ordered_json toJSON(const ChannelMode& mode);
// Other keys are ignored. Throws RecordDecodingError: typeMismatch for no or
// both case keys ("Invalid number of keys found, expected one.") and for
// values of the wrong type; keyNotFound for a `specificChannel` without "_0".
[[nodiscard]] ChannelMode channelModeFromJSON(const nlohmann::json& value);

// The samples of one file, or the error that loading it raised.
using AudioLoadResult = std::variant<std::vector<float>, std::exception_ptr>;

// Audio device identifiers; absent is the system's default input.
using AudioDeviceID = std::uint32_t;
using AudioBufferCallback = std::function<void(const std::vector<float>& samples)>;

// A live recording as a stream of sample arrays, and its producing end.
struct LiveAudioStream {
    std::shared_ptr<tolvane::ThrowingChannel<std::vector<float>>> stream;
    tolvane::ThrowingChannel<std::vector<float>>::Sender continuation;
};

class AudioProcessing {
public:
    virtual ~AudioProcessing() = default;

    // 1. The file at `fromPath` as a 16 kHz mono buffer. Throws
    //    WhisperError::loadAudioFailed, or the file reader's own error.
    [[nodiscard]] virtual platform::PcmBuffer loadAudio(const std::filesystem::path& fromPath,
                                                        const ChannelMode& channelMode,
                                                        std::optional<double> startTime = std::nullopt,
                                                        std::optional<double> endTime = std::nullopt,
                                                        std::optional<std::uint32_t> maxReadFrameSize =
                                                            std::nullopt) const = 0;
    // 2. Every path loaded in parallel; one result per path, in path order.
    [[nodiscard]] virtual std::vector<AudioLoadResult> loadAudio(const std::vector<std::filesystem::path>& at,
                                                                 const ChannelMode& channelMode) const = 0;
    // 3. `toLength` samples from `startAt`, zero-padded at the end, as a
    //    float32 array of shape [toLength]; null (and an error line) when
    //    `startAt` is outside the samples. `saveSegment` is ignored.
    [[nodiscard]] virtual MultiArray padOrTrimAudio(std::span<const float> fromArray, std::int64_t startAt = 0,
                                                    std::int64_t toLength = 480'000, bool saveSegment = false) const;

    // 4-12. Live capture.
    [[nodiscard]] virtual std::vector<float> audioSamples() const = 0;
    virtual void purgeAudioSamples(std::int64_t keepingLast) = 0;
    [[nodiscard]] virtual std::vector<float> relativeEnergy() const = 0;
    [[nodiscard]] virtual std::int64_t relativeEnergyWindow() const = 0;
    virtual void setRelativeEnergyWindow(std::int64_t window) = 0;
    virtual void startRecordingLive(std::optional<AudioDeviceID> inputDeviceID, AudioBufferCallback callback) = 0;
    [[nodiscard]] virtual LiveAudioStream startStreamingRecordingLive(std::optional<AudioDeviceID> inputDeviceID) = 0;
    virtual void pauseRecording() = 0;
    virtual void stopRecording() = 0;
    virtual void resumeRecordingLive(std::optional<AudioDeviceID> inputDeviceID, AudioBufferCallback callback) = 0;

    // 13. The same as padOrTrimAudio, as the value the feature extractor takes.
    [[nodiscard]] virtual std::shared_ptr<AudioProcessorOutputType> padOrTrim(std::span<const float> fromArray,
                                                                             std::int64_t startAt,
                                                                             std::int64_t toLength) = 0;

    // Supplied to every implementer.
    void startRecordingLive(AudioBufferCallback callback = nullptr) {
        startRecordingLive(std::nullopt, std::move(callback));
    }
    [[nodiscard]] LiveAudioStream startStreamingRecordingLive() { return startStreamingRecordingLive(std::nullopt); }
    void resumeRecordingLive(AudioBufferCallback callback = nullptr) {
        resumeRecordingLive(std::nullopt, std::move(callback));
    }
    // The file as a 16 kHz mono buffer, on a task of its own: every channel
    // mixed, the whole file.
    [[nodiscard]] virtual platform::PcmBuffer loadAudioAsync(const std::filesystem::path& fromPath) const;
    // A raw RGBA view of the samples' bytes: `height` rows of `width` × 4
    // bytes; absent when the samples do not fill it or a side is not positive.
    [[nodiscard]] virtual std::optional<std::vector<std::uint8_t>> createWaveformImage(
        std::span<const float> fromAudio, double width, double height) const;
};

class AudioProcessor : public AudioProcessing {
public:
    // 1,323,000 frames: 30 s at 44.1 kHz.
    static constexpr std::uint32_t defaultAudioReadFrameSize = 1'323'000;
    // The span of one step of loadAudioAsFloatArray, in seconds.
    static constexpr double floatArrayStepSeconds = 600.0;

    AudioProcessor() = default;
    ~AudioProcessor() override;

    // One flag per frame: frame i covers samples [i × frameLengthSamples,
    // min(that + frameLengthSamples + frameOverlapSamples, count)); a frame
    // is voice when its root mean square is greater than the threshold. A
    // frame starting past the array has energy 0.
    [[nodiscard]] static std::vector<bool> calculateVoiceActivityInChunks(const std::vector<float>& samples,
                                                                          std::int64_t chunkCount,
                                                                          std::int64_t frameLengthSamples,
                                                                          std::int64_t frameOverlapSamples,
                                                                          float energyThreshold);
    // The voiced sample ranges that the default detector finds.
    [[nodiscard]] static std::vector<VoiceActivityRange> calculateNonSilentChunks(const std::vector<float>& samples);

    using AudioProcessing::loadAudio;
    using AudioProcessing::resumeRecordingLive;
    using AudioProcessing::startRecordingLive;
    using AudioProcessing::startStreamingRecordingLive;

    [[nodiscard]] platform::PcmBuffer loadAudio(const std::filesystem::path& fromPath, const ChannelMode& channelMode,
                                                std::optional<double> startTime = std::nullopt,
                                                std::optional<double> endTime = std::nullopt,
                                                std::optional<std::uint32_t> maxReadFrameSize =
                                                    std::nullopt) const override;
    [[nodiscard]] std::vector<AudioLoadResult> loadAudio(const std::vector<std::filesystem::path>& at,
                                                         const ChannelMode& channelMode) const override;

    // The window [startTime, endTime) of an open file (read from its current
    // position onwards is not assumed: the position is set), as 16 kHz mono.
    [[nodiscard]] virtual platform::PcmBuffer loadAudio(platform::AudioFile& fromFile, const ChannelMode& channelMode,
                                                        std::optional<double> startTime = std::nullopt,
                                                        std::optional<double> endTime = std::nullopt,
                                                        std::optional<std::uint32_t> maxReadFrameSize =
                                                            std::nullopt) const;

    // The samples of the file between the times, in steps of 600 s. A start at
    // or after the end, or a file without frames, gives no samples; an end
    // past the file's end is the file's end.
    [[nodiscard]] virtual std::vector<float> loadAudioAsFloatArray(const std::filesystem::path& fromPath,
                                                                   const ChannelMode& channelMode,
                                                                   std::optional<double> startTime = std::nullopt,
                                                                   std::optional<double> endTime = std::nullopt) const;

    // `frameCount` frames (the rest of the file when absent) from the file's
    // current position, block by block, mixed and converted; null (with an
    // error line) on any failure.
    [[nodiscard]] virtual std::optional<platform::PcmBuffer> resampleAudio(
        platform::AudioFile& fromFile, double toSampleRate, std::uint32_t channelCount, const ChannelMode& channelMode,
        std::optional<std::uint32_t> frameCount, std::uint32_t maxReadFrameSize = defaultAudioReadFrameSize) const;
    // The buffer converted to a float32 buffer of the rate and channels; null on failure.
    [[nodiscard]] virtual std::optional<platform::PcmBuffer> resampleAudio(const platform::PcmBuffer& fromBuffer,
                                                                           double toSampleRate,
                                                                           std::uint32_t channelCount) const;
    // Feeds the whole buffer to `converter` once, then flushes it; the output
    // holds the rounded length at most. Throws WhisperError::audioProcessingFailed.
    [[nodiscard]] virtual platform::PcmBuffer resampleBuffer(const platform::PcmBuffer& buffer,
                                                             platform::PcmConverter& converter) const;
    // One channel, as the mode says; a buffer of fewer than two channels is
    // returned as it is. Null when the buffer is not float32.
    [[nodiscard]] virtual std::optional<platform::PcmBuffer> convertToMono(const platform::PcmBuffer& buffer,
                                                                          const ChannelMode& mode) const;
    // The first channel's samples, copied in steps of `chunkSize` frames;
    // each step of the source is zeroed once copied.
    [[nodiscard]] virtual std::vector<float> convertBufferToArray(platform::PcmBuffer& buffer,
                                                                  std::uint32_t chunkSize = 1024) const;

    std::shared_ptr<AudioProcessorOutputType> padOrTrim(std::span<const float> fromArray, std::int64_t startAt,
                                                        std::int64_t toLength) override;

    // Live capture is not available in this processor yet: recording fails
    // with WhisperError::microphoneUnavailable and the store stays empty.
    [[nodiscard]] std::vector<float> audioSamples() const override;
    void purgeAudioSamples(std::int64_t keepingLast) override;
    [[nodiscard]] std::vector<float> relativeEnergy() const override;
    [[nodiscard]] std::int64_t relativeEnergyWindow() const override;
    void setRelativeEnergyWindow(std::int64_t window) override;
    void startRecordingLive(std::optional<AudioDeviceID> inputDeviceID, AudioBufferCallback callback) override;
    [[nodiscard]] LiveAudioStream startStreamingRecordingLive(std::optional<AudioDeviceID> inputDeviceID) override;
    void pauseRecording() override;
    void stopRecording() override;
    void resumeRecordingLive(std::optional<AudioDeviceID> inputDeviceID, AudioBufferCallback callback) override;

private:
    std::vector<float> audioSamples_;
    std::int64_t relativeEnergyWindow_ = 20;
};

// Opens a file for reading as float32 non-interleaved. Throws
// WhisperError::loadAudioFailed("Resource path does not exist <path>") when
// nothing is there, or the reader's own error.
[[nodiscard]] std::unique_ptr<platform::AudioFile> openAudioFile(const std::filesystem::path& path);

}  // namespace lyrebox
