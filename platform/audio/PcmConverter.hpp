#pragma once
// Converts PCM between formats: sample type, interleaving, channel count and
// sample rate (libsoxr). Pull model: `convert` fills an output buffer and asks
// an input block for more input whenever it needs some; when the block
// reports the end of the stream, the resampler is drained and the converter
// reports end of stream.
//
// Channel changes: equal counts are copied; to one channel the channels are
// averaged; from one channel it is copied to every output channel; otherwise
// output channel c takes input channel c, or silence.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/AudioFormat.hpp"

namespace platform {

enum class ConverterInputStatus { haveData, noDataNow, endOfStream };
enum class ConverterOutputStatus { haveData, inputRanDry, endOfStream, error };

// How the resampler's filter delay shows: `normal` withholds output until the
// delay is filled, so output is aligned with the input and the first small
// buffers give nothing; `none` starts output at once, the delay showing as
// leading silence, so every call gives about the input's length in output.
enum class ConverterPrimeMethod { normal, none };

// Resampling quality; `mastering` is the highest (very high quality filter).
enum class SampleRateConverterQuality { low, medium, high, mastering };

struct ConversionResult {
    ConverterOutputStatus status = ConverterOutputStatus::haveData;
    std::optional<std::string> errorDescription;  // set with `error` where a reason is known
};

class PcmConverter {
public:
    // Asked for input: sets the status and returns the buffer with data
    // (only read for `haveData`). The buffer must stay valid and unchanged
    // until the `convert` call that asked for it returns; what is left of it
    // then is copied. `framesWanted` is a hint.
    using InputBlock = std::function<const PcmBuffer*(std::uint32_t framesWanted, ConverterInputStatus& status)>;

    // A converter, or null when the formats cannot be converted.
    static std::unique_ptr<PcmConverter> make(const AudioFormat& from, const AudioFormat& to);
    ~PcmConverter();
    PcmConverter(const PcmConverter&) = delete;
    PcmConverter& operator=(const PcmConverter&) = delete;

    [[nodiscard]] const AudioFormat& inputFormat() const;
    [[nodiscard]] const AudioFormat& outputFormat() const;

    // Takes effect before the first conversion; `high` by default.
    void setQuality(SampleRateConverterQuality quality);
    [[nodiscard]] SampleRateConverterQuality quality() const;
    // Takes effect before the first conversion (and after `reset`); `normal` by default.
    void setPrimeMethod(ConverterPrimeMethod method);
    [[nodiscard]] ConverterPrimeMethod primeMethod() const;

    // Fills `output` (its format must be the output format) from the start,
    // never past its capacity, and sets its frame length. `endOfStream` may
    // come with frames; after it every call returns `endOfStream` with none.
    // Input that did not fit is copied and kept for the next call, so the
    // buffer handed over last need not outlive this call.
    ConversionResult convert(PcmBuffer& output, const InputBlock& input);

    // Forgets buffered input and resampler state, for a new stream.
    void reset();

private:
    struct Impl;
    ConversionResult convertFromInput(PcmBuffer& output, const InputBlock& input);
    explicit PcmConverter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
