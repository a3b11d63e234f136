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
// Function models script their answers for the algorithms.

#include "platform/ml/MLFeatureValue.hpp"
#include "platform/ml/MLModelDescription.hpp"
#include "speech/hub/SortformerConfig.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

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

[[nodiscard]] platform::MLFeatureValue halfArray(std::vector<std::int64_t> shape, const std::vector<float>& values);
[[nodiscard]] platform::MLFeatureValue intArray(std::vector<std::int64_t> shape, const std::vector<int>& values);

}  // namespace sonarith::testing
