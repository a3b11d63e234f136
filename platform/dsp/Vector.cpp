#include "platform/dsp/Vector.hpp"

#include "platform/dsp/OpenBLAS.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace platform::dsp {

std::pair<float, std::size_t> maxWithIndex(const float* x, std::size_t n, std::size_t stride) {
    float best = -std::numeric_limits<float>::infinity();
    std::size_t index = 0;
    bool found = false;
    for (std::size_t i = 0; i < n; ++i) {
        const float v = x[i * stride];
        if (std::isnan(v)) continue;
        if (!found || v > best) {
            best = v;
            index = i;
            found = true;
        }
    }
    return {best, index};
}

float maxMagnitude(const float* x, std::size_t n) {
    float best = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float v = std::fabs(x[i]);
        if (v > best) best = v;  // false for NaN
    }
    return best;
}

double dot(const double* a, const double* b, std::size_t n) {
    double s = 0;
    for (std::size_t i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

void scale(const double* a, double scale, double* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = a[i] * scale;
}

float rms(const float* x, std::size_t n) {
    if (n == 0) return 0.0f;
    double s = 0;
    for (std::size_t i = 0; i < n; ++i) s += double(x[i]) * x[i];
    return float(std::sqrt(s / double(n)));
}

void scaledAdd(const float* a, float scale, const float* b, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = a[i] * scale + b[i];
}

void multiply(const float* a, const float* b, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = a[i] * b[i];
}

void add(const float* a, const float* b, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = a[i] + b[i];
}

void square(const float* a, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = a[i] * a[i];
}

void scale(const float* a, float factor, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = a[i] * factor;
}

float sum(const float* a, std::size_t n) {
    float s = 0;
    for (std::size_t i = 0; i < n; ++i) s += a[i];
    return s;
}

float dot(const float* a, const float* b, std::size_t n) {
    if (n == 0) return 0.0f;
    return openBLAS().sdot(blasint(n), a, 1, b, 1);
}

void clear(float* a, std::size_t n) {
    if (n) std::memset(a, 0, n * sizeof(float));
}

void stridedCopy(const float* x, std::size_t incX, float* y, std::size_t incY, std::size_t n) {
    if (n == 0) return;
    openBLAS().scopy(blasint(n), x, blasint(incX), y, blasint(incY));
}

float halfToFloat(std::uint16_t h) {
    const std::uint32_t sign = std::uint32_t(h & 0x8000u) << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1fu;
    const std::uint32_t mantissa = h & 0x3ffu;
    if (exponent == 0) {
        const float magnitude = float(mantissa) * 5.9604644775390625e-8f;  // 2^-24
        return sign ? -magnitude : magnitude;
    }
    if (exponent == 31) return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13));
    return std::bit_cast<float>(sign | ((exponent + 112u) << 23) | (mantissa << 13));
}

std::uint16_t floatToHalf(float f) {
    const std::uint32_t x = std::bit_cast<std::uint32_t>(f);
    const std::uint16_t sign = std::uint16_t((x >> 16) & 0x8000u);
    const std::uint32_t magnitude = x & 0x7fffffffu;
    if (magnitude >= 0x7f800000u) return std::uint16_t(sign | (magnitude > 0x7f800000u ? 0x7e00u : 0x7c00u));
    if (magnitude >= 0x477ff000u) return std::uint16_t(sign | 0x7c00u);  // 65520 and above round to infinity
    if (magnitude < 0x38800000u) {
        // Below the smallest normal half: a multiple of 2^-24, rounded to nearest even.
        const float scaled = std::bit_cast<float>(magnitude) * 16777216.0f;
        return std::uint16_t(sign | std::uint16_t(std::nearbyint(scaled)));
    }
    const std::uint32_t mantissa = magnitude & 0x7fffffu;
    std::uint32_t h = (((magnitude >> 23) - 112u) << 10) | (mantissa >> 13);
    const std::uint32_t rest = mantissa & 0x1fffu;
    if (rest > 0x1000u || (rest == 0x1000u && (h & 1u))) ++h;
    return std::uint16_t(sign | h);
}

void fp16ToFp32(const std::uint16_t* in, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = halfToFloat(in[i]);
}

void fp32ToFp16(const float* in, std::uint16_t* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = floatToHalf(in[i]);
}

void matrixMultiply(const float* a, const float* b, float* c, std::size_t m, std::size_t n, std::size_t p) {
    if (m == 0 || n == 0) return;
    if (p == 0) {
        clear(c, m * n);
        return;
    }
    gemm(Transpose::no, Transpose::no, m, n, p, 1.0f, a, p, b, n, 0.0f, c, n);
}

void gemm(Transpose transA, Transpose transB, std::size_t m, std::size_t n, std::size_t k, float alpha,
          const float* a, std::size_t lda, const float* b, std::size_t ldb, float beta, float* c, std::size_t ldc) {
    if (m == 0 || n == 0) return;
    openBLAS().sgemm(CblasRowMajor, transA == Transpose::yes ? CblasTrans : CblasNoTrans,
                transB == Transpose::yes ? CblasTrans : CblasNoTrans, blasint(m), blasint(n), blasint(k), alpha, a,
                blasint(lda), b, blasint(ldb), beta, c, blasint(ldc));
}

void gemv(Transpose transA, std::size_t m, std::size_t n, float alpha, const float* a, std::size_t lda,
          const float* x, float beta, float* y) {
    if (m == 0 || n == 0) return;
    openBLAS().sgemv(CblasRowMajor, transA == Transpose::yes ? CblasTrans : CblasNoTrans, blasint(m), blasint(n), alpha, a,
                blasint(lda), x, 1, beta, y, 1);
}
void gemm(Transpose transA, Transpose transB, std::size_t m, std::size_t n, std::size_t k, double alpha,
          const double* a, std::size_t lda, const double* b, std::size_t ldb, double beta, double* c, std::size_t ldc) {
    if (m == 0 || n == 0) return;
    openBLAS().dgemm(CblasRowMajor, transA == Transpose::yes ? CblasTrans : CblasNoTrans,
                     transB == Transpose::yes ? CblasTrans : CblasNoTrans, blasint(m), blasint(n), blasint(k), alpha, a,
                     blasint(lda), b, blasint(ldb), beta, c, blasint(ldc));
}
void gemv(Transpose transA, std::size_t m, std::size_t n, double alpha, const double* a, std::size_t lda,
          const double* x, double beta, double* y) {
    if (m == 0 || n == 0) return;
    openBLAS().dgemv(CblasRowMajor, transA == Transpose::yes ? CblasTrans : CblasNoTrans, blasint(m), blasint(n), alpha,
                     a, blasint(lda), x, 1, beta, y, 1);
}

}  // namespace platform::dsp
