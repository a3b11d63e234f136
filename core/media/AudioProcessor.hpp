#pragma once
// The audio processor: media files made speech-ready through the media file
// converter (FFmpeg), and dictation capture through the dictation recorder on
// the process's shared microphone stream. It adds no state of its own.
//
//     auto processor = std::make_shared<AudioProcessor>();
//     std::filesystem::path wav = processor->convert(input, std::nullopt, stop);
//
// The default stack (engine platform over the capture layer's selected
// backend, a 4,096-frame stream without idle prewarm, the recorder) is built
// by the constructor and starts nothing: a processor used only to convert
// never chooses a capture backend.

#include "core/capture/AudioProcessorProtocol.hpp"
#include "core/capture/AudioRecorder.hpp"
#include "core/capture/SharedMicrophoneStream.hpp"
#include "core/media/AudioFileConverter.hpp"

#include <memory>

namespace tolvane {

class AudioProcessor final : public AudioProcessorProtocol {
public:
    struct Configuration {
        // Null: a new `AudioFileConverter`.
        std::shared_ptr<AudioFileConverting> converter{};
        // Null: the default microphone stack on `clock`.
        std::shared_ptr<SharedMicrophoneStream> sharedMicStream{};
        std::function<bool()> isBluetoothInputProvider{};
        AudioRecorder::Seconds warmCaptureRefreshDebounce{0};
        // Null: the capture layer's authorisation.
        std::function<bool()> permissionProvider{};
        // Null: the system clock.
        std::shared_ptr<Clock> clock{};
    };

    AudioProcessor();
    explicit AudioProcessor(std::shared_ptr<AudioFileConverting> converter);
    explicit AudioProcessor(Configuration configuration);

    std::filesystem::path convert(const std::filesystem::path& fileURL, std::stop_token stop) override;
    std::filesystem::path convert(const std::filesystem::path& fileURL, std::optional<std::int64_t> audioTrackOrdinal,
                                  std::stop_token stop) override;
    std::filesystem::path convert(const std::filesystem::path& fileURL, std::optional<std::int64_t> audioTrackOrdinal,
                                  const ConversionProgress& onProgress, std::stop_token stop) override;

    void startCapture() override;
    void startCapture(std::optional<DictationAudioSampleSink> sampleSink) override;
    std::filesystem::path stopCapture() override;
    [[nodiscard]] float audioLevel() override;
    [[nodiscard]] bool isRecording() override;
    [[nodiscard]] std::optional<RecordingDeviceInfo> recordingDeviceInfo() override { return std::nullopt; }
    [[nodiscard]] std::optional<AudioCaptureHealth> lastCaptureHealth() override;
    void discardPreRollForActiveCapture() override;

    void setInstantDictationEnabled(bool enabled);
    void refreshInstantDictationWarmCapture();

private:
    std::shared_ptr<AudioRecorder> recorder_;
    std::shared_ptr<AudioFileConverting> converter_;
};

}  // namespace tolvane
