#include "speech/audio/AudioSampleSource.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/Error.hpp"
#include "base/NumberText.hpp"
#include "base/UUID.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/PcmConverter.hpp"
#include "platform/fs/FileError.hpp"
#include "platform/fs/FileSystem.hpp"

namespace sonarith {
namespace {

constexpr std::uint32_t streamBlockFrames = 16384;

// The common window rule of both sources: (start, count) to copy, or count 0.
std::pair<std::int64_t, std::int64_t> window(std::int64_t total, std::int64_t offset, std::int64_t count) {
    if (count <= 0 || total <= 0) return {0, 0};
    const std::int64_t start = std::max<std::int64_t>(offset, 0);
    if (start >= total) return {0, 0};
    return {start, std::min(count, total - start)};
}

using tolvane::describeError;

std::uint32_t littleEndian32(const std::uint8_t* bytes) {
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

std::uint16_t littleEndian16(const std::uint8_t* bytes) { return std::uint16_t(bytes[0] | bytes[1] << 8); }

bool preadExactly(int fd, std::uint8_t* destination, std::size_t size, std::uint64_t position) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, destination, size, off_t(position));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        destination += n;
        size -= std::size_t(n);
        position += std::uint64_t(n);
    }
    return true;
}

// Where the samples of a plain RIFF WAV file of mono 32-bit float samples
// at `sampleRate` lie (offset and length in bytes), or none for any other
// file, also for one that cannot be read or whose data chunk runs past its
// end: those take the converting road, which reports a failure. FFmpeg's
// float output names its format WAVE_FORMAT_EXTENSIBLE, sox's the plain tag.
struct FloatMonoWAVData {
    std::uint64_t offset = 0;
    std::uint64_t bytes = 0;
};

std::optional<FloatMonoWAVData> floatMonoWAVDataOf(const std::filesystem::path& path, int sampleRate) {
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const auto size = std::uint64_t(info.st_size);
    std::uint8_t header[12];
    if (!preadExactly(fd.get(), header, sizeof header, 0) || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    // KSDATAFORMAT_SUBTYPE_IEEE_FLOAT after its first two bytes (0x0003).
    static constexpr std::uint8_t floatSubformatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                            0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    bool formatMatches = false;
    std::uint64_t position = 12;
    for (int chunks = 0; chunks < 64 && position + 8 <= size; ++chunks) {
        std::uint8_t chunk[8];
        if (!preadExactly(fd.get(), chunk, sizeof chunk, position)) return std::nullopt;
        const std::uint64_t length = littleEndian32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            std::uint8_t format[40] = {};
            if (length < 16 || !preadExactly(fd.get(), format, std::size_t(std::min<std::uint64_t>(length, 40)),
                                             position + 8)) {
                return std::nullopt;
            }
            const std::uint16_t tag = littleEndian16(format);
            const bool isFloat = tag == 3 || (tag == 0xFFFE && length >= 40 && littleEndian16(format + 24) == 3 &&
                                              std::memcmp(format + 26, floatSubformatTail, 14) == 0);
            formatMatches = isFloat && littleEndian16(format + 2) == 1 &&
                            littleEndian32(format + 4) == std::uint32_t(sampleRate) &&
                            littleEndian16(format + 12) == 4 && littleEndian16(format + 14) == 32;
            if (!formatMatches) return std::nullopt;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            const std::uint64_t offset = position + 8;
            // A size left at its largest value means "to the end of the file"
            // (a file past 4 GiB): the converting road reads that one.
            if (!formatMatches || length == 0xFFFFFFFFu || offset + length > size) return std::nullopt;
            return FloatMonoWAVData{offset, length};
        }
        position += 8 + length + (length & 1);
    }
    return std::nullopt;
}

}  // namespace

void ArrayAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
    const auto [start, n] = window(sampleCount(), offset, count);
    if (n > 0) std::memcpy(destination, samples.data() + start, std::size_t(n) * sizeof(float));
}

std::shared_ptr<const AudioSampleFile> AudioSampleFile::open(const std::filesystem::path& path, std::uint64_t dataOffset,
                                                             std::optional<std::uint64_t> dataBytes) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) platform::throwFileError("open", path);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) platform::throwFileError("stat", path);
    const auto size = std::uint64_t(std::max<off_t>(info.st_size, 0));
    std::uint64_t bytes = size > dataOffset ? size - dataOffset : 0;
    if (dataBytes) bytes = std::min(bytes, *dataBytes);
    // The reader walks the file front to back, window by window.
    (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::shared_ptr<AudioSampleFile> file(new AudioSampleFile());
    file->dataOffset_ = dataOffset;
    file->sampleCount_ = std::int64_t(bytes / sizeof(float));
    file->path_ = path;
    file->fd_ = fd.release();
    return file;
}

