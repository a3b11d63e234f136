#include "whisper/AudioProcessor.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

#include "base/Task.hpp"
#include "platform/dsp/Vector.hpp"
#include "platform/ml/MLModelError.hpp"
#include "whisper/EnergyVAD.hpp"
#include "whisper/PcmBufferAppend.hpp"
#include "whisper/RecordJSON.hpp"
#include "whisper/WhisperError.hpp"
#include "whisper/quorvexcore/Logging.hpp"

namespace lyrebox {

using platform::AudioFormat;
using platform::PcmBuffer;
using quorvexcore::Logging;

namespace {

constexpr double audioProcessorTargetRate = 16'000;
constexpr const char* audioProcessorInvalidRange = "Invalid audio time range";

bool audioProcessorLogsDebug() { return Logging::shared().logLevel() <= Logging::LogLevel::debug; }

std::string audioProcessorTwoDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

std::string audioProcessorErrorText(const std::exception& error) {
    if (const auto* described = dynamic_cast<const tolvane::Error*>(&error)) return described->description();
    return error.what();
}

[[noreturn]] void audioProcessorInvalidTimeRange() { throw WhisperError::loadAudioFailed(audioProcessorInvalidRange); }

// A time in seconds as a frame number, truncated toward zero.
std::int64_t audioProcessorFrameAt(double seconds, double rate) {
    const double frame = std::trunc(seconds * rate);
    if (!(frame >= 0) || frame >= 9.0e18) audioProcessorInvalidTimeRange();
    return static_cast<std::int64_t>(frame);
}

constexpr const char* channelModeSpecificKey = "specificChannel";
constexpr const char* channelModeSumKey = "sumChannels";
constexpr const char* channelModePayloadKey = "_0";

}  // namespace

// ---- ChannelMode JSON ----

nlohmann::ordered_json toJSON(const ChannelMode& mode) {
    using recordjson::OrderedJson;
    OrderedJson payload = OrderedJson::object();
    OrderedJson value = OrderedJson::object();
    if (const auto* specific = std::get_if<AudioInputConfig::SpecificChannel>(&mode)) {
        payload[channelModePayloadKey] = specific->channel;
        value[channelModeSpecificKey] = std::move(payload);
    } else {
        const auto& sum = std::get<AudioInputConfig::SumChannels>(mode);
        if (sum.channels) payload[channelModePayloadKey] = *sum.channels;
        value[channelModeSumKey] = std::move(payload);
    }
    return value;
}

ChannelMode channelModeFromJSON(const nlohmann::json& value) {
    using Case = RecordDecodingError::Case;
    if (!value.is_object()) throw RecordDecodingError(Case::typeMismatch, "ChannelMode is not an object");
    const bool specific = value.contains(channelModeSpecificKey);
    const bool sum = value.contains(channelModeSumKey);
    if (specific == sum) throw RecordDecodingError(Case::typeMismatch, "Invalid number of keys found, expected one.");
    const char* key = specific ? channelModeSpecificKey : channelModeSumKey;
    const recordjson::Reader payload(value.at(key), key);
    if (specific) return AudioInputConfig::SpecificChannel{payload.integer(channelModePayloadKey)};
    AudioInputConfig::SumChannels channels;
    if (payload.present(channelModePayloadKey)) channels.channels = recordjson::integerList(payload, channelModePayloadKey);
    return channels;
}

// ---- AudioProcessing defaults ----

MultiArray AudioProcessing::padOrTrimAudio(std::span<const float> fromArray, std::int64_t startAt,
                                           std::int64_t toLength, bool /*saveSegment*/) const {
    const auto count = static_cast<std::int64_t>(fromArray.size());
    if (startAt < 0 || startAt >= count) {
        Logging::error("startIndex is outside the buffer size");
        return nullptr;
    }
    const std::int64_t copyCount = std::clamp<std::int64_t>(toLength, 0, count - startAt);
    MultiArray array;
    try {
        array = std::make_shared<platform::MLMultiArray>(std::vector<std::int64_t>{toLength},
                                                         platform::MLMultiArrayDataType::float32);
    } catch (const platform::MLModelError& error) {
        Logging::error({"Failed to create the padded audio array:", error.description()});
        return nullptr;
    }
    // A new array is zero-filled: the padding is already there.
    std::memcpy(array->dataPointer(), fromArray.data() + startAt, std::size_t(copyCount) * sizeof(float));
    return array;
}

PcmBuffer AudioProcessing::loadAudioAsync(const std::filesystem::path& fromPath) const {
    tolvane::Task<PcmBuffer> load([fromPath] {
        const auto file = openAudioFile(fromPath);
        return AudioProcessor().loadAudio(*file, AudioInputConfig::SumChannels{}, 0.0, std::nullopt, std::nullopt);
    });
    return load.wait();
}

std::optional<std::vector<std::uint8_t>> AudioProcessing::createWaveformImage(std::span<const float> fromAudio,
                                                                              double width, double height) const {
    if (!(width >= 1) || !(height >= 1) || width > 1e9 || height > 1e9) return std::nullopt;
    const auto columns = static_cast<std::uint64_t>(width);
    const auto rows = static_cast<std::uint64_t>(height);
    const std::uint64_t bytes = columns * 4 * rows;
    if (bytes > fromAudio.size_bytes()) return std::nullopt;
    const auto* raw = reinterpret_cast<const std::uint8_t*>(fromAudio.data());
    return std::vector<std::uint8_t>(raw, raw + bytes);
}

// ---- AudioProcessor ----

std::unique_ptr<platform::AudioFile> openAudioFile(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        throw WhisperError::loadAudioFailed("Resource path does not exist " + path.string());
    }
    return platform::AudioFile::openForReading(path);
}

