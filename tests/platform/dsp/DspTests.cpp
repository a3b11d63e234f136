#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "platform/dsp/FFT.hpp"
#include "platform/dsp/Vector.hpp"

using namespace platform::dsp;

TEST(FFTTests, MatchesADirectTransform) {
    for (std::size_t n : {std::size_t(8), std::size_t(400), std::size_t(512)}) {
        SCOPED_TRACE(n);
        std::vector<float> x(n), zeros(n, 0.0f);
        for (std::size_t i = 0; i < n; ++i) x[i] = float(std::sin(0.37 * double(i)) + 0.25 * std::cos(1.9 * double(i)));
        std::vector<float> re(n / 2 + 1), im(n / 2 + 1), cre(n), cim(n);
        RealFFT real(n);
        real.forward(x.data(), re.data(), im.data());
        ComplexDFT complex(n);
        complex.forward(x.data(), zeros.data(), cre.data(), cim.data());
        for (std::size_t k = 0; k <= n / 2; ++k) {
            double sr = 0, si = 0;
            for (std::size_t t = 0; t < n; ++t) {
                const double angle = -2.0 * std::numbers::pi * double(k * t % n) / double(n);
                sr += x[t] * std::cos(angle);
                si += x[t] * std::sin(angle);
            }
            EXPECT_NEAR(re[k], sr, 1e-3) << k;
            EXPECT_NEAR(im[k], si, 1e-3) << k;
            EXPECT_NEAR(cre[k], sr, 1e-3) << k;
            EXPECT_NEAR(cim[k], si, 1e-3) << k;
        }
    }
}

TEST(VectorTests, MaxWithIndexTakesTheLowestIndexOnTies) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> values;
        float max;
        std::size_t index;
    };
    const std::vector<Case> cases = {
        {{1, 3, 3, 2}, 3, 1},
        {{-5, -5}, -5, 0},
        {{nan, 2, 7, nan, 7}, 7, 2},
        {{}, -std::numeric_limits<float>::infinity(), 0},
    };
    for (const auto& c : cases) {
        const auto [max, index] = maxWithIndex(c.values.data(), c.values.size());
        EXPECT_EQ(max, c.max);
        EXPECT_EQ(index, c.index);
    }
    const float strided[] = {1, 100, 9, 100, 9, 100};  // every second value: 1, 9, 9
    EXPECT_EQ(maxWithIndex(strided, 3, 2), std::make_pair(9.0f, std::size_t(1)));
}

TEST(VectorTests, MaxMagnitudeIgnoresSignAndNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::pair<std::vector<float>, float>> cases = {
        {{0.25f, -0.5f, 0.4f}, 0.5f}, {{nan, -2, 1}, 2}, {{}, 0}, {{-0.0f}, 0}};
    for (const auto& [values, expected] : cases) EXPECT_EQ(maxMagnitude(values.data(), values.size()), expected);
}

TEST(VectorTests, ArithmeticRoutines) {
    const std::vector<float> a = {1, -2, 3}, b = {4, 5, -6};
    std::vector<float> out(3);
    scaledAdd(a.data(), 0.5f, b.data(), out.data(), 3);
    EXPECT_EQ(out, (std::vector<float>{4.5f, 4.0f, -4.5f}));
    EXPECT_FLOAT_EQ(rms(a.data(), 3), std::sqrt(14.0f / 3));
    EXPECT_EQ(rms(a.data(), 0), 0.0f);
    EXPECT_FLOAT_EQ(dot(a.data(), b.data(), 3), -24.0f);

    const std::vector<float> source = {1, 0, 2, 0, 3, 0};
    std::vector<float> spread(9, -1);
    stridedCopy(source.data(), 2, spread.data(), 3, 3);
    EXPECT_EQ(spread, (std::vector<float>{1, -1, -1, 2, -1, -1, 3, -1, -1}));
}

TEST(VectorTests, HalfFloatConversion) {
    struct Case {
        float value;
        std::uint16_t half;
    };
    const std::vector<Case> cases = {
        {1.0f, 0x3c00},       {-2.0f, 0xc000},         {65504.0f, 0x7bff},   {65519.0f, 0x7bff},
        {65520.0f, 0x7c00},   {1e10f, 0x7c00},         {-0.0f, 0x8000},      {5.9604645e-8f, 0x0001},
        {2.9802322e-8f, 0x0000} /* half of the smallest: ties to even */,     {8.940697e-8f, 0x0002},
        {1.0f + 0.00048828125f, 0x3c00} /* 1 + 2^-11: tie to even */,         {1.0f + 3 * 0.00048828125f, 0x3c02},
        {6.1035156e-5f, 0x0400},
    };
    for (const auto& c : cases) EXPECT_EQ(floatToHalf(c.value), c.half) << c.value;
    EXPECT_EQ(floatToHalf(std::numeric_limits<float>::infinity()), 0x7c00);
    EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(std::numeric_limits<float>::quiet_NaN()))));
    // Every finite half survives the round trip through float.
    for (std::uint32_t h = 0; h < 0x10000; ++h) {
        if ((h & 0x7c00) == 0x7c00) continue;
        ASSERT_EQ(floatToHalf(halfToFloat(std::uint16_t(h))), h) << h;
    }
    std::vector<std::uint16_t> halves(2);
    std::vector<float> floats = {0.5f, -65504.0f}, back(2);
    fp32ToFp16(floats.data(), halves.data(), 2);
    fp16ToFp32(halves.data(), back.data(), 2);
    EXPECT_EQ(back, floats);
}

TEST(VectorTests, MatrixProductsMatchDirectSums) {
    const std::size_t m = 3, n = 4, p = 5;
    std::vector<float> a(m * p), b(p * n), c(m * n);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = float(i % 7) - 3;
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = float(i % 5) * 0.5f;
    matrixMultiply(a.data(), b.data(), c.data(), m, n, p);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            float s = 0;
            for (std::size_t k = 0; k < p; ++k) s += a[i * p + k] * b[k * n + j];
            EXPECT_FLOAT_EQ(c[i * n + j], s);
        }
    // y = A^T x with A m x p.
    std::vector<float> x = {1, 2, 3}, y(p, 1.0f);
    gemv(Transpose::yes, m, p, 1.0f, a.data(), p, x.data(), 1.0f, y.data());
    for (std::size_t k = 0; k < p; ++k) {
        float s = 1;
        for (std::size_t i = 0; i < m; ++i) s += a[i * p + k] * x[i];
        EXPECT_FLOAT_EQ(y[k], s);
    }
}
