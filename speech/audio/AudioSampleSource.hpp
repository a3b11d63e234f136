#pragma once
// Random access to a long recording's mono samples without holding them as
// one array: an in-memory form and a form backed by a file of 32-bit float
// samples, read window by window with `pread` into the caller's buffer, so
// that a ten-hour recording costs the memory of one window. The file is the
// converted WAV itself when it already holds mono float samples at the
// wanted rate, else a raw sample file that `AudioSourceFactory` fills by
// converting the media file block by block.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Error.hpp"
#include "speech/core/AppLogger.hpp"

namespace platform {
class AudioFile;
class PcmConverter;
}

namespace sonarith {

// The live input a stream belongs to.
enum class AudioSource { microphone, system };

class AudioSampleSource {
public:
    virtual ~AudioSampleSource() = default;
    [[nodiscard]] virtual std::int64_t sampleCount() const = 0;
    // Copies min(count, sampleCount - offset) samples starting at `offset`
    // (a negative offset counts as 0) to the start of `destination`; nothing
    // when count <= 0, the source is empty or offset >= sampleCount. The
    // rest of `destination` is left as it was.
    virtual void copySamples(float* destination, std::int64_t offset, std::int64_t count) const = 0;
};

struct ArrayAudioSampleSource final : AudioSampleSource {
    explicit ArrayAudioSampleSource(std::vector<float> samples) : samples(std::move(samples)) {}

    [[nodiscard]] std::int64_t sampleCount() const override { return std::int64_t(samples.size()); }
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;

    std::vector<float> samples;
};

// An open file of native 32-bit float samples: `sampleCount` samples from
// byte `dataOffset` on. Reads are `pread`s straight into the caller's
// buffer: nothing of the file is mapped or kept, and concurrent reads from
// several threads are safe.
class AudioSampleFile {
public:
    // All samples from `dataOffset` to the end of the file, or the first
    // `dataBytes` of them. Throws `platform::FileError`.
    static std::shared_ptr<const AudioSampleFile> open(const std::filesystem::path& path, std::uint64_t dataOffset = 0,
                                                       std::optional<std::uint64_t> dataBytes = std::nullopt);
    AudioSampleFile(const AudioSampleFile&) = delete;
    AudioSampleFile& operator=(const AudioSampleFile&) = delete;
    ~AudioSampleFile();

    [[nodiscard]] std::int64_t sampleCount() const { return sampleCount_; }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    // Reads samples [start, start + count), which must lie inside the file;
    // a failed or short read throws `platform::FileError`.
    void read(float* destination, std::int64_t start, std::int64_t count) const;

private:
    AudioSampleFile() = default;
    int fd_ = -1;
    std::uint64_t dataOffset_ = 0;
    std::int64_t sampleCount_ = 0;
    std::filesystem::path path_;
};

// Copies share the sample file. A source that owns its file (a temporary
// raw sample file) deletes it on `cleanup()`, which the owner calls when
// done; a source reading a file in place leaves the file to its owner.
struct DiskBackedAudioSampleSource final : AudioSampleSource {
    DiskBackedAudioSampleSource(std::shared_ptr<const AudioSampleFile> sampleFile, std::filesystem::path fileURL,
                                bool ownsFile = true);

    [[nodiscard]] std::int64_t sampleCount() const override { return sampleCount_; }
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;
    // Deletes the sample file when the source owns it; a missing file throws
    // `platform::FileError`. Does nothing for a file read in place.
    void cleanup() const;

    std::shared_ptr<const AudioSampleFile> sampleFile;
    std::size_t floatStride = 4;
    std::filesystem::path fileURL;
    bool ownsFile = true;

private:
    std::int64_t sampleCount_ = 0;
};

class AudioSourceError final : public tolvane::Error {
public:
    static AudioSourceError processingFailed(std::string message) { return AudioSourceError(std::move(message)); }
    [[nodiscard]] const std::string& message() const { return message_; }
    [[nodiscard]] std::string description() const override { return "Processing failed: " + message_; }
    [[nodiscard]] std::string typeName() const override { return "AudioSourceError"; }
    [[nodiscard]] std::string caseName() const override { return "processingFailed"; }

private:
    explicit AudioSourceError(std::string message) : message_(std::move(message)) {}
    std::string message_;
};

struct DiskBackedSourceResult {
    DiskBackedAudioSampleSource source;
    double loadDuration;  // seconds spent creating it
};

struct AudioSourceFactory {
    AudioSourceFactory();

    // A WAV file that already holds mono 32-bit float samples at
    // `targetSampleRate` (the converted file of the file road) is read in
    // place, with no copy. Any other media file is converted to mono 32-bit
    // float samples at `targetSampleRate` in a temporary file
    // "sonarith-streaming-<UUID>.raw" in the scratch folder, which the source
    // owns. Every failure is an `AudioSourceError`; the temporary file is
    // removed then.
    [[nodiscard]] DiskBackedSourceResult makeDiskBackedSource(const std::filesystem::path& url,
                                                              int targetSampleRate) const;

    [[nodiscard]] static std::filesystem::path makeTemporaryURL();
    // "Failed to allocate <kind in lower case> buffer (<frames> frames)".
    [[nodiscard]] static std::string failedToAllocateBuffer(std::string_view kind, std::uint64_t requestedFrames);

    AppLogger logger;

private:
    // Converts the whole file into `fd`; returns the samples written.
    std::int64_t streamConvert(platform::AudioFile& audioFile, platform::PcmConverter& converter, int fd) const;
};

}  // namespace sonarith
