#pragma once
// The fixed values of the Canary 1B v2 recognizer: window and model sizes,
// special tokens and the decoder prompt.

#include <array>
#include <cstdint>

namespace sonarith::CanaryConfig {

inline constexpr std::int64_t sampleRate = 16000;
// One window: 15 s, the preprocessor's input length.
inline constexpr std::int64_t maxSamples = 240000;
inline constexpr double chunkOverlapSeconds = 3.0;
inline constexpr std::int64_t chunkOverlapSamples = 48000;
inline constexpr std::int64_t melDim = 128;
inline constexpr std::int64_t melFrames = 1501;
// Values per encoder frame and per decoder hidden state.
inline constexpr std::int64_t encoderHidden = 1024;
// Encoder frames of a full window; the frames of the decoder's encoder context.
inline constexpr std::int64_t encoderFrames = 188;
// Token positions of the decoder input when the decoder does not state its own.
inline constexpr std::int64_t maxDecoderSteps = 128;
inline constexpr std::int64_t vocabSize = 16384;
inline constexpr std::int64_t eosId = 3;
inline constexpr std::int64_t padId = 2;
inline constexpr std::int64_t bosId = 4;
// English transcription with punctuation and capitalisation.
inline constexpr std::array<std::int32_t, 10> promptEnTranscribePnc = {16053, 7, 4, 16, 64, 64, 5, 9, 11, 13};

}  // namespace sonarith::CanaryConfig