AudioProcessor::~AudioProcessor() { stopRecording(); }

PcmBuffer AudioProcessor::loadAudio(const std::filesystem::path& fromPath, const ChannelMode& channelMode,
                                    std::optional<double> startTime, std::optional<double> endTime,
                                    std::optional<std::uint32_t> maxReadFrameSize) const {
    const auto file = openAudioFile(fromPath);
    return loadAudio(*file, channelMode, startTime, endTime, maxReadFrameSize);
}

PcmBuffer AudioProcessor::loadAudio(platform::AudioFile& fromFile, const ChannelMode& channelMode,
                                    std::optional<double> startTime, std::optional<double> endTime,
                                    std::optional<std::uint32_t> maxReadFrameSize) const {
    const double rate = fromFile.fileFormat().sampleRate;
    const std::uint32_t channels = fromFile.fileFormat().channelCount;
    const std::int64_t length = fromFile.length();

    const double start = startTime.value_or(0);
    if (!std::isfinite(start) || start < 0) audioProcessorInvalidTimeRange();
    if (endTime && (!std::isfinite(*endTime) || *endTime < 0)) audioProcessorInvalidTimeRange();
    const std::int64_t startFrame = audioProcessorFrameAt(start, rate);
    const std::int64_t endFrame = endTime ? std::min(length, audioProcessorFrameAt(*endTime, rate)) : length;
    if (endFrame < startFrame || endFrame - startFrame > std::int64_t(std::numeric_limits<std::uint32_t>::max())) {
        audioProcessorInvalidTimeRange();
    }
    const auto frameCount = static_cast<std::uint32_t>(endFrame - startFrame);

    try {
        fromFile.setFramePosition(startFrame);
    } catch (const std::exception& error) {
        throw WhisperError::loadAudioFailed("Failed to read audio file: " + audioProcessorErrorText(error));
    }

    std::optional<PcmBuffer> buffer;
    if (rate == audioProcessorTargetRate && channels == 1) {
        // A buffer holds at least one frame; an empty range reads nothing into it.
        buffer = PcmBuffer::make(fromFile.processingFormat(), std::max<std::uint32_t>(frameCount, 1));
        if (!buffer) throw WhisperError::loadAudioFailed("Unable to create audio buffer");
        try {
            fromFile.read(*buffer, frameCount);
        } catch (const std::exception& error) {
            throw WhisperError::loadAudioFailed("Failed to read audio file: " + audioProcessorErrorText(error));
        }
    } else {
        buffer = resampleAudio(fromFile, audioProcessorTargetRate, 1, channelMode, frameCount,
                               maxReadFrameSize.value_or(defaultAudioReadFrameSize));
        if (!buffer) throw WhisperError::loadAudioFailed("Failed to process audio buffer");
    }

    if (audioProcessorLogsDebug()) {
        const AudioFormat& format = buffer->format();
        Logging::debug({"Audio source details - Sample Rate: ", rate, " Hz, Channel Count: ", channels,
                        ", Frame Length: ", length, ", Duration: ", double(length) / rate, "s"},
                       "");
        Logging::debug({"Audio buffer details - Sample Rate: ", format.sampleRate,
                        " Hz, Channel Count: ", format.channelCount, ", Frame Length: ", buffer->frameLength(),
                        ", Duration: ", double(buffer->frameLength()) / format.sampleRate, "s"},
                       "");
        Logging::logCurrentMemoryUsage("After loadAudio function");
    }
    return std::move(*buffer);
}

