#include "speech/cohere/CohereMelSpectrogram.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace sonarith {
namespace {

// The Cohere engine's front-end configuration.
CohereMelSpectrogram::Config cohereEngineMelConfig() {
    return {.sampleRate = 16000,
            .winLength = 400,
            .hopLength = 160,
            .nMels = 128,
            .fMin = 0.0f,
            .fMax = 8000.0f,
            .preemph = 0.97f,
            .magPower = 2.0f,
            .logZeroGuard = 5.960464477539063e-08f,
            .cmvnEpsilon = 1e-5f};
}

std::vector<float> cohereRandomAudio(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
    std::vector<float> samples(count);
    for (auto& sample : samples) sample = distribution(generator);
    return samples;
}

// The Slaney scale as the filter bank is defined, evaluated here on its own.
float testHzToMel(float hz) { return hz < 1000.0f ? hz / 66.666664f : 15.0f + std::log(hz / 1000.0f) / 0.068751775f; }
float testMelToHz(float mel) {
    return mel >= 15.0f ? 1000.0f * std::exp((mel - 15.0f) * 0.068751775f) : 66.666664f * mel;
}
std::vector<float> testBandEdgesHz(int nMels, float fMin, float fMax) {
    const float low = testHzToMel(fMin), high = testHzToMel(fMax);
    std::vector<float> edges(std::size_t(nMels) + 2);
    for (std::size_t i = 0; i < edges.size(); ++i) edges[i] = testMelToHz(low + float(i) * (high - low) / float(nMels + 1));
    return edges;
}

TEST(CohereMelSpectrogram, FftSizeIsTheNextPowerOfTwo) {
    const std::pair<int, int> cases[] = {{400, 512}, {512, 512}, {513, 1024}, {2, 2}};
    for (const auto& [winLength, nFFT] : cases) {
        auto config = cohereEngineMelConfig();
        config.winLength = winLength;
        const CohereMelSpectrogram melSpectrogram(config);
        EXPECT_EQ(melSpectrogram.nFFT(), nFFT) << winLength;
        EXPECT_EQ(melSpectrogram.paddedWindow().size(), std::size_t(nFFT));
        EXPECT_EQ(melSpectrogram.config(), config);
    }
}

TEST(CohereMelSpectrogram, SymmetricHannWindowSitsInTheMiddleOfTheFftFrame) {
    const CohereMelSpectrogram melSpectrogram(cohereEngineMelConfig());
    const auto& window = melSpectrogram.paddedWindow();
    ASSERT_EQ(window.size(), 512u);
    for (std::size_t i = 0; i < window.size(); ++i) {
        if (i <= 56 || i >= 455) {
            EXPECT_EQ(window[i], 0.0f) << i;
        } else {
            EXPECT_GT(window[i], 0.0f) << i;
            EXPECT_NEAR(window[i], window[56 + 455 - i], 1e-6f) << i;
        }
    }
    EXPECT_NEAR(window[56 + 200], 1.0f, 1e-4f);
}

TEST(CohereMelSpectrogram, SlaneyFilterBankStaysInsideEachBand) {
    const CohereMelSpectrogram melSpectrogram(cohereEngineMelConfig());
    const auto& filter = melSpectrogram.melFilter();
    ASSERT_EQ(filter.size(), 128u);
    const auto edges = testBandEdgesHz(128, 0.0f, 8000.0f);
    for (std::size_t band = 0; band < filter.size(); ++band) {
        ASSERT_EQ(filter[band].size(), 257u);
        for (std::size_t k = 0; k < 257; ++k) {
            const float hz = 16000.0f * float(k) / 512.0f;
            EXPECT_GE(filter[band][k], 0.0f) << band << " " << k;
            if (hz < edges[band] || hz > edges[band + 2]) {
                EXPECT_EQ(filter[band][k], 0.0f) << band << " " << k;
            }
        }
    }
    // The first band, weight by weight: triangle over its edges, area-normalised.
    const float lower = edges[0], centre = edges[1], upper = edges[2];
    for (std::size_t k = 0; k < 257; ++k) {
        const float hz = 16000.0f * float(k) / 512.0f;
        float expected = 0.0f;
        if (hz >= lower && hz <= upper) {
            expected = (hz <= centre ? (hz - lower) / (centre - lower) : (upper - hz) / (upper - centre)) *
                       (2.0f / (upper - lower));
        }
        EXPECT_FLOAT_EQ(filter[0][k], expected) << k;
    }
    EXPECT_GT(filter[0][1], 0.0f);
}

TEST(CohereMelSpectrogram, FramesValidFramesAndZeroPadding) {
    struct Case {
        std::size_t samples;
        std::size_t frames;
        int validFrames;
        int featureLength;
    };
    const Case cases[] = {{16000, 101, 100, 100}, {560000, 3501, 3500, 3500}, {159, 1, 0, 0},
                          {170, 2, 1, 1},         {320, 3, 2, 2},             {0, 1, 0, 0}};
    const CohereMelSpectrogram melSpectrogram(cohereEngineMelConfig());
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.samples);
        const auto output = melSpectrogram.compute(cohereRandomAudio(testCase.samples, 7));
        EXPECT_EQ(output.validFrames, testCase.validFrames);
        EXPECT_EQ(melSpectrogram.validFrameCount(int(testCase.samples)), testCase.validFrames);
        ASSERT_EQ(output.mel.size(), 128u);
        for (const auto& row : output.mel) {
            ASSERT_EQ(row.size(), testCase.frames);
            for (std::size_t t = std::size_t(testCase.validFrames); t < row.size(); ++t) ASSERT_EQ(row[t], 0.0f);
        }
        const auto fitted = CohereMelSpectrogram::padOrTruncate(output.mel, output.validFrames, 3500);
        EXPECT_EQ(fitted.featureLength, testCase.featureLength);
        for (std::size_t band = 0; band < fitted.mel.size(); ++band) {
            ASSERT_EQ(fitted.mel[band].size(), 3500u);
            const std::size_t kept = std::min<std::size_t>(3500, testCase.frames);
            for (std::size_t t = 0; t < 3500; ++t) {
                ASSERT_EQ(fitted.mel[band][t], t < kept ? output.mel[band][t] : 0.0f);
            }
        }
    }
    EXPECT_EQ(melSpectrogram.validFrameCount(-5), 0);
    EXPECT_EQ(CohereMelSpectrogram::padOrTruncate({}, 10, 3500), CohereMelSpectrogram::Fitted{});
}

