#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "speech/audio/AudioMelSpectrogram.hpp"

using sonarith::AudioMelSpectrogram;
using Mode = AudioMelSpectrogram::PaddingMode;

namespace {

const float logFloorValue = std::log(5.9604645e-8f);  // ln(2^-24)

std::vector<float> tone(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = float(0.3 * std::sin(2 * std::numbers::pi * 440 * double(i) / 16000) +
                     0.1 * std::sin(2 * std::numbers::pi * 3100 * double(i) / 16000));
    return v;
}

// Log-mel of frame t straight from the formulas: preemphasis, padding, the
// window at offset (nFFT - winLength) / 2 of the frame, a direct DFT, the bank, ln(x + floor).
std::vector<double> referenceFrame(const AudioMelSpectrogram& mel, const std::vector<float>& audio, float last,
                                   float preemph, std::size_t leftPad, std::size_t t) {
    const std::size_t nFFT = std::size_t(mel.nFFT()), win = std::size_t(mel.winLength());
    std::vector<double> x(audio.size() + 2 * leftPad, 0.0);
    for (std::size_t k = 0; k < audio.size(); ++k)
        x[leftPad + k] = double(audio[k]) - double(preemph) * (k == 0 ? double(last) : double(audio[k - 1]));
    const std::size_t offset = (nFFT - win) / 2;
    std::vector<double> frame(nFFT, 0.0);
    const auto& window = mel.getHannWindow();
    for (std::size_t j = 0; j < win; ++j) {
        const std::size_t s = t * std::size_t(mel.hopLength()) + offset + j;
        if (s < x.size()) frame[offset + j] = x[s] * window[j];
    }
    std::vector<double> power(nFFT / 2 + 1);
    for (std::size_t k = 0; k < power.size(); ++k) {
        double re = 0, im = 0;
        for (std::size_t n = 0; n < nFFT; ++n) {
            const double a = -2 * std::numbers::pi * double(k * n % nFFT) / double(nFFT);
            re += frame[n] * std::cos(a);
            im += frame[n] * std::sin(a);
        }
        power[k] = re * re + im * im;
    }
    std::vector<double> out;
    for (const auto& band : mel.getFilterbank()) {
        double s = 0;
        for (std::size_t k = 0; k < power.size(); ++k) s += band[k] * power[k];
        out.push_back(std::log(s + 5.9604645e-8));
    }
    return out;
}

// The points h_0 ... h_{nMels+1} of the filter bank, in 32-bit float.
std::vector<float> melPoints(int nMels, float fMax) {
    auto toMel = [](float f) { return f < 1000.0f ? f / 66.666664f : std::log(f / 1000.0f) / 0.068751775f + 15.000001f; };
    auto toHz = [](float m) { return m < 15.000001f ? 66.666664f * m : 1000.0f * std::exp((m - 15.000001f) * 0.068751775f); };
    const float top = toMel(fMax);
    std::vector<float> h;
    for (int i = 0; i < nMels + 2; ++i) h.push_back(toHz(0.0f + ((top - 0.0f) * float(i)) / float(nMels + 1)));
    return h;
}

}  // namespace

TEST(AudioMelSpectrogramTests, FrameCountsPaddingAndLayouts) {
    const auto audio = tone(16000);
    AudioMelSpectrogram mel;
    EXPECT_EQ(mel.fMax(), 8000.0f);
    const auto flat = mel.computeFlat(audio);
    EXPECT_EQ(flat.melLength, 101);
    EXPECT_EQ(flat.numFrames, 101);
    const auto centred = mel.computeFlatTransposed(audio);
    EXPECT_EQ(centred.melLength, 101);
    const auto prePadded = mel.computeFlatTransposed(audio, 0, Mode::prePadded);
    EXPECT_EQ(prePadded.melLength, 97);
    EXPECT_EQ(prePadded.numFrames, 97);
    // The two centred layouts hold the same values.
    for (std::size_t t = 0; t < 101; t += 10)
        for (std::size_t j = 0; j < 128; j += 9) EXPECT_EQ(flat.mel[j * 101 + t], centred.mel[t * 128 + j]);

    AudioMelSpectrogram padded({.padTo = 8});
    const auto band = padded.computeFlat(audio);
    const auto frame = padded.computeFlatTransposed(audio);
    for (const auto* r : {&band, &frame}) {
        EXPECT_EQ(r->melLength, 101);
        EXPECT_EQ(r->numFrames, 104);
        ASSERT_EQ(r->mel.size(), 104u * 128u);
    }
    for (std::size_t j = 0; j < 128; ++j) {
        for (std::size_t t = 101; t < 104; ++t) {
            EXPECT_EQ(band.mel[j * 104 + t], 0.0f);
            EXPECT_EQ(frame.mel[t * 128 + j], 0.0f);
        }
        EXPECT_NE(band.mel[j * 104 + 100], 0.0f);
    }
    // More frames expected than computed: the extra ones are floored silence, not padding.
    const auto longer = mel.computeFlatTransposed(audio, 0, Mode::center, 105);
    EXPECT_EQ(longer.melLength, 105);
    for (std::size_t j = 0; j < 128; ++j) EXPECT_EQ(longer.mel[104 * 128 + j], logFloorValue);

    for (const auto& empty : {mel.computeFlat({}), mel.computeFlatTransposed({})}) {
        EXPECT_EQ(empty.mel, std::vector<float>(128, 0.0f));
        EXPECT_EQ(empty.melLength, 0);
        EXPECT_EQ(empty.numFrames, 1);
    }
}

