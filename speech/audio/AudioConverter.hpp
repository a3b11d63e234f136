#pragma once
// Turns any audio the speech models are given (a media file, a PCM buffer, a
// captured sample buffer or an array of samples at some rate) into one flat
// array of 32-bit float samples in the target format, by default 16,000 Hz
// mono. Several channels give the first channel of the converted audio.
// Buffers of three or more channels are averaged to mono and resampled by
// linear interpolation instead.
//
// A converter keeps no mutable state; one instance may be used from several
// threads at once.

#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "platform/audio/AudioFormat.hpp"
#include "speech/audio/AudioConverterError.hpp"
#include "speech/core/AppLogger.hpp"

namespace platform {
class SampleBuffer;
}

namespace sonarith {

class AudioConverter {
public:
    // Target: 32-bit float, `sampleRate`, 1 channel, non-interleaved. The
    // rate must be positive and finite.
    AudioConverter(double sampleRate, bool debug);
    // Target: the given format, or 16 kHz mono 32-bit float when absent.
    explicit AudioConverter(std::optional<platform::AudioFormat> targetFormat = std::nullopt, bool debug = false);

    [[nodiscard]] const AppLogger& logger() const { return logger_; }
    [[nodiscard]] const platform::AudioFormat& targetFormat() const { return targetFormat_; }
    [[nodiscard]] bool debug() const { return debug_; }

    // Reads a whole audio file as mono samples at the target rate. Errors of
    // opening or reading the file (`platform::AudioFileError`) pass unchanged;
    // a read failing after some audio was collected ends the read instead.
    [[nodiscard]] std::vector<float> resampleAudioFile(const std::filesystem::path& path) const;
    // One PCM buffer.
    [[nodiscard]] std::vector<float> resampleBuffer(const platform::PcmBuffer& buffer) const;
    // Mono samples at `sampleRate` to the target rate.
    [[nodiscard]] std::vector<float> resample(std::span<const float> samples, double sampleRate) const;
    // A captured sample buffer, always sent through the converter.
    [[nodiscard]] std::vector<float> resampleSampleBuffer(const platform::SampleBuffer& sampleBuffer) const;
    // The PCM buffer held by a captured sample buffer.
    [[nodiscard]] platform::PcmBuffer extractAVAudioPCMBuffer(const platform::SampleBuffer& sampleBuffer) const;

    // Whether a format is exactly the target (rate, channels, sample type, interleaving).
    [[nodiscard]] bool isTargetFormat(const platform::AudioFormat& format) const;

private:
    [[nodiscard]] std::vector<float> resampleWithAVAudio(std::vector<float> samples, double from, double to) const;
    [[nodiscard]] std::vector<float> convertBuffer(const platform::PcmBuffer& buffer,
                                                   const platform::AudioFormat& format) const;
    [[nodiscard]] std::vector<float> linearResample(const platform::PcmBuffer& buffer,
                                                    const platform::AudioFormat& format) const;
    [[nodiscard]] std::vector<float> extractMonoFloat32(const platform::PcmBuffer& buffer) const;

    AppLogger logger_;
    platform::AudioFormat targetFormat_;
    bool debug_;
};

}  // namespace sonarith
