#pragma once
// Turns microphone buffers, as the shared engine delivers them (any rate, one
// or more channels, float or integer samples, interleaved or not), into what
// the dictation recorder writes: 16 kHz mono 32-bit float. None of these
// throws; a failure is an absent buffer, false, `failed` or `noOutput`.
//
// Buffers are shared so that a function may answer with the buffer it was
// given (a mono buffer needs no downmix).

#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/PcmConverter.hpp"

#include <memory>
#include <optional>
#include <string>

namespace tolvane {

using SharedPcmBuffer = std::shared_ptr<const platform::PcmBuffer>;

// A copy that outlives the delivering callback; none when the format's data
// cannot be copied.
[[nodiscard]] SharedPcmBuffer copyPCMBufferForAsyncUse(const platform::PcmBuffer& buffer);
// Channel 0 only (the voice of a voice-processing input). A mono or
// interleaved buffer comes back as it is.
[[nodiscard]] SharedPcmBuffer extractChannelZero(const SharedPcmBuffer& buffer);
// All channels mixed to one float channel; when the channels largely cancel
// each other the loudest one is taken instead. A mono buffer comes back as it
// is; 64-bit float buffers of several channels cannot be mixed.
[[nodiscard]] SharedPcmBuffer downmixChannelsToMono(const SharedPcmBuffer& buffer);

// The average of `channelCount` channels of `frameCount` frames into
// `destination`, with the cancellation guard; false when the source has no
// data of that sample type. Integers are scaled by 1/32767 and 2^-31.
bool fillDownmixedFloat32(const platform::PcmBuffer& source, std::uint32_t channelCount, std::uint32_t frameCount,
                          float* destination);
bool fillDownmixedInt16(const platform::PcmBuffer& source, std::uint32_t channelCount, std::uint32_t frameCount,
                        float* destination);
bool fillDownmixedInt32(const platform::PcmBuffer& source, std::uint32_t channelCount, std::uint32_t frameCount,
                        float* destination);

// One converter kept between the buffers of one stream; its owner empties it
// by resetting both members.
struct TapConverterCache {
    std::unique_ptr<platform::PcmConverter> converter;
    std::optional<platform::AudioFormat> sourceFormat;
};

struct DictationBufferConversionResult {
    enum class Kind { converted, failed, noOutput };
    Kind kind = Kind::noOutput;
    std::shared_ptr<platform::PcmBuffer> buffer;  // `converted`
    std::string message;                          // `failed`: for the tap error report

    [[nodiscard]] static DictationBufferConversionResult converted(std::shared_ptr<platform::PcmBuffer> buffer) {
        return {Kind::converted, std::move(buffer), {}};
    }
    [[nodiscard]] static DictationBufferConversionResult failed(std::string message) {
        return {Kind::failed, nullptr, std::move(message)};
    }
    [[nodiscard]] static DictationBufferConversionResult noOutput() { return {}; }
};

// Resamples a mono buffer to `outputFormat` with the cache's converter, made
// anew when the input format changes (a format it cannot be made for gives
// "converter_init_failed sr=<rate> ch=<channels>" for every buffer of that
// format). The output's capacity is ceil(output rate × frames ÷ input rate);
// what does not fit stays in the converter for the next buffer.
[[nodiscard]] DictationBufferConversionResult convertDictationBuffer(const platform::PcmBuffer& buffer,
                                                                     const platform::AudioFormat& outputFormat,
                                                                     TapConverterCache& converterCache);

// The result of one finished conversion into `output`: "have data" and
// frames → converted; "input ran dry" → converted with frames, else no
// output; an error → failed with "converter_error " and the error's fields
// ("error_type=unknown" without an error); the end of the stream → no output.
[[nodiscard]] DictationBufferConversionResult dictationConversionResult(const platform::ConversionResult& result,
                                                                        std::shared_ptr<platform::PcmBuffer> output);

}  // namespace tolvane
