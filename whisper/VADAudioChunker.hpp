#pragma once
// Cuts audio longer than one window into chunks of at most one window, each
// cut in the middle of the longest silence in the second half of the
// candidate chunk (the earliest of equally long ones), or at full length when
// that half has no silence.
//
//   VADAudioChunker chunker(16000);                     // the default detector
//   auto chunks = chunker.chunkAll(samples, 480000, std::nullopt);
//
// The options' clip timestamps choose the ranges that are cut (clip ends
// beyond the array are clamped to it). A clip no longer than the padding
// gives no chunk; the remainder after a clip's last cut, shorter than the
// padding, is a chunk of its own unless the detector finds it silent
// throughout. Holds no mutable state.

#include <cstdint>
#include <memory>

#include "whisper/VoiceActivityDetector.hpp"

namespace lyrebox {

class VADAudioChunker : public AudioChunking {
public:
    // None: EnergyVAD::makeDefault().
    explicit VADAudioChunker(std::int64_t windowPadding, std::shared_ptr<const VoiceActivityDetector> vad = nullptr);

    [[nodiscard]] std::int64_t windowPadding() const { return windowPadding_; }
    [[nodiscard]] const std::shared_ptr<const VoiceActivityDetector>& vad() const { return vad_; }

    // Throws WhisperError::audioProcessingFailed when a cursor lies outside
    // the array.
    [[nodiscard]] std::vector<AudioChunk> chunkAll(const std::vector<float>& audioArray, std::int64_t maxChunkLength,
                                                   const std::optional<DecodingOptions>& decodeOptions) override;

private:
    std::int64_t windowPadding_;
    std::shared_ptr<const VoiceActivityDetector> vad_;
};

}  // namespace lyrebox
