#pragma once
// The energy detector: a frame is voice when the root mean square of its
// samples is greater than a threshold. The package's default detector is
// EnergyVAD::makeDefault(): 16 kHz, frames of 1,600 samples (0.1 s), no
// overlap, threshold 0.02.

#include <cstdint>
#include <memory>
#include <vector>

#include "whisper/VoiceActivityDetector.hpp"

namespace lyrebox {

class EnergyVAD : public VoiceActivityDetector {
public:
    // Throws WhisperError::audioProcessingFailed for a frame length of zero
    // or less.
    EnergyVAD(std::int64_t sampleRate, std::int64_t frameLengthSamples, std::int64_t frameOverlapSamples,
              float energyThreshold);

    struct Seconds {
        std::int64_t sampleRate = 16000;
        float frameLength = 0.1f;
        float frameOverlap = 0.0f;
        float energyThreshold = 0.02f;
    };
    // Frame length and overlap in seconds, turned into samples in 32-bit
    // float and truncated toward zero.
    explicit EnergyVAD(const Seconds& seconds);

    [[nodiscard]] static std::shared_ptr<EnergyVAD> makeDefault();

    [[nodiscard]] float energyThreshold() const { return energyThreshold_; }

    // ⌈count / frame length⌉ flags.
    [[nodiscard]] std::vector<bool> voiceActivity(const std::vector<float>& samples) const override;

private:
    float energyThreshold_;
};

}  // namespace lyrebox
