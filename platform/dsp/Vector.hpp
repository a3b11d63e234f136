#pragma once
// Vector and matrix routines over 32-bit floats (and IEEE half floats).
// Matrix products go through BLAS (OpenBLAS).

#include <cstddef>
#include <cstdint>
#include <utility>

namespace platform::dsp {

// The largest value and the index of its first occurrence (ties go to the
// lowest index); NaN values are skipped. Empty input: (-infinity, 0).
std::pair<float, std::size_t> maxWithIndex(const float* x, std::size_t n, std::size_t stride = 1);
// The largest absolute value; NaN values are skipped. Empty input: 0.
float maxMagnitude(const float* x, std::size_t n);
// sqrt(sum(x^2) / n); 0 for no samples.
float rms(const float* x, std::size_t n);
// out[i] = a[i] * scale + b[i]  (out may alias a or b).
void scaledAdd(const float* a, float scale, const float* b, float* out, std::size_t n);
// out[i] = a[i] * b[i]
void multiply(const float* a, const float* b, float* out, std::size_t n);
// out[i] = a[i] + b[i]
void add(const float* a, const float* b, float* out, std::size_t n);
// out[i] = a[i]^2
void square(const float* a, float* out, std::size_t n);
// out[i] = a[i] * scale
void scale(const float* a, float scale, float* out, std::size_t n);
float sum(const float* a, std::size_t n);
float dot(const float* a, const float* b, std::size_t n);
void clear(float* a, std::size_t n);
// Double-precision forms of the above, for clustering in 64-bit space.
double dot(const double* a, const double* b, std::size_t n);
void scale(const double* a, double scale, double* out, std::size_t n);
// y[i * incY] = x[i * incX] for i < n (BLAS scopy); the two ranges do not overlap.
void stridedCopy(const float* x, std::size_t incX, float* y, std::size_t incY, std::size_t n);

// IEEE 754 binary16 <-> binary32; float to half rounds to nearest even,
// overflows to infinity and keeps NaN.
float halfToFloat(std::uint16_t h);
std::uint16_t floatToHalf(float f);
void fp16ToFp32(const std::uint16_t* in, float* out, std::size_t n);
void fp32ToFp16(const float* in, std::uint16_t* out, std::size_t n);

// Row-major matrix product C (m x n) = A (m x p) * B (p x n).
void matrixMultiply(const float* a, const float* b, float* c, std::size_t m, std::size_t n, std::size_t p);

enum class Transpose { no, yes };
// Row-major BLAS sgemm: C = alpha * op(A) * op(B) + beta * C, op(A) m x k, op(B) k x n.
void gemm(Transpose transA, Transpose transB, std::size_t m, std::size_t n, std::size_t k, float alpha,
          const float* a, std::size_t lda, const float* b, std::size_t ldb, float beta, float* c, std::size_t ldc);
// Row-major BLAS sgemv: y = alpha * op(A) * x + beta * y, A m x n.
void gemv(Transpose transA, std::size_t m, std::size_t n, float alpha, const float* a, std::size_t lda,
          const float* x, float beta, float* y);
// Double-precision forms (BLAS dgemm, dgemv). Every size must fit the 32-bit
// BLAS integer; the caller checks.
void gemm(Transpose transA, Transpose transB, std::size_t m, std::size_t n, std::size_t k, double alpha,
          const double* a, std::size_t lda, const double* b, std::size_t ldb, double beta, double* c, std::size_t ldc);
void gemv(Transpose transA, std::size_t m, std::size_t n, double alpha, const double* a, std::size_t lda,
          const double* x, double beta, double* y);

}  // namespace platform::dsp