std::vector<float> AudioProcessor::loadAudioAsFloatArray(const std::filesystem::path& fromPath,
                                                         const ChannelMode& channelMode,
                                                         std::optional<double> startTime,
                                                         std::optional<double> endTime) const {
    const auto file = openAudioFile(fromPath);
    const double total = double(file->length()) / file->fileFormat().sampleRate;
    double cursor = startTime.value_or(0);
    const double end = std::min(endTime.value_or(total), total);
    std::vector<float> samples;
    if (!(cursor < end)) return samples;
    if (cursor >= 0) samples.reserve(std::size_t((end - cursor) * audioProcessorTargetRate) + 1);
    do {
        const double next = std::min(end, cursor + floatArrayStepSeconds);
        // The step's buffer lives only inside this scope.
        {
            PcmBuffer step = loadAudio(*file, channelMode, cursor, next, std::nullopt);
            const std::vector<float> stepSamples = convertBufferToArray(step, 1024);
            samples.insert(samples.end(), stepSamples.begin(), stepSamples.end());
        }
        cursor = next;
    } while (cursor < end);
    return samples;
}

std::vector<AudioLoadResult> AudioProcessor::loadAudio(const std::vector<std::filesystem::path>& at,
                                                       const ChannelMode& channelMode) const {
    std::vector<AudioLoadResult> results(at.size());
    if (at.empty()) return results;
    // A bounded pool: each worker takes the next path until none is left;
    // every result goes to its path's slot, so completion order does not matter.
    std::atomic<std::size_t> nextIndex{0};
    const auto work = [&] {
        for (std::size_t i = nextIndex++; i < at.size(); i = nextIndex++) {
            try {
                results[i] = loadAudioAsFloatArray(at[i], channelMode, 0.0, std::nullopt);
            } catch (...) {
                results[i] = std::current_exception();
            }
        }
    };
    const std::size_t workers =
        std::min<std::size_t>(at.size(), std::max<unsigned>(std::thread::hardware_concurrency(), 1));
    std::vector<tolvane::Task<>> tasks;
    tasks.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) tasks.emplace_back(work);
    for (auto& task : tasks) task.wait();
    return results;
}

