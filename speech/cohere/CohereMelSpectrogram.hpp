#pragma once
// The log-mel front end of the Cohere Transcribe encoder: pre-emphasis,
// centred framing with zero padding, a symmetric Hann window zero-padded to a
// power-of-two FFT, a magnitude spectrum raised to a power, a Slaney mel
// filter bank with area normalisation, a guarded natural logarithm, and per
// band mean and variance normalisation over the frames real audio covers.
// All arithmetic is in 32-bit float.
//
//     CohereMelSpectrogram melSpectrogram({.sampleRate = 16000, .winLength = 400, .hopLength = 160, ...});
//     auto features = melSpectrogram.compute(samples);
//     auto fitted = CohereMelSpectrogram::padOrTruncate(features.mel, features.validFrames, 3500);
//
// The object is immutable after construction, and `compute` keeps its
// buffers (FFT state included) local, so one front end may serve concurrent
// callers.

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace sonarith {

class CohereMelSpectrogram {
public:
    // No defaults: the creator passes every value.
    struct Config {
        int sampleRate = 0;
        int winLength = 0;
        // Must not be 0.
        int hopLength = 0;
        int nMels = 0;
        float fMin = 0;
        float fMax = 0;
        // 0 switches pre-emphasis off.
        float preemph = 0;
        // Exponent of the spectral magnitude (2 gives the power spectrum).
        float magPower = 0;
        // Added before the logarithm.
        float logZeroGuard = 0;
        // Added to the standard deviation in the normalisation.
        float cmvnEpsilon = 0;
        bool operator==(const Config&) const = default;
    };

    struct Output {
        // `nMels` rows, one column per frame.
        std::vector<std::vector<float>> mel;
        // Frames real audio covers; every later column is 0.
        int validFrames = 0;
        bool operator==(const Output&) const = default;
    };

    struct Fitted {
        std::vector<std::vector<float>> mel;
        int featureLength = 0;
        bool operator==(const Fitted&) const = default;
    };

    // A hop length of 0 or a window shorter than 2 samples is a programming
    // error (fatal), as is an FFT the platform cannot set up.
    explicit CohereMelSpectrogram(Config config);

    [[nodiscard]] const Config& config() const { return config_; }
    // The smallest power of two that is at least the window length.
    [[nodiscard]] int nFFT() const { return nFFT_; }
    // The Hann window centred in `nFFT` zeros.
    [[nodiscard]] const std::vector<float>& paddedWindow() const { return paddedWindow_; }
    // `nMels` rows of `nFFT`/2 + 1 weights.
    [[nodiscard]] const std::vector<std::vector<float>>& melFilter() const { return melFilter_; }

    // Samples (16 kHz mono) to features: count / hopLength + 1 frames, of
    // which count / hopLength are valid. Empty audio gives one zero frame.
    [[nodiscard]] Output compute(std::span<const float> audio) const;

    // max(count, 0) / hopLength.
    [[nodiscard]] int validFrameCount(int sampleCount) const;

    // Cuts or zero-extends every row to `fixedFrames` columns; `featureLength`
    // is min(fixedFrames, validFrames), or 0 when there are no rows.
    [[nodiscard]] static Fitted padOrTruncate(std::vector<std::vector<float>> mel, int validFrames, int fixedFrames);

private:
    Config config_;
    int nFFT_ = 0;
    std::vector<float> paddedWindow_;
    std::vector<std::vector<float>> melFilter_;
    // Per band, the first and one past the last bin of non-zero weight, so
    // the filter product skips the zeros (adding them would change nothing).
    std::vector<std::pair<std::size_t, std::size_t>> bandBins_;
};

}  // namespace sonarith