TEST(AudioMelSpectrogramTests, ValuesFollowTheFormulas) {
    const auto audio = tone(4000);
    struct Case {
        Mode mode;
        float preemph;
        float last;
    };
    for (const Case c : {Case{Mode::center, 0.97f, 0.5f}, Case{Mode::prePadded, 0.97f, -0.25f}, Case{Mode::center, 0.0f, 0.9f}}) {
        AudioMelSpectrogram mel({.preemph = c.preemph});
        const auto result = mel.computeFlatTransposed(audio, c.last, c.mode);
        const std::size_t leftPad = c.mode == Mode::center ? 256 : 0;
        for (std::size_t t : {std::size_t(0), std::size_t(1), std::size_t(result.melLength - 1)}) {
            const auto expected = referenceFrame(mel, audio, c.last, c.preemph, leftPad, t);
            for (std::size_t j = 0; j < 128; ++j) {
                ASSERT_NEAR(result.mel[t * 128 + j], expected[j], 2e-3 + 1e-4 * std::fabs(expected[j]))
                    << "frame " << t << " band " << j;
            }
        }
    }
}

TEST(AudioMelSpectrogramTests, SilenceGivesTheFloorInBothModes) {
    const std::vector<float> silence(3200, 0.0f);
    EXPECT_NEAR(logFloorValue, -16.635532f, 1e-5f);
    AudioMelSpectrogram additive;
    AudioMelSpectrogram clamped({.logFloorMode = AudioMelSpectrogram::LogFloorMode::clamped});
    for (auto* mel : {&additive, &clamped}) {
        const auto r = mel->computeFlat(silence);
        for (float v : r.mel) ASSERT_EQ(v, logFloorValue);
    }
}

TEST(AudioMelSpectrogramTests, WindowsAndFilterBank) {
    const auto periodic = AudioMelSpectrogram::createHannWindow(4, true);
    const auto symmetric = AudioMelSpectrogram::createHannWindow(5, false);
    const std::vector<float> p = {0, 0.5f, 1, 0.5f}, s = {0, 0.5f, 1, 0.5f, 0};
    ASSERT_EQ(periodic.size(), 4u);
    ASSERT_EQ(symmetric.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(periodic[i], p[i], 1e-6);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(symmetric[i], s[i], 1e-6);
    EXPECT_TRUE(AudioMelSpectrogram::createHannWindow(0, false).empty());

    AudioMelSpectrogram mel;
    const auto& bank = mel.getFilterbank();
    ASSERT_EQ(bank.size(), 128u);
    const auto h = melPoints(128, 8000.0f);
    EXPECT_NEAR(h[1], 23.3828f, 1e-3f);
    EXPECT_NEAR(h[2], 46.7655f, 1e-3f);
    for (std::size_t i = 0; i < 128; ++i) {
        ASSERT_EQ(bank[i].size(), 257u);
        const float peak = 2.0f / (h[i + 2] - h[i]);
        for (std::size_t k = 0; k < 257; ++k) {
            const float hz = 31.25f * float(k);
            EXPECT_LE(bank[i][k], peak * (1 + 1e-6f));
            if (hz < h[i] || hz > h[i + 2]) {
                EXPECT_EQ(bank[i][k], 0.0f) << i << " " << k;
            }
        }
    }
    int nonZero = 0;
    for (float w : bank[0]) nonZero += w != 0.0f;
    EXPECT_EQ(nonZero, 1);
    EXPECT_NEAR(bank[0][1], 0.028378f, 1e-6f);
    EXPECT_GT(bank[127][256], 0.0f);
    EXPECT_NEAR(bank[127][256], 5.4e-8f, 2e-8f);
}

TEST(AudioMelSpectrogramTests, SimpleFormFramesFromTheStart) {
    AudioMelSpectrogram mel;
    const auto audio = tone(16000);
    const auto r = mel.compute(audio);
    EXPECT_EQ(r.melLength, 98);  // (16000 - 400) / 160 + 1
    ASSERT_EQ(r.mel.size(), 1u);
    ASSERT_EQ(r.mel[0].size(), 128u);
    EXPECT_EQ(r.mel[0][5].size(), 98u);
    // Frame 0 of the simple form windows samples 0 ... 399 at the start of the FFT frame,
    // which is where the pre-padded form without preemphasis puts samples 56 ... 455.
    AudioMelSpectrogram plain({.preemph = 0.0f});
    std::vector<float> shifted(56, 0.0f);
    shifted.insert(shifted.end(), audio.begin(), audio.end());
    const auto same = plain.computeFlatTransposed(shifted, 0, Mode::prePadded);
    for (std::size_t j = 0; j < 128; ++j) EXPECT_NEAR(r.mel[0][j][0], same.mel[j], 1e-3);
    EXPECT_EQ(mel.compute(std::vector<float>(300, 0.1f)).melLength, 1);
    EXPECT_EQ(mel.compute({}).melLength, 0);
}
