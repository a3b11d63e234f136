#include "core/media/AudioProcessor.hpp"

#include "core/capture/AVAudioEngineMicrophonePlatform.hpp"

#include <utility>

namespace tolvane {

namespace {

std::shared_ptr<SharedMicrophoneStream> defaultSharedMicrophoneStream(const std::shared_ptr<Clock>& clock) {
    AVAudioEngineMicrophonePlatform::Configuration platform;
    platform.clock = clock;
    return SharedMicrophoneStream::make({.platform = AVAudioEngineMicrophonePlatform::make(std::move(platform)),
                                         .bufferSize = 4096,
                                         .autoPrewarmWhenIdle = false,
                                         .prewarmRefreshDebounce = SharedMicrophoneStream::Seconds(0.5),
                                         .clock = clock});
}

}  // namespace

AudioProcessor::AudioProcessor() : AudioProcessor(Configuration{}) {}

AudioProcessor::AudioProcessor(std::shared_ptr<AudioFileConverting> converter)
    : AudioProcessor(Configuration{.converter = std::move(converter)}) {}

AudioProcessor::AudioProcessor(Configuration configuration)
    : converter_(configuration.converter ? std::move(configuration.converter) : std::make_shared<AudioFileConverter>()) {
    auto stream = configuration.sharedMicStream ? std::move(configuration.sharedMicStream)
                                                : defaultSharedMicrophoneStream(configuration.clock);
    recorder_ = AudioRecorder::make({.sharedStream = std::move(stream),
                                     .permissionProvider = std::move(configuration.permissionProvider),
                                     .isBluetoothInputProvider = std::move(configuration.isBluetoothInputProvider),
                                     .warmCaptureRefreshDebounce = configuration.warmCaptureRefreshDebounce,
                                     .clock = configuration.clock});
}

std::filesystem::path AudioProcessor::convert(const std::filesystem::path& fileURL, std::stop_token stop) {
    return converter_->convert(fileURL, std::nullopt, std::move(stop));
}

std::filesystem::path AudioProcessor::convert(const std::filesystem::path& fileURL,
                                              std::optional<std::int64_t> audioTrackOrdinal, std::stop_token stop) {
    return converter_->convert(fileURL, audioTrackOrdinal, std::move(stop));
}

std::filesystem::path AudioProcessor::convert(const std::filesystem::path& fileURL,
                                              std::optional<std::int64_t> audioTrackOrdinal,
                                              const ConversionProgress& onProgress, std::stop_token stop) {
    return converter_->convert(fileURL, audioTrackOrdinal, onProgress, std::move(stop));
}

void AudioProcessor::startCapture() { recorder_->start(); }

void AudioProcessor::startCapture(std::optional<DictationAudioSampleSink> sampleSink) { recorder_->start(std::move(sampleSink)); }

std::filesystem::path AudioProcessor::stopCapture() { return recorder_->stop(); }

float AudioProcessor::audioLevel() { return recorder_->audioLevel(); }

bool AudioProcessor::isRecording() { return recorder_->isRecording(); }

std::optional<AudioCaptureHealth> AudioProcessor::lastCaptureHealth() { return recorder_->lastCaptureHealth(); }

void AudioProcessor::discardPreRollForActiveCapture() { recorder_->discardPreRollForActiveRecording(); }

void AudioProcessor::setInstantDictationEnabled(bool enabled) { recorder_->setInstantDictationEnabled(enabled); }

void AudioProcessor::refreshInstantDictationWarmCapture() { recorder_->refreshInstantDictationWarmCapture(); }

}  // namespace tolvane
