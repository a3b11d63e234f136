#include "platform/audio/PcmConverter.hpp"

#include "platform/audio/LibSoxr.hpp"
#include "platform/loader/SharedLibrary.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform {

struct PcmConverter::Impl {
    AudioFormat from;
    AudioFormat to;
    SampleRateConverterQuality quality = SampleRateConverterQuality::high;
    ConverterPrimeMethod primeMethod = ConverterPrimeMethod::normal;
    bool primed = false;
    soxr_t resampler = nullptr;
    bool passthrough = false;

    // The input buffer being consumed, and the frames of it already mapped.
    const PcmBuffer* current = nullptr;
    std::uint32_t currentOffset = 0;
    // The next slice of input, as interleaved floats in the output's channel count.
    std::vector<float> pending;
    std::size_t pendingOffset = 0;  // in frames
    bool inputEnded = false;
    bool drained = false;
    std::vector<float> scratch;

    static constexpr std::uint32_t sliceFrames = 8192;

    ~Impl() {
        if (resampler) libSoxr().soxr_delete(resampler);
    }

    [[nodiscard]] std::size_t pendingFrames() const { return pending.size() / to.channelCount - pendingOffset; }

    std::optional<std::string> ensureResampler() {
        if (passthrough || resampler) return std::nullopt;
        unsigned long recipe = SOXR_HQ;
        switch (quality) {
            case SampleRateConverterQuality::low: recipe = SOXR_LQ; break;
            case SampleRateConverterQuality::medium: recipe = SOXR_MQ; break;
            case SampleRateConverterQuality::high: recipe = SOXR_HQ; break;
            case SampleRateConverterQuality::mastering: recipe = SOXR_VHQ; break;
        }
        // A library that cannot be loaded is this conversion's error, like any other.
        const LibSoxr* soxr = nullptr;
        try {
            soxr = &libSoxr();
        } catch (const SharedLibraryError& error) {
            return error.description();
        }
        soxr_io_spec_t io = soxr->soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        soxr_quality_spec_t q = soxr->soxr_quality_spec(recipe, 0);
        soxr_runtime_spec_t rt = soxr->soxr_runtime_spec(1);
        soxr_error_t err = nullptr;
        resampler = soxr->soxr_create(from.sampleRate, to.sampleRate, to.channelCount, &err, &io, &q, &rt);
        if (err || !resampler) {
            resampler = nullptr;
            return std::string(err ? err : "the resampler could not be created");
        }
        return std::nullopt;
    }

    // Without priming, silence goes in until the resampler's filter has filled
    // and output begins, so that later input comes out at once (behind that
    // silence). The few silent frames of the probe are dropped.
    void primeIfNeeded() {
        if (primed || passthrough || !resampler) return;
        primed = true;
        if (primeMethod != ConverterPrimeMethod::none) return;
        constexpr std::size_t block = 64;
        const std::size_t room = block * std::size_t(std::ceil(to.sampleRate / from.sampleRate)) + block;
        std::vector<float> silence(block * to.channelCount, 0.0f);
        std::vector<float> output(room * to.channelCount);
        for (int fed = 0; fed < 100'000; ++fed) {
            std::size_t used = 0, made = 0;
            if (libSoxr().soxr_process(resampler, silence.data(), block, &used, output.data(), room, &made)) return;
            if (made > 0) return;
        }
    }

    // Maps the next slice of the current input buffer into `pending`.
    void refill() {
        pending.clear();
        pendingOffset = 0;
        if (!current) return;
        const std::uint32_t start = currentOffset;
        const std::uint32_t n = std::min(sliceFrames, current->frameLength() - start);
        mapFrames(*current, start, n);
        currentOffset += n;
        if (currentOffset >= current->frameLength()) current = nullptr;
    }

