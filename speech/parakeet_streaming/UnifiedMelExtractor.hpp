#pragma once
// The log-mel front end of the Parakeet Unified encoders: 128 bands over
// 0 to 8 kHz, FFT 512, hop 160, a 400-sample symmetric Hann window,
// preemphasis 0.97 and log(x + 2^-24), over one fixed-size window of
// samples, then normalised band by band over the window's valid frames.
//
// Not safe for concurrent use: the front end reuses its work buffers.

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"
#include "speech/audio/AudioMelSpectrogram.hpp"

namespace sonarith {

struct UnifiedMelExtractor {
    std::shared_ptr<AudioMelSpectrogram> mel;
    std::int64_t nMels = 128;
    std::int64_t hopLength = 160;
    // Samples of every window fed in.
    std::int64_t windowSamples = 0;
    // Mel frames of a window: windowSamples / hopLength + 1.
    std::int64_t totalFrames = 0;

    // The front end for windows of `windowSamples` samples.
    [[nodiscard]] static UnifiedMelExtractor make(std::int64_t nMels, std::int64_t windowSamples);

    struct Features {
        // float32 [1, nMels, totalFrames], band-major.
        std::shared_ptr<platform::MLMultiArray> mel;
        // int32 [1]: the valid frames, min(totalFrames, validCount / hopLength).
        std::shared_ptr<platform::MLMultiArray> length;
    };

    // `window` holds `windowSamples` samples of which the first `validCount`
    // are audio and the rest zeros. Frames from the valid count on are 0.
    [[nodiscard]] Features features(std::span<const float> window, std::int64_t validCount) const;

    // In place over a frame-major buffer (band m of frame f at f × nMels + m):
    // each band of the valid frames becomes (x − μ) / σ with σ = √variance +
    // 0.00001 (variance over validFrames − 1, or 1 for one frame); frames
    // from validFrames on become 0, and everything 0 when none is valid.
    static void normalizePerFeature(std::vector<float>& buffer, std::int64_t nMels, std::int64_t frames,
                                    std::int64_t validFrames);
};

}  // namespace sonarith
