#pragma once
// The Paraformer recognizer's fixed values, its encoder buckets and the
// weight precisions of its encoder and decoder.

#include <array>
#include <cstdint>

#include "base/EnumTable.hpp"

namespace sonarith {

namespace ParaformerConfig {
inline constexpr std::int64_t sampleRate = 16000;
inline constexpr float waveformScale = 32768.0F;
inline constexpr std::int64_t featureDim = 560;
inline constexpr std::int64_t encoderDim = 512;
inline constexpr std::array<std::int64_t, 5> encoderBuckets{128, 256, 512, 1024, 1800};
// Encoder frames the decoder takes; also the most feature frames one call uses.
inline constexpr std::int64_t decoderEncFrames = 512;
// Token slots of the decoder; also the most tokens one call yields.
inline constexpr std::int64_t decoderMaxTokens = 128;
inline constexpr std::int64_t blankId = 0;
inline constexpr std::int64_t sosId = 1;
inline constexpr std::int64_t eosId = 2;
inline constexpr float cifThreshold = 1.0F;
inline constexpr float cifTailThreshold = 0.45F;

// The first bucket at least `frames` long; the largest beyond it.
[[nodiscard]] std::int64_t pickEncoderBucket(std::int64_t frames);
}  // namespace ParaformerConfig

// Weight precision of the encoder and decoder models.
enum class ParaformerPrecision { fp16, int8 };
constexpr auto enumTable(ParaformerPrecision) {
    using enum ParaformerPrecision;
    return tolvane::enumRawValues<ParaformerPrecision>({{fp16, "fp16", "fp16"}, {int8, "int8", "int8"}});
}

}  // namespace sonarith