std::optional<PcmBuffer> AudioProcessor::resampleAudio(platform::AudioFile& fromFile, double toSampleRate,
                                                       std::uint32_t channelCount, const ChannelMode& channelMode,
                                                       std::optional<std::uint32_t> frameCount,
                                                       std::uint32_t maxReadFrameSize) const {
    const double inputRate = fromFile.fileFormat().sampleRate;
    const std::int64_t startPosition = fromFile.framePosition();
    const std::int64_t wanted = frameCount ? std::int64_t(*frameCount) : fromFile.length();
    // One past the last frame.
    const std::int64_t endPosition = std::min(startPosition + wanted, fromFile.length() + 1);

    const auto outputFormat = AudioFormat::standard(toSampleRate, channelCount);
    if (!outputFormat) {
        Logging::error("Failed to create output audio format");
        return std::nullopt;
    }
    if (audioProcessorLogsDebug()) {
        Logging::debug("Resampling " + audioProcessorTwoDecimals(double(wanted) / inputRate) + " seconds of audio");
    }
    const double exactCapacity = double(wanted) / inputRate * outputFormat->sampleRate;
    const auto capacity = static_cast<std::uint32_t>(
        std::clamp(exactCapacity, 1.0, double(std::numeric_limits<std::uint32_t>::max())));
    auto output = PcmBuffer::make(*outputFormat, capacity);
    if (!output) {
        Logging::error("Failed to create output buffer");
        return std::nullopt;
    }
    auto input = PcmBuffer::make(fromFile.processingFormat(), std::max<std::uint32_t>(maxReadFrameSize, 1));
    if (!input) {
        Logging::error("Failed to create input buffer");
        return std::nullopt;
    }

    std::int64_t cursor = startPosition;
    while (cursor < endPosition) {
        const auto framesToRead = static_cast<std::uint32_t>(
            std::min<std::int64_t>(input->frameCapacity(), endPosition - fromFile.framePosition()));
        if (audioProcessorLogsDebug()) {
            Logging::debug("Resampling " + audioProcessorTwoDecimals(double(cursor) / inputRate) + "s - " +
                           audioProcessorTwoDecimals(double(cursor + framesToRead) / inputRate) + "s");
        }
        try {
            fromFile.read(*input, framesToRead);
        } catch (const std::exception& error) {
            Logging::error("Error reading audio file: " + audioProcessorErrorText(error));
            return std::nullopt;
        }
        // The file ended before the block: nothing is left to convert.
        if (input->frameLength() == 0) break;
        const auto mono = convertToMono(*input, channelMode);
        if (!mono) {
            Logging::error("Failed to process audio channels");
            return std::nullopt;
        }
        const auto converted = resampleAudio(*mono, outputFormat->sampleRate, outputFormat->channelCount);
        if (!converted) {
            Logging::error("Failed to resample audio chunk");
            return std::nullopt;
        }
        if (!appendContents(*output, *converted, 0, converted->frameLength())) {
            Logging::error("Failed to append audio chunk");
            return std::nullopt;
        }
        cursor += framesToRead;
    }
    return output;
}

std::optional<PcmBuffer> AudioProcessor::resampleAudio(const PcmBuffer& fromBuffer, double toSampleRate,
                                                       std::uint32_t channelCount) const {
    const auto outputFormat = AudioFormat::standard(toSampleRate, channelCount);
    if (!outputFormat) {
        Logging::error("Failed to create output audio format");
        return std::nullopt;
    }
    // A fresh converter for every buffer: no state crosses a block border.
    const auto converter = platform::PcmConverter::make(fromBuffer.format(), *outputFormat);
    if (!converter) {
        Logging::error("Failed to create audio converter");
        return std::nullopt;
    }
    try {
        return resampleBuffer(fromBuffer, *converter);
    } catch (const WhisperError& error) {
        Logging::error("Failed to resample buffer: " + error.message());
        return std::nullopt;
    }
}

PcmBuffer AudioProcessor::resampleBuffer(const PcmBuffer& buffer, platform::PcmConverter& converter) const {
    const double exact =
        converter.outputFormat().sampleRate * double(buffer.frameLength()) / converter.inputFormat().sampleRate;
    double capacity = exact;
    if (exact != std::floor(exact)) {
        capacity = std::max(1.0, std::nearbyint(exact));  // the default rounding mode: nearest, ties to even
        if (audioProcessorLogsDebug()) {
            Logging::debug({"Rounding buffer frame capacity from", exact, "to", capacity,
                            "to better fit new sample rate"});
        }
    }
    std::optional<PcmBuffer> output;
    if (capacity <= double(std::numeric_limits<std::uint32_t>::max())) {
        output = PcmBuffer::make(converter.outputFormat(), static_cast<std::uint32_t>(capacity));
    }
    if (!output) throw WhisperError::audioProcessingFailed("Failed to create converted buffer");

    // The block is handed over once, then the stream ends, which flushes the
    // resampler: handing it over again would repeat it.
    bool handedOver = false;
    const auto result = converter.convert(
        *output, [&](std::uint32_t, platform::ConverterInputStatus& status) -> const PcmBuffer* {
            if (handedOver || buffer.frameLength() == 0) {
                status = platform::ConverterInputStatus::endOfStream;
                return nullptr;
            }
            handedOver = true;
            status = platform::ConverterInputStatus::haveData;
            return &buffer;
        });
    if (result.status == platform::ConverterOutputStatus::error && result.errorDescription) {
        throw WhisperError::audioProcessingFailed("Error converting audio: " + *result.errorDescription);
    }
    return std::move(*output);
}

