#pragma once
// Fixed numbers of the Parakeet recognizers: sample rate, window and frame
// sizes, confidence bounds and the sentence-final punctuation.

#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_set>

#include "speech/asr/TokenVocabulary.hpp"

namespace sonarith::ASRConstants {

inline constexpr int sampleRate = 16000;
// Samples of one encoder window (15 s); longer audio is chunked.
inline constexpr int maxModelSamples = 240000;
inline constexpr double maxDurationSeconds = 15.0;
inline constexpr double minimumAudioDurationSeconds = 0.3;
// Samples per mel frame (10 ms).
inline constexpr int melHopSize = 160;
// Mel frames per encoder frame.
inline constexpr int encoderSubsampling = 8;
inline constexpr int samplesPerEncoderFrame = 1280;
inline constexpr double secondsPerEncoderFrame = 0.08;
inline constexpr int encoderHiddenSize = 1024;
// Width of the prediction network's state.
inline constexpr int decoderHiddenSize = 640;
// Overlap of neighbouring windows in encoder frames (2 s).
inline constexpr int standardOverlapFrames = 25;
// Tolerance in encoder frames when matching tokens repeated across windows.
inline constexpr int duplicateFrameTolerance = 25;
inline constexpr double highWERThreshold = 0.15;
inline constexpr float minConfidence = 0.1f;
inline constexpr float maxConfidence = 1.0f;
inline constexpr std::string_view sentencePieceWordBoundary = kWordBoundaryMarker;
// Sentence-final punctuation ids used until a vocabulary is loaded.
inline constexpr std::array<int, 3> punctuationTokens{7883, 7956, 8020};
// ".", "?", "!", "。", "？", "！"
inline constexpr std::array<std::string_view, 6> sentenceFinalPunctuation{
    ".", "?", "!", "\xE3\x80\x82", "\xEF\xBC\x9F", "\xEF\xBC\x81"};

// Encoder frames for a number of samples: the ceiling of samples / 1280.
[[nodiscard]] std::int64_t calculateEncoderFrames(std::int64_t samples);
// rate × 0.3, truncated toward zero.
[[nodiscard]] std::int64_t minimumRequiredSamples(int sampleRate);
// The ids whose piece, without one leading "▁" or space, is exactly one of
// `sentenceFinalPunctuation`.
[[nodiscard]] std::unordered_set<int> punctuationTokenIds(const TokenVocabulary& vocabulary);

}  // namespace sonarith::ASRConstants
