#pragma once
// Reading an audio file (or the first audio track of a media file) as PCM.
//
// The processing format is 32-bit float, non-interleaved, at the file's rate
// and channel count. `length()` is the exact number of frames a full read
// gives: the stored length where the container keeps it exactly (PCM, FLAC,
// an M4A track timed in samples, whose edit list leaves out the encoder's
// priming and padding, which reads then skip), otherwise the frames counted
// from MP3 packets or by decoding once, since other durations are estimates
// or include the codec's delay. Reads end with 0 frames at the real end.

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
    // Frames delivered so far: the frame the next read starts at.
    [[nodiscard]] std::int64_t framePosition() const;
    // Moves the read position to `frame` exactly (clamped to 0): frames
    // before it are decoded and dropped, from the start of the file when the
    // position moves backwards. A position past the end makes the next read
    // give 0 frames. Throws `AudioFileError` (readFailed).
    void setFramePosition(std::int64_t frame);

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