AudioSampleFile::~AudioSampleFile() {
    if (fd_ >= 0) ::close(fd_);
}

void AudioSampleFile::read(float* destination, std::int64_t start, std::int64_t count) const {
    auto* bytes = reinterpret_cast<std::uint8_t*>(destination);
    std::size_t left = std::size_t(count) * sizeof(float);
    auto position = off_t(dataOffset_ + std::uint64_t(start) * sizeof(float));
    while (left > 0) {
        const ssize_t n = ::pread(fd_, bytes, left, position);
        if (n < 0) {
            if (errno == EINTR) continue;
            platform::throwFileError("read", path_);
        }
        if (n == 0) throw platform::FileError("read", path_, EIO, "The sample file ended early");
        bytes += n;
        left -= std::size_t(n);
        position += off_t(n);
    }
}

DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(std::shared_ptr<const AudioSampleFile> sampleFile,
                                                         std::filesystem::path fileURL, bool ownsFile)
    : sampleFile(std::move(sampleFile)), fileURL(std::move(fileURL)), ownsFile(ownsFile) {
    sampleCount_ = this->sampleFile ? this->sampleFile->sampleCount() : 0;
}

void DiskBackedAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
    const auto [start, n] = window(sampleCount_, offset, count);
    if (n > 0) sampleFile->read(destination, start, n);
}

void DiskBackedAudioSampleSource::cleanup() const {
    if (!ownsFile) return;
    if (::unlink(fileURL.c_str()) != 0) platform::throwFileError("remove", fileURL);
}

AudioSourceFactory::AudioSourceFactory() : logger("AudioSourceFactory") {}

std::filesystem::path AudioSourceFactory::makeTemporaryURL() {
    return platform::scratchFolder() / ("sonarith-streaming-" + tolvane::UUID().uuidString() + ".raw");
}

std::string AudioSourceFactory::failedToAllocateBuffer(std::string_view kind, std::uint64_t requestedFrames) {
    std::string lower;
    for (char c : kind) lower.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    return "Failed to allocate " + lower + " buffer (" + std::to_string(requestedFrames) + " frames)";
}

