#include "speech/nemotron/NemotronMelExtractor.hpp"

namespace sonarith {

NemotronMelExtractor NemotronMelExtractor::make(std::int64_t nMels) {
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
    return NemotronMelExtractor{std::make_shared<AudioMelSpectrogram>(parameters), nMels, parameters.hopLength};
}

std::shared_ptr<platform::MLMultiArray> NemotronMelExtractor::melSpectrogram(std::span<const float> samples) const {
    const AudioMelSpectrogram::FlatResult flat =
        mel->computeFlatTransposed(samples, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    const std::int64_t frames = flat.numFrames;
    auto tensor = std::make_shared<platform::MLMultiArray>(std::vector<std::int64_t>{1, nMels, frames},
                                                           platform::MLMultiArrayDataType::float32);
    auto* out = static_cast<float*>(tensor->dataPointer());
    // The front end writes frame after frame; the tensor runs frames fastest.
    for (std::int64_t t = 0; t < frames; ++t) {
        const float* frame = flat.mel.data() + t * nMels;
        for (std::int64_t m = 0; m < nMels; ++m) out[m * frames + t] = frame[m];
    }
    return tensor;
}

}  // namespace sonarith
