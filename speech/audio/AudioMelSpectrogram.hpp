#pragma once
// Log-mel features of 16 kHz mono float samples in the layouts the speech
// models take: preemphasis, optional centre padding, a Hann window inside an
// FFT frame, the power spectrum of an unnormalised DFT, a Slaney-style mel
// filter bank and a floored natural logarithm. All arithmetic is 32-bit float.
//
// One instance serves one stream; it is not safe for concurrent use (the
// flat forms write its scratch arrays).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace platform::dsp {
class RealFFT;
class ComplexDFT;
}

namespace sonarith {

class AudioMelSpectrogram {
public:
    enum class LogFloorMode { additive, clamped };
    enum class PaddingMode { center, prePadded };

    static constexpr float defaultPreemph = 0.97f;

    struct FlatResult {
        std::vector<float> mel;
        int melLength = 0;  // frames with values
        int numFrames = 0;  // frames in the layout (a multiple of padTo)
    };
    struct Result {
        std::vector<std::vector<std::vector<float>>> mel;  // [1][nMels][melLength]
        int melLength = 0;
    };

    // The front end's settings; the defaults are those of the 16 kHz
    // Parakeet-family models (25 ms windows every 10 ms, 128 bands).
    struct Parameters {
        int sampleRate = 16000;
        int nMels = 128;
        // Samples per FFT frame, between frames, and under the window.
        int nFFT = 512;
        int hopLength = 160;
        int winLength = 400;
        // 0 turns preemphasis off.
        float preemph = defaultPreemph;
        // The flat layouts round their frame count up to a multiple of this (at least 1).
        int padTo = 1;
        float logFloor = 5.9604645e-8f;
        LogFloorMode logFloorMode = LogFloorMode::additive;
        // A periodic rather than a symmetric Hann window.
        bool windowPeriodic = false;
    };

    AudioMelSpectrogram();
    explicit AudioMelSpectrogram(const Parameters& parameters);
    ~AudioMelSpectrogram();
    AudioMelSpectrogram(const AudioMelSpectrogram&) = delete;
    AudioMelSpectrogram& operator=(const AudioMelSpectrogram&) = delete;

    // Band-major (nMels x numFrames), always centre-padded.
    [[nodiscard]] FlatResult computeFlat(std::span<const float> audio, float lastAudioSample = 0);
    // Frame-major (numFrames x nMels).
    [[nodiscard]] FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample,
                                                   PaddingMode paddingMode,
                                                   std::optional<int> expectedFrameCount = std::nullopt);
    [[nodiscard]] FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample = 0) {
        return computeFlatTransposed(audio, lastAudioSample, PaddingMode::center, std::nullopt);
    }
    // No preemphasis, no padding, the window at the start of the FFT frame.
    [[nodiscard]] Result compute(std::span<const float> audio);

    [[nodiscard]] int sampleRate() const { return sampleRate_; }
    [[nodiscard]] int nFFT() const { return nFFT_; }
    [[nodiscard]] int hopLength() const { return hopLength_; }
    [[nodiscard]] int winLength() const { return winLength_; }
    [[nodiscard]] int nMels() const { return nMels_; }
    [[nodiscard]] int padTo() const { return padTo_; }
    [[nodiscard]] float fMin() const { return fMin_; }
    [[nodiscard]] float fMax() const { return fMax_; }
    [[nodiscard]] float preemph() const { return preemph_; }
    [[nodiscard]] float logFloor() const { return logFloor_; }
    [[nodiscard]] LogFloorMode logFloorMode() const { return logFloorMode_; }
    [[nodiscard]] float padValue() const { return padValue_; }
    [[nodiscard]] bool windowPeriodic() const { return windowPeriodic_; }
    [[nodiscard]] const std::vector<std::vector<float>>& getFilterbank() const { return melFilterbank_; }
    [[nodiscard]] const std::vector<float>& getHannWindow() const { return hannWindow_; }

    [[nodiscard]] static std::vector<float> createHannWindow(int length, bool periodic);
    [[nodiscard]] static std::vector<std::vector<float>> createMelFilterbank(int nFFT, int nMels, int sampleRate,
                                                                             float fMin, float fMax);

private:
    [[nodiscard]] bool hasFFTSetup() const;
    void forwardTransform(const float* input, float* realOut, float* imagOut);
    void computePowerSpectrumInPlace();
    [[nodiscard]] std::vector<float> computePowerSpectrum(std::span<const float> frame);
    [[nodiscard]] std::vector<float> applyMelFilterbank(std::span<const float> powerSpec) const;
    [[nodiscard]] float logValue(float energy) const;
    // Fills `x` with the (optionally preemphasised) audio after `leftPad` zeros.
    void padSignal(std::span<const float> audio, float lastAudioSample, std::size_t leftPad, bool preemphasise,
                   std::vector<float>& x) const;
    // Windows the frame starting at `start` of `x` into `frame_` and computes its band energies into `melScratch_`.
    void frameEnergies(const std::vector<float>& x, std::int64_t start);

    int sampleRate_;
    int nFFT_;
    int hopLength_;
    int winLength_;
    float fMin_;
    float fMax_;
    float preemph_;
    float logFloor_;
    LogFloorMode logFloorMode_;
    float padValue_;
    int nMels_;
    int padTo_;
    bool windowPeriodic_;
    std::vector<float> hannWindow_;
    std::vector<std::vector<float>> melFilterbank_;
    std::vector<float> melFilterbankFlat_;
    std::unique_ptr<platform::dsp::RealFFT> realFFT_;
    std::unique_ptr<platform::dsp::ComplexDFT> complexDFT_;
    std::vector<float> realIn_, imagIn_, realOut_, imagOut_;
    std::vector<float> powerSpec_, imagSq_;
    std::vector<float> frame_;
    std::vector<float> melScratch_;
};

}  // namespace sonarith
