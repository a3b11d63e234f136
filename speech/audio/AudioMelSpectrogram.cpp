#include "speech/audio/AudioMelSpectrogram.hpp"

#include <algorithm>
#include <cmath>

#include "platform/dsp/FFT.hpp"
#include "platform/dsp/Vector.hpp"

namespace sonarith {
namespace {

constexpr float twoPi = 6.2831855f;
constexpr float melPerHz = 66.666664f;        // 200 / 3
constexpr float logStep = 0.068751775f;       // ln(6.4) / 27
constexpr float minLogMel = 15.000001f;       // the float just above 15

float hzToMel(float f) {
    if (f < 1000.0f) return f / melPerHz;
    return std::log(f / 1000.0f) / logStep + minLogMel;
}

float melToHz(float m) {
    if (m < minLogMel) return melPerHz * m;
    return 1000.0f * std::exp((m - minLogMel) * logStep);
}

}  // namespace

AudioMelSpectrogram::AudioMelSpectrogram() : AudioMelSpectrogram(Parameters{}) {}

AudioMelSpectrogram::AudioMelSpectrogram(const Parameters& parameters)
    : sampleRate_(parameters.sampleRate),
      nFFT_(parameters.nFFT),
      hopLength_(parameters.hopLength),
      winLength_(parameters.winLength),
      fMin_(0.0f),
      fMax_(float(parameters.sampleRate) * 0.5f),
      preemph_(parameters.preemph),
      logFloor_(parameters.logFloor),
      logFloorMode_(parameters.logFloorMode),
      padValue_(0.0f),
      nMels_(parameters.nMels),
      padTo_(std::max(parameters.padTo, 1)),
      windowPeriodic_(parameters.windowPeriodic) {
    hannWindow_ = createHannWindow(winLength_, windowPeriodic_);
    melFilterbank_ = createMelFilterbank(nFFT_, nMels_, sampleRate_, fMin_, fMax_);
    const std::size_t bins = std::size_t(nFFT_ / 2 + 1);
    melFilterbankFlat_.reserve(std::size_t(nMels_) * bins);
    for (const auto& band : melFilterbank_) melFilterbankFlat_.insert(melFilterbankFlat_.end(), band.begin(), band.end());
    if (nFFT_ > 0) {
        if (nFFT_ % 2 == 0) {
            realFFT_ = std::make_unique<platform::dsp::RealFFT>(std::size_t(nFFT_));
        } else {
            complexDFT_ = std::make_unique<platform::dsp::ComplexDFT>(std::size_t(nFFT_));
        }
    }
    const std::size_t n = std::size_t(std::max(nFFT_, 0));
    realIn_.assign(n, 0.0f);
    imagIn_.assign(n, 0.0f);
    realOut_.assign(n, 0.0f);
    imagOut_.assign(n, 0.0f);
    powerSpec_.assign(bins, 0.0f);
    imagSq_.assign(bins, 0.0f);
    frame_.assign(n, 0.0f);
    melScratch_.assign(std::size_t(std::max(nMels_, 0)), 0.0f);
}

AudioMelSpectrogram::~AudioMelSpectrogram() = default;

std::vector<float> AudioMelSpectrogram::createHannWindow(int length, bool periodic) {
    if (length <= 0) return {};
    const float d = periodic ? float(length) : float(length - 1);
    std::vector<float> w(static_cast<std::size_t>(length));
    for (int n = 0; n < length; ++n) w[std::size_t(n)] = (1.0f - std::cos(float(n) * twoPi / d)) * 0.5f;
    return w;
}

std::vector<std::vector<float>> AudioMelSpectrogram::createMelFilterbank(int nFFT, int nMels, int sampleRate,
                                                                         float fMin, float fMax) {
    const int bins = nFFT / 2 + 1;
    const float melMin = hzToMel(fMin);
    const float melMax = hzToMel(fMax);
    std::vector<float> hz(std::size_t(std::max(nMels + 2, 0)));
    for (int i = 0; i < nMels + 2; ++i) {
        const float m = melMin + ((melMax - melMin) * float(i)) / float(nMels + 1);
        hz[std::size_t(i)] = melToHz(m);
    }
    std::vector<float> binHz(std::size_t(std::max(bins, 0)));
    for (int k = 0; k < bins; ++k) binHz[std::size_t(k)] = (float(sampleRate) * float(k)) / float(nFFT);

    std::vector<std::vector<float>> bank(std::size_t(std::max(nMels, 0)), std::vector<float>(binHz.size(), 0.0f));
    for (int i = 0; i < nMels; ++i) {
        const float left = hz[std::size_t(i)], centre = hz[std::size_t(i) + 1], right = hz[std::size_t(i) + 2];
        const float scale = 2.0f / (right - left);
        for (std::size_t k = 0; k < binHz.size(); ++k) {
            const float b = binHz[k];
            float weight = 0.0f;
            if (left <= b && b < centre) {
                weight = scale * (b - left) / (centre - left);
            } else if (centre <= b && b <= right) {
                weight = scale * (right - b) / (right - centre);
            }
            bank[std::size_t(i)][k] = weight;
        }
    }
    return bank;
}

bool AudioMelSpectrogram::hasFFTSetup() const { return realFFT_ || complexDFT_; }

void AudioMelSpectrogram::forwardTransform(const float* input, float* realOut, float* imagOut) {
    if (realFFT_) {
        realFFT_->forward(input, realOut, imagOut);
    } else {
        std::fill(imagIn_.begin(), imagIn_.end(), 0.0f);
        complexDFT_->forward(input, imagIn_.data(), realOut, imagOut);
    }
}

void AudioMelSpectrogram::computePowerSpectrumInPlace() {
    if (!hasFFTSetup()) return;
    std::copy(frame_.begin(), frame_.end(), realIn_.begin());
    std::fill(imagIn_.begin(), imagIn_.end(), 0.0f);
    forwardTransform(realIn_.data(), realOut_.data(), imagOut_.data());
    const std::size_t bins = powerSpec_.size();
    platform::dsp::square(realOut_.data(), powerSpec_.data(), bins);
    platform::dsp::square(imagOut_.data(), imagSq_.data(), bins);
    platform::dsp::add(powerSpec_.data(), imagSq_.data(), powerSpec_.data(), bins);
}

std::vector<float> AudioMelSpectrogram::computePowerSpectrum(std::span<const float> frame) {
    const std::size_t n = std::size_t(std::max(nFFT_, 0));
    const std::size_t bins = std::size_t(nFFT_ / 2 + 1);
    std::vector<float> power(bins, 0.0f);
    if (!hasFFTSetup()) return power;
    std::vector<float> input(n, 0.0f), re(n, 0.0f), im(n, 0.0f);
    std::copy_n(frame.begin(), std::min(n, frame.size()), input.begin());
    forwardTransform(input.data(), re.data(), im.data());
    for (std::size_t k = 0; k < bins; ++k) power[k] = re[k] * re[k] + im[k] * im[k];
    return power;
}

std::vector<float> AudioMelSpectrogram::applyMelFilterbank(std::span<const float> powerSpec) const {
    std::vector<float> mel(std::size_t(std::max(nMels_, 0)), 0.0f);
    for (std::size_t j = 0; j < mel.size(); ++j) {
        const auto& band = melFilterbank_[j];
        const std::size_t n = std::min(band.size(), powerSpec.size());
        float s = 0.0f;
        for (std::size_t k = 0; k < n; ++k) s += band[k] * powerSpec[k];
        mel[j] = s;
    }
    return mel;
}

float AudioMelSpectrogram::logValue(float energy) const {
    if (logFloorMode_ == LogFloorMode::additive) return std::log(energy + logFloor_);
    return std::log(std::max(energy, logFloor_));
}

void AudioMelSpectrogram::padSignal(std::span<const float> audio, float lastAudioSample, std::size_t leftPad,
                                    bool preemphasise, std::vector<float>& x) const {
    const std::size_t length = audio.size();
    if (length == 0) return;
    if (!preemphasise) {
        std::copy(audio.begin(), audio.end(), x.begin() + std::ptrdiff_t(leftPad));
        return;
    }
    x[leftPad] = audio[0] - preemph_ * lastAudioSample;
    if (length > 1) {
        // x[pad + k] = audio[k - 1] * (-preemph) + audio[k]
        platform::dsp::scaledAdd(audio.data(), -preemph_, audio.data() + 1, x.data() + leftPad + 1, length - 1);
    }
}

void AudioMelSpectrogram::frameEnergies(const std::vector<float>& x, std::int64_t start) {
    std::fill(frame_.begin(), frame_.end(), 0.0f);
    const std::int64_t offset = (nFFT_ - winLength_) / 2;
    const std::int64_t s = start + offset;
    const std::int64_t c = std::min<std::int64_t>(std::int64_t(x.size()) - s, winLength_);
    if (c > 0) {
        platform::dsp::multiply(x.data() + s, hannWindow_.data(), frame_.data() + offset, std::size_t(c));
    }
    computePowerSpectrumInPlace();
    const std::size_t bins = powerSpec_.size();
    platform::dsp::gemv(platform::dsp::Transpose::no, std::size_t(nMels_), bins, 1.0f, melFilterbankFlat_.data(), bins,
                        powerSpec_.data(), 0.0f, melScratch_.data());
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlat(std::span<const float> audio, float lastAudioSample) {
    const std::int64_t length = std::int64_t(audio.size());
    const std::int64_t pad = nFFT_ / 2;
    const std::int64_t padded = length + 2 * pad;
    const std::int64_t frames = (padded - winLength_) / hopLength_ + 1;
    if (frames <= 0 || audio.empty()) return {std::vector<float>(std::size_t(nMels_), 0.0f), 0, 1};
    const std::int64_t total = padTo_ * ((frames - 1) / padTo_ + 1);

    std::vector<float> x(std::size_t(padded), 0.0f);
    padSignal(audio, lastAudioSample, std::size_t(pad), true, x);
    FlatResult result;
    result.mel.assign(std::size_t(nMels_) * std::size_t(total), 0.0f);
    for (std::int64_t t = 0; t < frames; ++t) {
        frameEnergies(x, t * hopLength_);
        for (int j = 0; j < nMels_; ++j) {
            result.mel[std::size_t(j) * std::size_t(total) + std::size_t(t)] = logValue(melScratch_[std::size_t(j)]);
        }
    }
    result.melLength = int(frames);
    result.numFrames = int(total);
    return result;
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio,
                                                                           float lastAudioSample,
                                                                           PaddingMode paddingMode,
                                                                           std::optional<int> expectedFrameCount) {
    const std::int64_t length = std::int64_t(audio.size());
    std::int64_t frames = 0;
    if (paddingMode == PaddingMode::prePadded) {
        frames = std::max<std::int64_t>((length - nFFT_) / hopLength_ + 1, 0);
    } else {
        frames = (length + 2 * (nFFT_ / 2) - winLength_) / hopLength_ + 1;
    }
    const std::int64_t count = expectedFrameCount ? std::int64_t(*expectedFrameCount) : frames;
    if (count <= 0 || audio.empty()) return {std::vector<float>(std::size_t(nMels_), 0.0f), 0, 1};
    const std::int64_t total = padTo_ * ((count + padTo_ - 1) / padTo_);
    const std::int64_t leftPad = paddingMode == PaddingMode::prePadded ? 0 : nFFT_ / 2;
    const std::int64_t padded = length + 2 * leftPad;

    std::vector<float> x(std::size_t(padded), 0.0f);
    padSignal(audio, lastAudioSample, std::size_t(leftPad), preemph_ != 0.0f, x);
    FlatResult result;
    result.mel.assign(std::size_t(total) * std::size_t(nMels_), 0.0f);
    for (std::int64_t t = 0; t < count; ++t) {
        frameEnergies(x, t * hopLength_);
        float* row = result.mel.data() + std::size_t(t) * std::size_t(nMels_);
        for (int j = 0; j < nMels_; ++j) row[j] = logValue(melScratch_[std::size_t(j)]);
    }
    result.melLength = int(count);
    result.numFrames = int(total);
    return result;
}

AudioMelSpectrogram::Result AudioMelSpectrogram::compute(std::span<const float> audio) {
    const std::int64_t length = std::int64_t(audio.size());
    const std::int64_t frames = (length - winLength_) / hopLength_ + 1;
    if (frames <= 0) return {{}, 0};
    Result result;
    result.mel.assign(1, std::vector<std::vector<float>>(std::size_t(nMels_), std::vector<float>(std::size_t(frames))));
    for (std::int64_t t = 0; t < frames; ++t) {
        std::vector<float> frame(std::size_t(std::max(nFFT_, 0)), 0.0f);
        for (std::int64_t j = 0; j < winLength_; ++j) {
            const std::int64_t index = t * hopLength_ + j;
            if (index >= length || std::size_t(j) >= frame.size()) break;
            frame[std::size_t(j)] = audio[std::size_t(index)] * hannWindow_[std::size_t(j)];
        }
        const auto power = computePowerSpectrum(frame);
        const auto mel = applyMelFilterbank(power);
        for (int j = 0; j < nMels_; ++j) result.mel[0][std::size_t(j)][std::size_t(t)] = logValue(mel[std::size_t(j)]);
    }
    result.melLength = int(frames);
    return result;
}

}  // namespace sonarith
