#include "speech/parakeet_streaming/UnifiedMelExtractor.hpp"

#include <algorithm>
#include <cmath>

namespace sonarith {

UnifiedMelExtractor UnifiedMelExtractor::make(std::int64_t nMels, std::int64_t windowSamples) {
    AudioMelSpectrogram::Parameters parameters;
    parameters.sampleRate = 16000;
    parameters.nMels = static_cast<int>(nMels);
    parameters.nFFT = 512;
    parameters.hopLength = 160;
    parameters.winLength = 400;
    parameters.preemph = 0.97f;
    parameters.padTo = 1;
    parameters.logFloor = 5.9604645e-8f;  // 2^-24
    parameters.logFloorMode = AudioMelSpectrogram::LogFloorMode::additive;
    parameters.windowPeriodic = false;
    const std::int64_t hop = parameters.hopLength;
    return UnifiedMelExtractor{std::make_shared<AudioMelSpectrogram>(parameters), nMels, hop, windowSamples,
                               windowSamples / hop + 1};
}

UnifiedMelExtractor::Features UnifiedMelExtractor::features(std::span<const float> window,
                                                            std::int64_t validCount) const {
    AudioMelSpectrogram::FlatResult flat = mel->computeFlatTransposed(
        window, 0.0f, AudioMelSpectrogram::PaddingMode::center, static_cast<int>(totalFrames));
    const std::int64_t validFrames = std::min(totalFrames, std::max<std::int64_t>(validCount, 0) / hopLength);
    normalizePerFeature(flat.mel, nMels, totalFrames, validFrames);

    auto tensor = std::make_shared<platform::MLMultiArray>(std::vector<std::int64_t>{1, nMels, totalFrames},
                                                           platform::MLMultiArrayDataType::float32);
    auto* out = static_cast<float*>(tensor->dataPointer());
    for (std::int64_t f = 0; f < totalFrames; ++f) {
        const float* frame = flat.mel.data() + f * nMels;
        for (std::int64_t m = 0; m < nMels; ++m) out[m * totalFrames + f] = frame[m];
    }
    auto length = std::make_shared<platform::MLMultiArray>(std::vector<std::int64_t>{1},
                                                           platform::MLMultiArrayDataType::int32);
    length->setValue(0, static_cast<double>(validFrames));
    return Features{std::move(tensor), std::move(length)};
}

void UnifiedMelExtractor::normalizePerFeature(std::vector<float>& buffer, std::int64_t nMels, std::int64_t frames,
                                              std::int64_t validFrames) {
    if (validFrames < 1) {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        return;
    }
    const auto at = [&](std::int64_t frame, std::int64_t band) -> float& {
        return buffer[static_cast<std::size_t>(frame * nMels + band)];
    };
    const float divisor = validFrames > 1 ? static_cast<float>(validFrames - 1) : 1.0f;
    for (std::int64_t m = 0; m < nMels; ++m) {
        // The sum runs relative to the first frame, so a band that holds one
        // value throughout (silence) has exactly that mean and normalises to 0.
        const float origin = at(0, m);
        float shifted = 0;
        for (std::int64_t f = 0; f < validFrames; ++f) shifted += at(f, m) - origin;
        const float mean = origin + shifted / static_cast<float>(validFrames);
        float squares = 0;
        for (std::int64_t f = 0; f < validFrames; ++f) {
            const float d = at(f, m) - mean;
            squares += d * d;
        }
        const float sigma = std::sqrt(squares / divisor) + 0.00001f;
        for (std::int64_t f = 0; f < validFrames; ++f) at(f, m) = (at(f, m) - mean) / sigma;
        for (std::int64_t f = validFrames; f < frames; ++f) at(f, m) = 0.0f;
    }
}

}  // namespace sonarith
