#pragma once
// Random access to a long recording's mono samples without holding them as
// one array: an in-memory form and a form backed by a memory-mapped file of
// raw 32-bit float samples, which `AudioSourceFactory` fills by converting a
// media file block by block.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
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

// A read-only mapping of a whole file (or nothing, for an empty file).
class MappedFileData {
public:
    // Throws `platform::FileError`.
    static std::shared_ptr<const MappedFileData> map(const std::filesystem::path& path);
    ~MappedFileData();
    MappedFileData(const MappedFileData&) = delete;
    MappedFileData& operator=(const MappedFileData&) = delete;

    [[nodiscard]] const std::uint8_t* bytes() const { return bytes_; }
    [[nodiscard]] std::size_t size() const { return size_; }

private:
    MappedFileData() = default;
    const std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
};

// Owns its temporary sample file: the owner calls `cleanup()` when done.
// Copies share the mapping and the file.
struct DiskBackedAudioSampleSource final : AudioSampleSource {
    DiskBackedAudioSampleSource(std::shared_ptr<const MappedFileData> mappedData, std::filesystem::path fileURL);

    [[nodiscard]] std::int64_t sampleCount() const override { return sampleCount_; }
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;
    // Deletes the sample file; a missing file throws `platform::FileError`.
    void cleanup() const;

    std::shared_ptr<const MappedFileData> mappedData;
    std::size_t floatStride = 4;
    std::filesystem::path fileURL;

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

    // Converts a media file to mono 32-bit float samples at `targetSampleRate`
    // in a temporary file "sonarith-streaming-<UUID>.raw" in the scratch
    // folder and maps it. Every failure is an `AudioSourceError`; the
    // temporary file is removed then.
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