std::optional<PcmBuffer> AudioProcessor::convertToMono(const PcmBuffer& buffer, const ChannelMode& mode) const {
    const std::uint32_t channels = buffer.format().channelCount;
    if (channels < 2) return buffer;
    if (!buffer.floatChannelData(0)) {
        Logging::error("Buffer did not contain floatChannelData.");
        return std::nullopt;
    }
    const auto monoFormat = AudioFormat::standard(buffer.format().sampleRate, 1);
    if (!monoFormat) {
        Logging::error("Failed to create AVAudioFormat object.");
        return std::nullopt;
    }
    auto mono = PcmBuffer::make(*monoFormat, buffer.frameCapacity());
    if (!mono) {
        Logging::error("Failed to create mono buffer.");
        return std::nullopt;
    }
    const std::size_t frames = buffer.frameLength();
    mono->setFrameLength(buffer.frameLength());
    float* out = mono->floatChannelData(0);
    platform::dsp::clear(out, frames);
    const std::size_t stride = buffer.stride();
    // Channel c's samples, as one contiguous run.
    std::vector<float> gathered;
    const auto channelSamples = [&](std::uint32_t channel) -> const float* {
        if (stride == 1) return buffer.floatChannelData(channel);
        gathered.resize(frames);
        platform::dsp::stridedCopy(buffer.floatChannelData(channel), stride, gathered.data(), 1, frames);
        return gathered.data();
    };
    const auto isValid = [&](std::int64_t index) { return index >= 0 && index < std::int64_t(channels); };

    if (const auto* specific = std::get_if<AudioInputConfig::SpecificChannel>(&mode)) {
        const auto channel = static_cast<std::uint32_t>(isValid(specific->channel) ? specific->channel : 0);
        std::memcpy(out, channelSamples(channel), frames * sizeof(float));
        return mono;
    }
    const auto& list = std::get<AudioInputConfig::SumChannels>(mode).channels;
    std::vector<std::uint32_t> selected;
    if (list && !list->empty()) {
        for (const std::int64_t index : *list) {
            if (isValid(index)) selected.push_back(static_cast<std::uint32_t>(index));
        }
        if (selected.empty()) {
            std::memcpy(out, channelSamples(0), frames * sizeof(float));
            Logging::debug("No valid channel indices provided, defaulting to first channel");
            return mono;
        }
    } else {
        for (std::uint32_t c = 0; c < channels; ++c) selected.push_back(c);
    }
    float peak = 0;
    for (const std::uint32_t channel : selected) {
        const float* samples = channelSamples(channel);
        peak = std::max(peak, platform::dsp::maxMagnitude(samples, frames));
        platform::dsp::add(out, samples, out, frames);
    }
    const float sumPeak = platform::dsp::maxMagnitude(out, frames);
    platform::dsp::scale(out, peak / std::max(sumPeak, 0.0001f), out, frames);
    return mono;
}

