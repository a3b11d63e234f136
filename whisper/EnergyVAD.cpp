#include "whisper/EnergyVAD.hpp"

#include <cmath>

#include "whisper/AudioProcessor.hpp"
#include "whisper/WhisperError.hpp"

namespace lyrebox {

namespace {

std::int64_t energyVADCheckedFrameLength(std::int64_t frameLengthSamples) {
    if (frameLengthSamples <= 0) {
        throw WhisperError::audioProcessingFailed("Frame length must be greater than zero");
    }
    return frameLengthSamples;
}

std::int64_t energyVADSamples(float seconds, std::int64_t sampleRate) {
    return static_cast<std::int64_t>(std::trunc(seconds * static_cast<float>(sampleRate)));
}

}  // namespace

EnergyVAD::EnergyVAD(std::int64_t sampleRate, std::int64_t frameLengthSamples, std::int64_t frameOverlapSamples,
                     float energyThreshold)
    : VoiceActivityDetector(sampleRate, energyVADCheckedFrameLength(frameLengthSamples), frameOverlapSamples),
      energyThreshold_(energyThreshold) {}

EnergyVAD::EnergyVAD(const Seconds& seconds)
    : EnergyVAD(seconds.sampleRate, energyVADSamples(seconds.frameLength, seconds.sampleRate),
                energyVADSamples(seconds.frameOverlap, seconds.sampleRate), seconds.energyThreshold) {}

std::shared_ptr<EnergyVAD> EnergyVAD::makeDefault() { return std::make_shared<EnergyVAD>(16000, 1600, 0, 0.02f); }

std::vector<bool> EnergyVAD::voiceActivity(const std::vector<float>& samples) const {
    const auto frameCount = static_cast<std::int64_t>(
        std::ceil(static_cast<double>(samples.size()) / static_cast<double>(frameLengthSamples())));
    return AudioProcessor::calculateVoiceActivityInChunks(samples, frameCount, frameLengthSamples(),
                                                          frameOverlapSamples(), energyThreshold_);
}

}  // namespace lyrebox
