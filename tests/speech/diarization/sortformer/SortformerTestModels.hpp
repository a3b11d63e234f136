#pragma once
// Sortformer stand-in models for the tests.
//
// Bundles (written with the bundle writer, run by the interpreter) carry the
// real feature names, shapes and data types. Speaker k is the sine tone of
// the Nemotron 3 test models (`toneFrequency(k)`): its probability is the
// sigmoid of the mean of mel band `toneBands()[k]` over an output frame's 8
// mel frames, minus a level between a tone and silence.
// - streaming: "chunk", "chunk_lengths", "spkcache", "spkcache_lengths",
//   "fifo", "fifo_lengths" -> "speaker_preds" (every cache, FIFO and chunk
//   row, in that order), "chunk_pre_encoder_lengths" (ceil(chunk_lengths /
//   8)), "chunk_pre_encoder_embs" (band means in columns 0 to 7);
// - offline: "mel" [1, 128, 3072], "mel_length" [1] -> "speaker_preds"
//   [1, 384, 4], zero for output frames not wholly within the valid frames.
//
// Function models script their answers for the algorithms. The scripted
// streaming model stands in for the real one in the diarizer tests: its
// embedding of an output frame holds the frame's index in the stream in
// column 0 and its mel level (the mean log-mel value of its valid mel
// frames) in column 1; a frame's probabilities come from a script over the
// two, so cache and FIFO frames keep the answers they had as chunk frames.
// Indices count on from chunk to chunk (each chunk's core follows the last)
// and restart at 0 for a chunk run on an empty cache and FIFO. Predictions
// hold the given cache rows, then the given FIFO rows, then the chunk's valid
// rows (gathered by the three length inputs), zero after them.

#include "platform/ml/MLFeatureValue.hpp"
#include "platform/ml/MLModelDescription.hpp"
#include "speech/hub/SortformerConfig.hpp"

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class MLModel;
}

namespace sonarith::testing {

// The five size keys of `config` ("chunk_len", "chunk_left_context",
// "chunk_right_context", "fifo_len", "spkcache_len").
[[nodiscard]] std::map<std::string, std::string> sortformerMetadata(const SortformerConfig& config);

void writeSortformerStreamingBundle(const std::filesystem::path& bundle, const SortformerConfig& config,
                                    const std::map<std::string, std::string>& metadata);
void writeSortformerOfflineBundle(const std::filesystem::path& bundle);

// Model descriptions of the two interfaces, for function models.
[[nodiscard]] platform::MLModelDescription sortformerStreamingDescription(const SortformerConfig& config);
[[nodiscard]] platform::MLModelDescription sortformerOfflineDescription();

// One output frame as the scripted model sees it.
struct SortformerScriptedFrame {
    int index = 0;
    float level = 0;
};
using SortformerFrameScript = std::function<std::array<float, 4>(const SortformerScriptedFrame&)>;

// What one run of the scripted model was given.
struct SortformerModelRun {
    std::vector<float> chunk;  // the valid mel frames
    int chunkLength = 0;
    int spkcacheLength = 0;
    int fifoLength = 0;
    // The stream indices of the cache and FIFO rows given.
    std::vector<int> spkcacheFrames;
    std::vector<int> fifoFrames;
};

struct SortformerScriptedModel {
    std::shared_ptr<platform::MLModel> model;
    std::shared_ptr<std::vector<SortformerModelRun>> runs;
};

// The streaming interface of `config`'s sizes with `metadata`, answering from `script`.
[[nodiscard]] SortformerScriptedModel scriptedSortformerModel(const SortformerConfig& config,
                                                              SortformerFrameScript script,
                                                              std::map<std::string, std::string> metadata = {});

// Speech by loudness: nobody below `speechLevel`, slot 0 up to `loudLevel`,
// slot 1 from there (0.95 for the speaking slot, 0.02 elsewhere).
[[nodiscard]] SortformerFrameScript loudnessScript(float speechLevel, float loudLevel);

[[nodiscard]] platform::MLFeatureValue halfArray(std::vector<std::int64_t> shape, const std::vector<float>& values);
[[nodiscard]] platform::MLFeatureValue intArray(std::vector<std::int64_t> shape, const std::vector<int>& values);

}  // namespace sonarith::testing