DiskBackedSourceResult AudioSourceFactory::makeDiskBackedSource(const std::filesystem::path& url,
                                                                int targetSampleRate) const {
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::filesystem::path> temporary;
    platform::UniqueFd handle;
    try {
        if (targetSampleRate > 0) {
            if (const auto inPlace = floatMonoWAVDataOf(url, targetSampleRate)) {
                DiskBackedAudioSampleSource source(AudioSampleFile::open(url, inPlace->offset, inPlace->bytes), url,
                                                   false);
                logger.debug("Streaming audio read in place, total samples=" + tolvane::numberText(source.sampleCount()));
                const double loadDuration =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                return {std::move(source), loadDuration};
            }
        }
        auto audioFile = platform::AudioFile::openForReading(url);
        const platform::AudioFormat inputFormat = audioFile->processingFormat();
        const auto targetFormat = platform::AudioFormat::standard(double(targetSampleRate), 1);
        if (!targetFormat) throw AudioSourceError::processingFailed("Invalid target sample rate " + std::to_string(targetSampleRate));

        const std::filesystem::path fileURL = makeTemporaryURL();
        handle.reset(::open(fileURL.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!handle) {
            throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " + fileURL.string());
        }
        temporary = fileURL;

        auto converter = platform::PcmConverter::make(inputFormat, *targetFormat);
        if (!converter) {
            throw AudioSourceError::processingFailed("Unsupported audio format " + inputFormat.description() +
                                                     "; failed to create converter");
        }
        logger.debug("Streaming conversion " + tolvane::numberText(inputFormat.sampleRate) + "Hz\u00D7" +
                     tolvane::numberText(inputFormat.channelCount) + "ch \u2192 " +
                     tolvane::numberText(targetFormat->sampleRate) + "Hz\u00D7" +
                     tolvane::numberText(targetFormat->channelCount) + "ch");

        std::int64_t written = 0;
        try {
            written = streamConvert(*audioFile, *converter, handle.get());
        } catch (const std::exception& error) {
            logger.error("Streaming conversion failed before file mapping: " + describeError(error));
            throw;
        }
        // A scratch file read back by this process alone: no flush to the disk.
        if (!handle.close()) platform::throwFileError("close", fileURL);

        struct stat info {};
        if (::stat(fileURL.c_str(), &info) != 0) platform::throwFileError("stat", fileURL);
        logger.debug("Streaming audio temp file size=" + tolvane::numberText(std::int64_t(info.st_size)) + " bytes");
        logger.debug("Streaming audio total samples=" + tolvane::numberText(written));

        DiskBackedAudioSampleSource source(AudioSampleFile::open(fileURL), fileURL);
        if (source.sampleCount() != written) {
            logger.warning("Mapped sample count mismatch (reported=" + tolvane::numberText(source.sampleCount()) +
                           ", tracked=" + tolvane::numberText(written) + "); continuing");
        }
        const double loadDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return {std::move(source), loadDuration};
    } catch (const AudioSourceError&) {
        handle.reset();
        if (temporary) ::unlink(temporary->c_str());
        throw;
    } catch (const std::exception& error) {
        handle.reset();
        if (temporary) ::unlink(temporary->c_str());
        const std::string message = "Streaming audio source creation failed: " + describeError(error);
        logger.error(message);
        throw AudioSourceError::processingFailed(message);
    }
}

std::int64_t AudioSourceFactory::streamConvert(platform::AudioFile& audioFile, platform::PcmConverter& converter,
                                               int fd) const {
    auto input = platform::PcmBuffer::make(audioFile.processingFormat(), streamBlockFrames);
    if (!input) throw AudioSourceError::processingFailed(failedToAllocateBuffer("Input", streamBlockFrames));
    const double estimate =
        std::ceil(converter.outputFormat().sampleRate * double(streamBlockFrames) / converter.inputFormat().sampleRate);
    if (!(estimate >= 0 && estimate <= 4294967295.0)) {
        throw AudioSourceError::processingFailed(failedToAllocateBuffer("Output", std::uint64_t(std::max(estimate, 0.0))));
    }
    auto output = platform::PcmBuffer::make(converter.outputFormat(), std::max(std::uint32_t(estimate), 1024u));
    if (!output) throw AudioSourceError::processingFailed(failedToAllocateBuffer("Output", std::uint64_t(estimate)));

    std::mutex finishedLock, errorLock;
    bool finished = false;
    std::optional<std::string> readError;

    const platform::PcmConverter::InputBlock block =
        [&](std::uint32_t, platform::ConverterInputStatus& status) -> const platform::PcmBuffer* {
        {
            std::lock_guard guard(finishedLock);
            if (finished) {
                status = platform::ConverterInputStatus::endOfStream;
                return nullptr;
            }
        }
        const std::int64_t remaining = std::min<std::int64_t>(
            std::max<std::int64_t>(audioFile.length() - audioFile.framePosition(), 0), 4294967295LL);
        const auto frames = std::uint32_t(std::min<std::int64_t>(streamBlockFrames, remaining));
        if (frames > 0) {
            try {
                audioFile.read(*input, frames);
            } catch (const std::exception& error) {
                std::lock_guard guard(errorLock);
                readError = describeError(error);
                input->setFrameLength(0);
            }
        } else {
            input->setFrameLength(0);
        }
        if (input->frameLength() > 0) {
            status = platform::ConverterInputStatus::haveData;
            return &*input;
        }
        std::lock_guard guard(finishedLock);
        finished = true;
        status = platform::ConverterInputStatus::endOfStream;
        return nullptr;
    };

    std::int64_t total = 0;
    for (;;) {
        output->setFrameLength(0);
        const auto result = converter.convert(*output, block);
        if (result.status == platform::ConverterOutputStatus::error) {
            throw AudioSourceError::processingFailed("Audio conversion failed: " +
                                                     result.errorDescription.value_or("Unknown error"));
        }
        {
            std::lock_guard guard(errorLock);
            if (readError) throw AudioSourceError::processingFailed("Failed while reading audio: " + *readError);
        }
        if (output->frameLength() > 0) {
            const float* data = output->floatChannelData(0);
            if (!data) throw AudioSourceError::processingFailed("Missing channel data during conversion");
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
            std::size_t left = std::size_t(output->frameLength()) * sizeof(float);
            while (left > 0) {
                const ssize_t n = ::write(fd, bytes, left);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    throw platform::FileError("write", {}, errno);
                }
                bytes += n;
                left -= std::size_t(n);
            }
            total += output->frameLength();
        }
        if (result.status == platform::ConverterOutputStatus::endOfStream) return total;
    }
}

}  // namespace sonarith
