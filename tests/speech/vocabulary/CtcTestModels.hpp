#pragma once
// Small CTC model sets for the vocabulary tests: generated bundles that spell
// tokens from constant-level audio blocks, function models for every output
// layout, and a ten-piece tokenizer.

#include "platform/ml/MLModel.hpp"
#include "speech/vocabulary/CtcModels.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sonarith::testing {

// Ten pieces: "<unk>" 0, "▁" 1, "k" 2, "u" 3, "b" 4, "e" 5, "▁k" 6, "ub" 7,
// "▁kub" 8, "s" 9; the blank is id 10. "kube" encodes as [8, 5].
inline constexpr std::int64_t kPieces = 10;
inline constexpr std::int64_t kBlank = 10;
inline constexpr std::int64_t kBlockSamples = 2000;  // one encoder frame of a full window

std::string tenPieceTokenizerJSON();
std::string tenPieceVocabularyJSON();

// The audio level that spells a token (blank: 0).
double levelOf(std::int64_t token);
// Blocks of kBlockSamples samples, one token each (kBlank for silence).
std::vector<float> spell(const std::vector<std::int64_t>& tokens);

// MelSpectrogram.mlmodelc (block means, [1, 1, 120]) and AudioEncoder.mlmodelc
// (−k·(x − level)², [1, 120, 11]) with vocab.json and tokenizer.json.
void writeCtcModelFolder(const std::filesystem::path& folder);

// Function models whose layout a test picks.
struct FunctionLayout {
    std::vector<std::int64_t> audioShape{1, 240000};
    platform::MLMultiArrayDataType audioType = platform::MLMultiArrayDataType::float32;
    std::vector<std::int64_t> melShape{1, 80, 120};  // features the mel model gives
    std::optional<std::int64_t> melLength;           // "mel_length" output when present
    std::vector<std::int64_t> headShape{1, 120, 11};
    std::string headName = "ctc_head_raw_output";
    bool melFeaturesMissing = false;
    // Head value at (frame, token) for a [1, T, V] or [1, V, 1, T] head.
    std::function<float(std::int64_t frame, std::int64_t token)> logit = [](std::int64_t, std::int64_t) { return 0.0f; };
};

struct RecordedWindow {
    float firstSample = 0;
    std::int64_t length = 0;  // "audio_length"
    platform::MLMultiArrayDataType audioType{};
    std::vector<std::int64_t> audioShape;
    std::int64_t encoderMelLength = 0;
    bool encoderHadFlag = false;
};

class FunctionCtcModels {
public:
    explicit FunctionCtcModels(FunctionLayout layout);
    [[nodiscard]] CtcModels models() const;
    [[nodiscard]] std::vector<RecordedWindow> windows() const;

private:
    struct Shared {
        std::mutex mutex;
        std::vector<RecordedWindow> windows;
    };
    FunctionLayout layout_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::shared_ptr<platform::MLModel> mel_;
    std::shared_ptr<platform::MLModel> encoder_;
};

}  // namespace sonarith::testing
