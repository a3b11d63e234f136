#include "speech/audio/AudioSampleSource.hpp"

#include <fcntl.h>
#include <sys/mman.h>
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

}  // namespace

void ArrayAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
    const auto [start, n] = window(sampleCount(), offset, count);
    if (n > 0) std::memcpy(destination, samples.data() + start, std::size_t(n) * sizeof(float));
}

std::shared_ptr<const MappedFileData> MappedFileData::map(const std::filesystem::path& path) {
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) platform::throwFileError("open", path);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) platform::throwFileError("stat", path);
    std::shared_ptr<MappedFileData> data(new MappedFileData());
    if (info.st_size > 0) {
        void* address = ::mmap(nullptr, std::size_t(info.st_size), PROT_READ, MAP_SHARED, fd.get(), 0);
        if (address == MAP_FAILED) platform::throwFileError("mmap", path);
        data->bytes_ = static_cast<const std::uint8_t*>(address);
        data->size_ = std::size_t(info.st_size);
    }
    return data;
}

MappedFileData::~MappedFileData() {
    if (bytes_) ::munmap(const_cast<std::uint8_t*>(bytes_), size_);
}

DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(std::shared_ptr<const MappedFileData> mappedData,
                                                         std::filesystem::path fileURL)
    : mappedData(std::move(mappedData)), fileURL(std::move(fileURL)) {
    sampleCount_ = this->mappedData ? std::int64_t(this->mappedData->size() / floatStride) : 0;
}

void DiskBackedAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
    const auto [start, n] = window(sampleCount_, offset, count);
    if (n > 0) {
        std::memcpy(destination, mappedData->bytes() + std::size_t(start) * floatStride, std::size_t(n) * sizeof(float));
    }
}

void DiskBackedAudioSampleSource::cleanup() const {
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
        if (::fsync(handle.get()) != 0) platform::throwFileError("flush", fileURL);
        if (!handle.close()) platform::throwFileError("close", fileURL);

        struct stat info {};
        if (::stat(fileURL.c_str(), &info) != 0) platform::throwFileError("stat", fileURL);
        logger.debug("Streaming audio temp file size=" + tolvane::numberText(std::int64_t(info.st_size)) + " bytes");
        logger.debug("Streaming audio total samples=" + tolvane::numberText(written));

        DiskBackedAudioSampleSource source(MappedFileData::map(fileURL), fileURL);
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
