#pragma once
// Writing PCM to a WAV file or to AAC in an M4A file.
//
// Lengths are sample-exact: the M4A track's time scale is the sample rate and
// its edit list hides the encoder's priming and final padding, so reading the
// file back (`AudioFile`) gives exactly the frames written.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/audio/AudioFileError.hpp"
#include "platform/audio/AudioFormat.hpp"

namespace platform {

enum class AudioFileType { wav, m4a };

struct AudioWriterSettings {
    AudioFileType fileType = AudioFileType::wav;
    double sampleRate = 48000;
    std::uint32_t channelCount = 1;
    // WAV only: the stored sample type (16- or 32-bit integer, 32-bit float).
    AudioCommonFormat wavSampleFormat = AudioCommonFormat::pcmFormatInt16;
    // M4A only: AAC bit rate in bits per second; 0 picks 64 kbit/s per channel.
    std::int64_t aacBitRate = 0;

    bool operator==(const AudioWriterSettings&) const = default;
};

// How `create` treats the path: `replace` an existing file, or `exclusive`:
// a new file only (O_EXCL|O_NOFOLLOW, mode 0600), failing with `openFailed`
// when anything exists there.
enum class AudioFileCreation { replace, exclusive };

class AudioFileWriter {
public:
    // Creates (or replaces) the file; throws `AudioFileError`.
    static std::unique_ptr<AudioFileWriter> create(const std::filesystem::path& path,
                                                   const AudioWriterSettings& settings,
                                                   AudioFileCreation creation = AudioFileCreation::replace);
    // Closes the file if `close` was not called; errors are dropped then.
    ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    // Appends the buffer's frames; its rate and channel count must match the
    // settings (any sample type and interleaving). Throws `AudioFileError`.
    void write(const PcmBuffer& buffer);
    // Appends mono (or interleaved, for several channels) float samples.
    void write(const float* interleavedSamples, std::size_t frames);
    // Flushes the encoder and finishes the file. Throws `AudioFileError`.
    void close();

    [[nodiscard]] std::int64_t framesWritten() const;
    [[nodiscard]] const AudioWriterSettings& settings() const;

private:
    struct Impl;
    explicit AudioFileWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
