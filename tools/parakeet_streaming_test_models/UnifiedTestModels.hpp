#pragma once
// Parakeet Unified model sets small enough to write in a test: compiled
// ML-program bundles with the real file names, feature names and data types
// of the Unified builds, 128 mel bands, a prediction network of 2 × 640. The
// per-band normalisation of the front end leaves only loud versus quiet, so
// the words come from the decoder ("burst script"):
//
// - Audio: bursts of 480 samples of a 1 kHz tone, centred in chosen 80 ms
//   frames (`BurstScript`), silence elsewhere.
// - Encoder: the normalised mel grouped by 8 frames (mean) → "encoder"
//   [1, 128, frames], "encoder_length" = ceil(mel_length / 8).
// - Decoder: "decoder" [1, 640, 1] is the one-hot of the successor of the
//   token fed: blank → word 1; word k → its re-arm token 100 + k (an id
//   without a piece); re-arm 100 + k → word k + 1, counting again from one
//   after twenty. "h_out" = "h_in", "c_out" = "c_in" + 1 (counts the runs).
// - Joint decision: answers the successor when it is a word and the frame is
//   loud (largest feature above 0.5), or when it is a re-arm and the frame is
//   quiet; the blank otherwise. "token_prob" is always 0.9.
// - Vocabulary: ids 1 to 20 are "▁one" to "▁twenty".
//
// A burst therefore gives one word at its first loud frame and the next
// quiet frame re-arms the script: a frame decoded twice shows as an extra
// word, a frame never decoded as a missing one.
//
// The "same word" variant answers word 1, "▁go", after every blank and
// re-arm, so every burst reads "go".

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "speech/hub/ModelPrecisions.hpp"
#include "speech/parakeet_streaming/UnifiedConfig.hpp"

namespace sonarith::testmodels {

inline constexpr int kUnifiedWordCount = 20;
inline constexpr int kUnifiedRearmBase = 100;
inline constexpr float kUnifiedTokenProb = 0.9f;
inline constexpr int kBurstSamples = 480;

struct UnifiedTestModelOptions {
    // The streaming encoders to write; by default the four builds.
    std::vector<UnifiedConfig> streamingContexts = {UnifiedConfig::context(70, 13, 13), UnifiedConfig::context(70, 7, 7),
                                                    UnifiedConfig::context(70, 7, 1), UnifiedConfig::context(70, 2, 2)};
    // The precisions of every encoder written.
    std::vector<UnifiedEncoderPrecision> precisions = {UnifiedEncoderPrecision::int8};
    // Adds the whole-window offline encoders of the precisions.
    bool offlineEncoders = false;
    bool sameWord = false;
};

// Every file of the set into `folder`, with a "metadata.json" as the hub
// repository has.
void writeUnifiedModelSet(const std::filesystem::path& folder, const UnifiedTestModelOptions& options = {});

// An encoder over windows of `windowSamples` samples.
void writeUnifiedEncoder(const std::filesystem::path& bundle, std::int64_t windowSamples);
void writeUnifiedDecoder(const std::filesystem::path& bundle, bool sameWord = false);
void writeUnifiedJointDecision(const std::filesystem::path& bundle);
void writeUnifiedVocabulary(const std::filesystem::path& file, bool sameWord = false);

// "one" … "twenty" for 1 … 20.
[[nodiscard]] std::string unifiedWord(int index);

// Bursts on a timeline, rendered to 16 kHz samples.
class BurstScript {
public:
    // A burst centred in the 80 ms frame `frame`.
    BurstScript& burstAt(std::int64_t frame);
    // Bursts at `first`, first + every, … below `endFrame`.
    BurstScript& burstsEvery(std::int64_t first, std::int64_t every, std::int64_t endFrame);

    [[nodiscard]] const std::vector<std::int64_t>& frames() const { return frames_; }
    // "one two three …" for the bursts in order (the normal set's text).
    [[nodiscard]] std::string text() const;
    // Mono samples at `sampleRate`; each burst lasts 30 ms around the middle
    // of its frame.
    [[nodiscard]] std::vector<float> render(std::int64_t sampleCount, double sampleRate = 16000) const;

private:
    std::vector<std::int64_t> frames_;
};

}  // namespace sonarith::testmodels
