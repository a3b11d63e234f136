#pragma once
// Reading an audio file (or the first audio track of a media file) as PCM.
//
// The processing format is 32-bit float, non-interleaved, at the file's rate
// and channel count. `length()` is the file's length in frames: the stored
// length where the container gives one (an M4A's edit list, so encoder
// priming and padding are not counted), else the frames counted by decoding.
// Reads never go past that length and end with 0 frames at the real end of
// the audio, even where a container's duration was only an estimate.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/audio/AudioFileError.hpp"
#include "platform/audio/AudioFormat.hpp"

namespace platform {

class AudioFile {
public:
    // Opens a file for reading; throws `AudioFileError` (openFailed,
    // unsupportedFormat) when it holds no decodable audio.
    static std::unique_ptr<AudioFile> openForReading(const std::filesystem::path& path);
    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const;
    // The stored sample format, rate and channels.
    [[nodiscard]] const AudioFormat& fileFormat() const;
    [[nodiscard]] const AudioFormat& processingFormat() const;
    [[nodiscard]] std::int64_t length() const;
    // Frames delivered so far.
    [[nodiscard]] std::int64_t framePosition() const;

    // Reads up to `frames` frames (at most the buffer's capacity) into the
    // buffer, whose format must be the processing format, and sets its frame
    // length; 0 frames at the end. Throws `AudioFileError` (readFailed,
    // invalidArgument).
    void read(PcmBuffer& buffer, std::uint32_t frames);
    void read(PcmBuffer& buffer) { read(buffer, buffer.frameCapacity()); }

private:
    struct Impl;
    explicit AudioFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
