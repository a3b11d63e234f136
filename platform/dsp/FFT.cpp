#include "platform/dsp/FFT.hpp"

#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <new>
#include <vector>

namespace platform::dsp {

struct RealFFT::Impl {
    kiss_fftr_cfg config = nullptr;
    std::vector<kiss_fft_cpx> out;
    ~Impl() { kiss_fftr_free(config); }
};

RealFFT::RealFFT(std::size_t length) : length_(length), impl_(std::make_unique<Impl>()) {
    impl_->config = kiss_fftr_alloc(int(length), 0, nullptr, nullptr);
    if (!impl_->config) throw std::bad_alloc();
    impl_->out.resize(length / 2 + 1);
}
RealFFT::~RealFFT() = default;

void RealFFT::forward(const float* input, float* realOut, float* imagOut) {
    kiss_fftr(impl_->config, input, impl_->out.data());
    for (std::size_t k = 0; k < impl_->out.size(); ++k) {
        realOut[k] = impl_->out[k].r;
        imagOut[k] = impl_->out[k].i;
    }
}

struct ComplexDFT::Impl {
    kiss_fft_cfg config = nullptr;
    std::vector<kiss_fft_cpx> in, out;
    ~Impl() { kiss_fft_free(config); }
};

ComplexDFT::ComplexDFT(std::size_t length) : length_(length), impl_(std::make_unique<Impl>()) {
    impl_->config = kiss_fft_alloc(int(length), 0, nullptr, nullptr);
    if (!impl_->config) throw std::bad_alloc();
    impl_->in.resize(length);
    impl_->out.resize(length);
}
ComplexDFT::~ComplexDFT() = default;

void ComplexDFT::forward(const float* realIn, const float* imagIn, float* realOut, float* imagOut) {
    for (std::size_t n = 0; n < length_; ++n) impl_->in[n] = kiss_fft_cpx{realIn[n], imagIn[n]};
    kiss_fft(impl_->config, impl_->in.data(), impl_->out.data());
    for (std::size_t n = 0; n < length_; ++n) {
        realOut[n] = impl_->out[n].r;
        imagOut[n] = impl_->out[n].i;
    }
}

}  // namespace platform::dsp
