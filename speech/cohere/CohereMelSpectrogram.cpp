#include "speech/cohere/CohereMelSpectrogram.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "base/Error.hpp"
#include "platform/dsp/FFT.hpp"

namespace sonarith {

namespace {

constexpr float cohereMelTwoPi = 6.2831855f;
// Slaney mel scale: linear below 1000 Hz (f·3/200), logarithmic above.
constexpr float cohereSlaneyHzPerMel = 66.666664f;
constexpr float cohereSlaneyMinLogMel = 15.0f;
constexpr float cohereSlaneyMinLogHz = 1000.0f;
constexpr float cohereSlaneyLogStep = 0.068751775f;  // ln(6.4) / 27

float cohereHzToMel(float hz) {
    if (hz < cohereSlaneyMinLogHz) return hz / cohereSlaneyHzPerMel;
    return cohereSlaneyMinLogMel + std::log(hz / cohereSlaneyMinLogHz) / cohereSlaneyLogStep;
}

float cohereMelToHz(float mel) {
    if (mel >= cohereSlaneyMinLogMel) return cohereSlaneyMinLogHz * std::exp((mel - cohereSlaneyMinLogMel) * cohereSlaneyLogStep);
    return cohereSlaneyHzPerMel * mel;
}

std::vector<std::vector<float>> cohereSlaneyMelFilter(int sampleRate, int nFFT, int nMels, float fMin, float fMax) {
    const std::size_t bins = std::size_t(nFFT / 2 + 1);
    std::vector<float> binHz(bins);
    for (std::size_t k = 0; k < bins; ++k) binHz[k] = float(sampleRate) * float(k) / float(nFFT);

    const float melMin = cohereHzToMel(fMin);
    const float melMax = cohereHzToMel(fMax);
    std::vector<float> pointHz(std::size_t(nMels) + 2);
    for (std::size_t i = 0; i < pointHz.size(); ++i) {
        pointHz[i] = cohereMelToHz(melMin + float(i) * (melMax - melMin) / float(nMels + 1));
    }

    std::vector<std::vector<float>> filter(std::size_t(nMels), std::vector<float>(bins, 0.0f));
    for (std::size_t band = 0; band < filter.size(); ++band) {
        const float lower = pointHz[band];
        const float centre = pointHz[band + 1];
        const float upper = pointHz[band + 2];
        const float dLow = centre - lower > 1e-10f ? centre - lower : 1e-10f;
        const float dUp = upper - centre > 1e-10f ? upper - centre : 1e-10f;
        const float area = upper - lower > 1e-10f ? 2.0f / (upper - lower) : 2e10f;
        for (std::size_t k = 0; k < bins; ++k) {
            const float f = binHz[k];
            if (f < lower || f > upper) continue;
            const float weight = f <= centre ? (f - lower) / dLow : (upper - f) / dUp;
            filter[band][k] = weight * area;
        }
    }
    return filter;
}

std::unique_ptr<platform::dsp::RealFFT> makeCohereRealFFT(int nFFT) {
    try {
        return std::make_unique<platform::dsp::RealFFT>(std::size_t(nFFT));
    } catch (const std::exception&) {
        tolvane::fatal("vDSP.FFT setup failed for n=" + std::to_string(nFFT));
    }
}

}  // namespace

CohereMelSpectrogram::CohereMelSpectrogram(Config config) : config_(config) {
    if (config_.hopLength <= 0) tolvane::fatal("CohereMelSpectrogram: hopLength must be positive");
    if (config_.winLength < 2) tolvane::fatal("CohereMelSpectrogram: winLength must be at least 2");

    nFFT_ = 2;
    while (nFFT_ < config_.winLength) nFFT_ *= 2;

    const std::size_t winLength = std::size_t(config_.winLength);
    std::vector<float> window(winLength);
    for (std::size_t n = 0; n < winLength; ++n) {
        window[n] = 0.5f * (1.0f - std::cos(cohereMelTwoPi * float(n) / float(winLength - 1)));
    }
    paddedWindow_.assign(std::size_t(nFFT_), 0.0f);
    std::copy(window.begin(), window.end(), paddedWindow_.begin() + (nFFT_ - config_.winLength) / 2);

    melFilter_ = cohereSlaneyMelFilter(config_.sampleRate, nFFT_, config_.nMels, config_.fMin, config_.fMax);
    bandBins_.reserve(melFilter_.size());
    for (const auto& row : melFilter_) {
        const auto first = std::find_if(row.begin(), row.end(), [](float w) { return w != 0.0f; });
        const auto last = std::find_if(row.rbegin(), row.rend(), [](float w) { return w != 0.0f; }).base();
        bandBins_.emplace_back(std::size_t(first - row.begin()),
                               first == row.end() ? std::size_t(first - row.begin()) : std::size_t(last - row.begin()));
    }

    // Checked once here, so a platform that cannot set it up stops at once.
    (void)makeCohereRealFFT(nFFT_);
}

CohereMelSpectrogram::Output CohereMelSpectrogram::compute(std::span<const float> audio) const {
    const std::size_t count = audio.size();
    const std::size_t fftSize = std::size_t(nFFT_);
    const std::size_t half = fftSize / 2;
    const std::size_t hop = std::size_t(config_.hopLength);

    // Pre-emphasis straight into the centred, zero-padded signal.
    std::vector<float> padded(count + 2 * half, 0.0f);
    float* signal = padded.data() + half;
    if (config_.preemph != 0.0f && count >= 2) {
        signal[0] = audio[0];
        for (std::size_t i = 1; i < count; ++i) signal[i] = audio[i] - config_.preemph * audio[i - 1];
    } else {
        std::copy(audio.begin(), audio.end(), signal);
    }

    const std::size_t frames = (padded.size() - fftSize) / hop + 1;
    const std::size_t bins = half + 1;
    Output output;
    output.mel.assign(melFilter_.size(), std::vector<float>(frames, 0.0f));

    // Each call owns its FFT: the transform writes scratch state.
    const auto fft = makeCohereRealFFT(nFFT_);
    std::vector<float> frame(fftSize), real(bins), imag(bins), spectrum(bins);
    const float power = config_.magPower;
    for (std::size_t t = 0; t < frames; ++t) {
        const float* start = padded.data() + t * hop;
        for (std::size_t i = 0; i < fftSize; ++i) frame[i] = start[i] * paddedWindow_[i];
        fft->forward(frame.data(), real.data(), imag.data());
        spectrum[0] = std::pow(std::fabs(real[0]), power);
        spectrum[half] = std::pow(std::fabs(real[half]), power);
        for (std::size_t k = 1; k < half; ++k) spectrum[k] = std::pow(std::sqrt(real[k] * real[k] + imag[k] * imag[k]), power);

        for (std::size_t band = 0; band < melFilter_.size(); ++band) {
            const auto& weights = melFilter_[band];
            float energy = 0.0f;
            for (std::size_t k = bandBins_[band].first; k < bandBins_[band].second; ++k) energy += weights[k] * spectrum[k];
            output.mel[band][t] = std::log(config_.logZeroGuard + energy);
        }
    }

    const std::size_t validFrames = std::min(count / hop, frames);
    output.validFrames = int(validFrames);
    if (validFrames > 1) {
        for (auto& row : output.mel) {
            float sum = 0.0f;
            for (std::size_t t = 0; t < validFrames; ++t) sum += row[t];
            const float mean = sum / float(validFrames);
            float squares = 0.0f;
            for (std::size_t t = 0; t < validFrames; ++t) squares += (row[t] - mean) * (row[t] - mean);
            float sd = std::sqrt(squares / float(validFrames - 1));
            if (!std::isfinite(sd)) sd = 0.0f;
            for (std::size_t t = 0; t < validFrames; ++t) row[t] = (row[t] - mean) / (sd + config_.cmvnEpsilon);
        }
    }
    for (auto& row : output.mel) std::fill(row.begin() + std::ptrdiff_t(validFrames), row.end(), 0.0f);
    return output;
}

int CohereMelSpectrogram::validFrameCount(int sampleCount) const { return std::max(sampleCount, 0) / config_.hopLength; }

CohereMelSpectrogram::Fitted CohereMelSpectrogram::padOrTruncate(std::vector<std::vector<float>> mel, int validFrames,
                                                                 int fixedFrames) {
    if (mel.empty()) return {std::move(mel), 0};
    const int featureLength = std::min(fixedFrames, validFrames);
    const std::size_t fixed = std::size_t(std::max(fixedFrames, 0));
    if (mel.front().size() != fixed) {
        for (auto& row : mel) row.resize(fixed, 0.0f);
    }
    return {std::move(mel), featureLength};
}

}  // namespace sonarith