std::vector<float> AudioProcessor::convertBufferToArray(PcmBuffer& buffer, std::uint32_t chunkSize) const {
    float* channel = buffer.floatChannelData(0);
    if (!channel) return {};
    const std::size_t frames = buffer.frameLength();
    const std::size_t stride = buffer.stride();
    const std::size_t step = std::max<std::uint32_t>(chunkSize, 1);
    std::vector<float> samples;
    samples.reserve(frames);
    for (std::size_t offset = 0; offset < frames; offset += step) {
        const std::size_t count = std::min(step, frames - offset);
        const std::size_t at = samples.size();
        samples.resize(at + count);
        platform::dsp::stridedCopy(channel + offset * stride, stride, samples.data() + at, 1, count);
        for (std::size_t i = 0; i < count; ++i) channel[(offset + i) * stride] = 0;
    }
    return samples;
}

std::shared_ptr<AudioProcessorOutputType> AudioProcessor::padOrTrim(std::span<const float> fromArray,
                                                                    std::int64_t startAt, std::int64_t toLength) {
    MultiArray array = padOrTrimAudio(fromArray, startAt, toLength, false);
    if (!array) return nullptr;
    return std::make_shared<MultiArrayValue>(std::move(array));
}

// ---- Live capture ----

namespace {
constexpr const char* audioProcessorNoLiveCapture = "Live capture is not available";
}  // namespace

std::vector<float> AudioProcessor::audioSamples() const { return audioSamples_; }

void AudioProcessor::purgeAudioSamples(std::int64_t keepingLast) {
    if (keepingLast >= 0 && std::int64_t(audioSamples_.size()) > keepingLast) {
        audioSamples_.erase(audioSamples_.begin(), audioSamples_.end() - keepingLast);
    }
}

std::vector<float> AudioProcessor::relativeEnergy() const { return {}; }
std::int64_t AudioProcessor::relativeEnergyWindow() const { return relativeEnergyWindow_; }
void AudioProcessor::setRelativeEnergyWindow(std::int64_t window) { relativeEnergyWindow_ = window; }

void AudioProcessor::startRecordingLive(std::optional<AudioDeviceID> /*inputDeviceID*/,
                                        AudioBufferCallback /*callback*/) {
    audioSamples_.clear();
    throw WhisperError::microphoneUnavailable(audioProcessorNoLiveCapture);
}

LiveAudioStream AudioProcessor::startStreamingRecordingLive(std::optional<AudioDeviceID> inputDeviceID) {
    auto stream = std::make_shared<tolvane::ThrowingChannel<std::vector<float>>>();
    LiveAudioStream live{stream, stream->sender()};
    try {
        startRecordingLive(inputDeviceID, [sender = live.continuation](const std::vector<float>& samples) {
            sender.send(samples);
        });
    } catch (...) {
        live.continuation.fail(std::current_exception());
    }
    return live;
}

void AudioProcessor::pauseRecording() {}
void AudioProcessor::stopRecording() {}

void AudioProcessor::resumeRecordingLive(std::optional<AudioDeviceID> /*inputDeviceID*/,
                                         AudioBufferCallback /*callback*/) {
    throw WhisperError::microphoneUnavailable(audioProcessorNoLiveCapture);
}

std::vector<bool> AudioProcessor::calculateVoiceActivityInChunks(const std::vector<float>& samples,
                                                                 std::int64_t chunkCount,
                                                                 std::int64_t frameLengthSamples,
                                                                 std::int64_t frameOverlapSamples,
                                                                 float energyThreshold) {
    const auto count = static_cast<std::int64_t>(samples.size());
    std::vector<bool> flags;
    flags.reserve(static_cast<std::size_t>(std::max<std::int64_t>(chunkCount, 0)));
    for (std::int64_t i = 0; i < chunkCount; ++i) {
        const std::int64_t start = std::min(i * frameLengthSamples, count);
        const std::int64_t end = std::min(start + frameLengthSamples + frameOverlapSamples, count);
        const float energy =
            end > start ? platform::dsp::rms(samples.data() + start, static_cast<std::size_t>(end - start)) : 0.0f;
        flags.push_back(energy > energyThreshold);
    }
    return flags;
}

std::vector<VoiceActivityRange> AudioProcessor::calculateNonSilentChunks(const std::vector<float>& samples) {
    return EnergyVAD::makeDefault()->calculateActiveChunks(samples);
}

}  // namespace lyrebox

