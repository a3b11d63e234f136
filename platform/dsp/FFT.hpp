#pragma once
// Discrete Fourier transforms (KissFFT), unnormalised forward direction:
// X[k] = sum_n x[n] e^(-2 pi i k n / N).

#include <cstddef>
#include <memory>

namespace platform::dsp {

// Transform of N real samples (N even) into bins 0 ... N/2.
class RealFFT {
public:
    explicit RealFFT(std::size_t length);
    ~RealFFT();
    RealFFT(const RealFFT&) = delete;
    RealFFT& operator=(const RealFFT&) = delete;

    [[nodiscard]] std::size_t length() const { return length_; }
    // `input` holds N samples; `realOut` and `imagOut` receive N/2 + 1 values each.
    void forward(const float* input, float* realOut, float* imagOut);

private:
    struct Impl;
    std::size_t length_;
    std::unique_ptr<Impl> impl_;
};

// Complex-to-complex transform of N points, split real and imaginary arrays.
class ComplexDFT {
public:
    explicit ComplexDFT(std::size_t length);
    ~ComplexDFT();
    ComplexDFT(const ComplexDFT&) = delete;
    ComplexDFT& operator=(const ComplexDFT&) = delete;

    [[nodiscard]] std::size_t length() const { return length_; }
    void forward(const float* realIn, const float* imagIn, float* realOut, float* imagOut);

private:
    struct Impl;
    std::size_t length_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::dsp
