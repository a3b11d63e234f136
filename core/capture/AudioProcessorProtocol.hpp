#pragma once
// What the transcription service asks of the audio processor: one media file,
// or one embedded audio track of it, made into a speech-ready WAV file
// (16 kHz, mono, 32-bit float). The caller owns the file and removes it.
// Failures are `AudioProcessorError`s; a stop request ends a call with
// `CancellationError`.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

namespace tolvane {

class AudioProcessorProtocol {
public:
    virtual ~AudioProcessorProtocol() = default;

    // `audioTrackOrdinal` counts the file's audio streams from 0; none takes
    // the converter's default track.
    virtual std::filesystem::path convert(const std::filesystem::path& fileURL,
                                          std::optional<std::int64_t> audioTrackOrdinal, std::stop_token stop) = 0;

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
};

}  // namespace tolvane
