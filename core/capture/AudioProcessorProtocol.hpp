#pragma once
// The one way the core reaches speech audio: media files made into
// speech-ready WAV files (16 kHz, mono, 32-bit float) for the transcription
// service, and microphone capture for dictation. The caller owns every file
// it is given and removes it. Failures are `AudioProcessorError`s; a stop
// request ends a conversion with `CancellationError`.
//
// Defaults for implementations that do not supply their own: the track form
// of `convert` converts the default track and refuses a track number;
// `startCapture(sampleSink)` starts without the sink; the pre-roll discard
// does nothing; there is no capture health.

#include "core/capture/AudioProcessorError.hpp"
#include "core/capture/DictationCaptureRecords.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

namespace tolvane {

class AudioProcessorProtocol {
public:
    virtual ~AudioProcessorProtocol() = default;

    // The file's default audio track.
    virtual std::filesystem::path convert(const std::filesystem::path& fileURL, std::stop_token stop) = 0;

    // `audioTrackOrdinal` counts the file's audio streams from 0; none takes
    // the converter's default track.
    virtual std::filesystem::path convert(const std::filesystem::path& fileURL,
                                          std::optional<std::int64_t> audioTrackOrdinal, std::stop_token stop) {
        if (audioTrackOrdinal) throw AudioProcessorError::conversionFailed(std::string(embeddedTrackUnsupportedMessage));
        return convert(fileURL, std::move(stop));
    }

    // How far a conversion is, from 0 to 1; called on the converting thread.
    using ConversionProgress = std::function<void(double fraction)>;
    // The same, reporting how far the conversion is where the processor can
    // tell (a long file); the default reports nothing.
    virtual std::filesystem::path convert(const std::filesystem::path& fileURL,
                                          std::optional<std::int64_t> audioTrackOrdinal,
                                          const ConversionProgress& onProgress, std::stop_token stop) {
        (void)onProgress;
        return convert(fileURL, audioTrackOrdinal, std::move(stop));
    }

    virtual void startCapture() = 0;
    virtual void startCapture(std::optional<DictationAudioSampleSink> sampleSink) {
        (void)sampleSink;
        startCapture();
    }
    // The recorded file.
    virtual std::filesystem::path stopCapture() = 0;
    // The smoothed input level, 0 to 1.
    [[nodiscard]] virtual float audioLevel() = 0;
    [[nodiscard]] virtual bool isRecording() = 0;
    [[nodiscard]] virtual std::optional<RecordingDeviceInfo> recordingDeviceInfo() = 0;
    [[nodiscard]] virtual std::optional<AudioCaptureHealth> lastCaptureHealth() { return std::nullopt; }
    virtual void discardPreRollForActiveCapture() {}

    static constexpr std::string_view embeddedTrackUnsupportedMessage = "This audio processor cannot select an embedded audio track.";
};

}  // namespace tolvane
