#pragma once
// The log-mel front end of the Nemotron streaming recognizers: one chunk of
// 16 kHz mono samples to the tensor [1, nMels, frames] an encoder takes
// (frames run fastest). 512-point FFT, a symmetric 400-sample Hann window
// every 160 samples with centre padding, preemphasis 0.97 starting from 0 in
// every chunk, filters from 0 to 8000 Hz and the natural logarithm of the
// energy plus 2^-24; no normalisation. n ≥ 1 samples give
// ⌊(n + 112) / 160⌋ + 1 frames; no samples give one frame of zeros.
//
// Copies share one front end with scratch buffers: calls on an extractor
// and its copies must not overlap.

#include <cstdint>
#include <memory>
#include <span>

#include "platform/ml/MLMultiArray.hpp"
#include "speech/audio/AudioMelSpectrogram.hpp"

namespace sonarith {

struct NemotronMelExtractor {
    std::shared_ptr<AudioMelSpectrogram> mel;
    std::int64_t nMels = 128;
    std::int64_t hopLength = 160;

    // A front end with `nMels` bands and the settings above.
    [[nodiscard]] static NemotronMelExtractor make(std::int64_t nMels);

    // A new contiguous 32-bit float tensor [1, nMels, frames]. Throws the
    // tensor allocation error.
    [[nodiscard]] std::shared_ptr<platform::MLMultiArray> melSpectrogram(std::span<const float> samples) const;
};

}  // namespace sonarith