TEST(CohereMelSpectrogram, OneValidFrameKeepsTheRawLogarithm) {
    const CohereMelSpectrogram melSpectrogram(cohereEngineMelConfig());
    const auto output = melSpectrogram.compute(std::vector<float>(170, 0.0f));
    ASSERT_EQ(output.validFrames, 1);
    for (const auto& row : output.mel) {
        EXPECT_NEAR(row[0], -16.635532f, 1e-5f);
        EXPECT_EQ(row[1], 0.0f);
    }
}

TEST(CohereMelSpectrogram, TwoValidFramesAreNormalisedPerBand) {
    const CohereMelSpectrogram melSpectrogram(cohereEngineMelConfig());
    // Two different frames: each band becomes about -1/sqrt(2), +1/sqrt(2)
    // (sample deviation over two values), in some order.
    const auto output = melSpectrogram.compute(cohereRandomAudio(320, 11));
    ASSERT_EQ(output.validFrames, 2);
    for (const auto& row : output.mel) {
        EXPECT_NEAR(std::fabs(row[0]), float(M_SQRT1_2), 1e-3f);
        EXPECT_NEAR(row[0], -row[1], 1e-5f);
        EXPECT_EQ(row[2], 0.0f);
    }
    // Two equal frames: 0 divided by the epsilon.
    const auto silent = melSpectrogram.compute(std::vector<float>(320, 0.0f));
    for (const auto& row : silent.mel) EXPECT_EQ(row, (std::vector<float>{0.0f, 0.0f, 0.0f}));
}

// The mel energies of the first frame from a double-precision DFT of the
// (optionally pre-emphasised) samples, against the front end's float path.
TEST(CohereMelSpectrogram, FirstFrameMatchesADirectDft) {
    const auto audio = cohereRandomAudio(200, 3);
    for (const float preemph : {0.0f, 0.97f}) {
        SCOPED_TRACE(preemph);
        auto config = cohereEngineMelConfig();
        config.preemph = preemph;
        const CohereMelSpectrogram melSpectrogram(config);
        const auto output = melSpectrogram.compute(audio);
        ASSERT_EQ(output.validFrames, 1);

        std::vector<float> emphasised(audio);
        for (std::size_t i = audio.size() - 1; preemph != 0.0f && i > 0; --i) emphasised[i] = audio[i] - preemph * audio[i - 1];
        // Frame 0 covers the 256 zeros of the centring and the first 256 samples.
        const auto& window = melSpectrogram.paddedWindow();
        std::vector<double> frame(512, 0.0);
        for (std::size_t i = 0; i < emphasised.size(); ++i) frame[256 + i] = double(emphasised[i]) * double(window[256 + i]);
        std::vector<double> power(257);
        for (std::size_t k = 0; k < power.size(); ++k) {
            std::complex<double> sum = 0.0;
            for (std::size_t n = 0; n < 512; ++n) sum += frame[n] * std::polar(1.0, -2.0 * M_PI * double(k * n) / 512.0);
            power[k] = std::norm(sum);
        }
        const auto& filter = melSpectrogram.melFilter();
        for (std::size_t band = 0; band < filter.size(); ++band) {
            double expected = 0.0;
            for (std::size_t k = 0; k < power.size(); ++k) expected += double(filter[band][k]) * power[k];
            const double actual = std::exp(double(output.mel[band][0])) - double(config.logZeroGuard);
            EXPECT_LT(std::fabs(actual - expected) / expected, 1e-4) << band;
        }
    }
}

TEST(CohereMelSpectrogramDeathTest, RejectsAZeroHopAndAOnePointWindow) {
    auto config = cohereEngineMelConfig();
    config.hopLength = 0;
    EXPECT_DEATH(CohereMelSpectrogram{config}, "hopLength");
    config = cohereEngineMelConfig();
    config.winLength = 1;
    EXPECT_DEATH(CohereMelSpectrogram{config}, "winLength");
}

}  // namespace
}  // namespace sonarith