    // Frames [start, start + n) of `buffer` into `pending`, mapping the channels.
    void mapFrames(const PcmBuffer& buffer, std::uint32_t start, std::uint32_t n) {
        const std::uint32_t inCh = from.channelCount;
        const std::uint32_t outCh = to.channelCount;
        pending.assign(std::size_t(n) * outCh, 0.0f);
        const bool isFloat = buffer.format().commonFormat == AudioCommonFormat::pcmFormatFloat32;
        const std::size_t stride = buffer.stride();
        if (outCh == 1 && inCh > 1) {
            for (std::uint32_t c = 0; c < inCh; ++c) {
                if (isFloat) {
                    const float* p = buffer.floatChannelData(c) + std::size_t(start) * stride;
                    for (std::uint32_t i = 0; i < n; ++i) pending[i] += p[i * stride];
                } else {
                    for (std::uint32_t i = 0; i < n; ++i) pending[i] += buffer.sampleAsFloat(c, start + i);
                }
            }
            const float scale = 1.0f / float(inCh);
            for (auto& v : pending) v *= scale;
            return;
        }
        for (std::uint32_t c = 0; c < outCh; ++c) {
            const std::uint32_t src = inCh == 1 ? 0 : c;
            if (src >= inCh) continue;
            if (isFloat) {
                const float* p = buffer.floatChannelData(src) + std::size_t(start) * stride;
                for (std::uint32_t i = 0; i < n; ++i) pending[std::size_t(i) * outCh + c] = p[i * stride];
            } else {
                for (std::uint32_t i = 0; i < n; ++i) {
                    pending[std::size_t(i) * outCh + c] = buffer.sampleAsFloat(src, start + i);
                }
            }
        }
    }

    // Copies what is left of the current input buffer into `pending`, so that
    // a conversion that filled its output keeps the surplus for the next call
    // without holding on to the caller's buffer.
    void detachInput() {
        if (!current) return;
        std::vector<float> kept(pending.begin() + std::ptrdiff_t(pendingOffset * to.channelCount), pending.end());
        const PcmBuffer* buffer = current;
        mapFrames(*buffer, currentOffset, buffer->frameLength() - currentOffset);
        kept.insert(kept.end(), pending.begin(), pending.end());
        pending = std::move(kept);
        pendingOffset = 0;
        current = nullptr;
        currentOffset = 0;
    }

    // Writes `frames` interleaved frames at `offset` of the output buffer.
    void store(PcmBuffer& out, std::uint32_t offset, const float* data, std::size_t frames) const {
        const std::uint32_t ch = to.channelCount;
        if (to.commonFormat == AudioCommonFormat::pcmFormatFloat32) {
            const std::size_t stride = out.stride();
            for (std::uint32_t c = 0; c < ch; ++c) {
                float* dst = out.floatChannelData(c) + std::size_t(offset) * stride;
                for (std::size_t i = 0; i < frames; ++i) dst[i * stride] = data[i * ch + c];
            }
            return;
        }
        for (std::uint32_t c = 0; c < ch; ++c) {
            for (std::size_t i = 0; i < frames; ++i) {
                out.setSampleFromFloat(c, offset + std::uint32_t(i), data[i * ch + c]);
            }
        }
    }
};

PcmConverter::PcmConverter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PcmConverter::~PcmConverter() = default;

