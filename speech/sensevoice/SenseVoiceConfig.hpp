#pragma once
// The SenseVoice recognizer's fixed values, its encoder buckets and the
// weight precisions of its encoder.

#include <array>
#include <cstdint>

#include "base/EnumTable.hpp"

namespace sonarith {

namespace SenseVoiceConfig {
inline constexpr std::int64_t sampleRate = 16000;
inline constexpr float waveformScale = 32768.0F;
inline constexpr std::int64_t featureDim = 560;
inline constexpr std::array<std::int64_t, 5> buckets{128, 256, 512, 1024, 1800};
inline constexpr std::int64_t maxFrames = 1800;
// Output frames the encoder puts in front of the audio frames.
inline constexpr std::int64_t numQueryTokens = 4;
inline constexpr std::int64_t blankId = 0;
inline constexpr std::int32_t defaultLanguage = 0;
inline constexpr std::int32_t defaultTextNorm = 15;

// The first bucket at least `frames` long; `maxFrames` beyond it.
[[nodiscard]] std::int64_t pickBucket(std::int64_t frames);
}  // namespace SenseVoiceConfig

// Weight precision of the encoder.
enum class SenseVoiceEncoderPrecision { fp16, int8, fp32 };
constexpr auto enumTable(SenseVoiceEncoderPrecision) {
    using enum SenseVoiceEncoderPrecision;
    return tolvane::enumRawValues<SenseVoiceEncoderPrecision>(
        {{fp16, "fp16", "fp16"}, {int8, "int8", "int8"}, {fp32, "fp32", "fp32"}});
}

}  // namespace sonarith