std::unique_ptr<PcmConverter> PcmConverter::make(const AudioFormat& from, const AudioFormat& to) {
    if (!AudioFormat::make(from.commonFormat, from.sampleRate, from.channelCount, from.interleaved) ||
        !AudioFormat::make(to.commonFormat, to.sampleRate, to.channelCount, to.interleaved)) {
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->from = from;
    impl->to = to;
    impl->passthrough = from.sampleRate == to.sampleRate;
    return std::unique_ptr<PcmConverter>(new PcmConverter(std::move(impl)));
}

const AudioFormat& PcmConverter::inputFormat() const { return impl_->from; }
const AudioFormat& PcmConverter::outputFormat() const { return impl_->to; }

void PcmConverter::setQuality(SampleRateConverterQuality quality) {
    if (!impl_->resampler) impl_->quality = quality;
}
SampleRateConverterQuality PcmConverter::quality() const { return impl_->quality; }

void PcmConverter::setPrimeMethod(ConverterPrimeMethod method) {
    if (!impl_->primed) impl_->primeMethod = method;
}
ConverterPrimeMethod PcmConverter::primeMethod() const { return impl_->primeMethod; }

void PcmConverter::reset() {
    Impl& s = *impl_;
    if (s.resampler) libSoxr().soxr_clear(s.resampler);
    s.current = nullptr;
    s.currentOffset = 0;
    s.pending.clear();
    s.pendingOffset = 0;
    s.inputEnded = false;
    s.drained = false;
    s.primed = false;
}

ConversionResult PcmConverter::convert(PcmBuffer& output, const InputBlock& input) {
    ConversionResult result = convertFromInput(output, input);
    impl_->detachInput();
    return result;
}

ConversionResult PcmConverter::convertFromInput(PcmBuffer& output, const InputBlock& input) {
    Impl& s = *impl_;
    output.setFrameLength(0);
    if (!(output.format() == s.to)) {
        return {ConverterOutputStatus::error, std::string("the output buffer's format is not the converter's")};
    }
    if (s.drained) return {ConverterOutputStatus::endOfStream, std::nullopt};
    if (auto err = s.ensureResampler()) return {ConverterOutputStatus::error, err};

    const std::uint32_t capacity = output.frameCapacity();
    const std::uint32_t ch = s.to.channelCount;
    std::uint32_t produced = 0;
    while (produced < capacity) {
        if (s.pendingFrames() == 0 && s.current) s.refill();
        if (s.pendingFrames() == 0 && !s.current && !s.inputEnded) {
            ConverterInputStatus status = ConverterInputStatus::endOfStream;
            const PcmBuffer* buffer = input ? input(capacity - produced, status) : nullptr;
            if (status == ConverterInputStatus::endOfStream) {
                s.inputEnded = true;
            } else if (status == ConverterInputStatus::noDataNow || !buffer || buffer->frameLength() == 0) {
                output.setFrameLength(produced);
                return {produced > 0 ? ConverterOutputStatus::haveData : ConverterOutputStatus::inputRanDry,
                        std::nullopt};
            } else {
                if (buffer->format().channelCount != s.from.channelCount ||
                    buffer->format().sampleRate != s.from.sampleRate) {
                    output.setFrameLength(produced);
                    return {ConverterOutputStatus::error,
                            std::string("the input buffer's format is not the converter's")};
                }
                s.current = buffer;
                s.currentOffset = 0;
                s.refill();
            }
        }
        if (s.pendingFrames() > 0) s.primeIfNeeded();
        const std::size_t room = capacity - produced;
        if (s.pendingFrames() > 0) {
            const float* in = s.pending.data() + s.pendingOffset * ch;
            if (s.passthrough) {
                const std::size_t n = std::min(room, s.pendingFrames());
                s.store(output, produced, in, n);
                s.pendingOffset += n;
                produced += std::uint32_t(n);
            } else {
                s.scratch.resize(room * ch);
                std::size_t used = 0, made = 0;
                soxr_error_t err =
                    libSoxr().soxr_process(s.resampler, in, s.pendingFrames(), &used, s.scratch.data(), room, &made);
                if (err) {
                    output.setFrameLength(produced);
                    return {ConverterOutputStatus::error, std::string(err)};
                }
                s.store(output, produced, s.scratch.data(), made);
                s.pendingOffset += used;
                produced += std::uint32_t(made);
            }
            if (s.pendingFrames() == 0) {
                s.pending.clear();
                s.pendingOffset = 0;
            }
            continue;
        }
        if (s.inputEnded) {
            if (s.passthrough) {
                s.drained = true;
                break;
            }
            s.scratch.resize(room * ch);
            std::size_t made = 0;
            soxr_error_t err = libSoxr().soxr_process(s.resampler, nullptr, 0, nullptr, s.scratch.data(), room, &made);
            if (err) {
                output.setFrameLength(produced);
                return {ConverterOutputStatus::error, std::string(err)};
            }
            s.store(output, produced, s.scratch.data(), made);
            produced += std::uint32_t(made);
            if (made == 0) {
                s.drained = true;
                break;
            }
        }
    }
    output.setFrameLength(produced);
    return {s.drained ? ConverterOutputStatus::endOfStream : ConverterOutputStatus::haveData, std::nullopt};
}

}  // namespace platform
