#pragma once
// Cohere-shaped model folders small enough to write in a test: compiled
// ML-program bundles with the real file names, feature names, data types and
// cache shapes of the Cohere Transcribe build, and a vocabulary.
//
// - Encoder "cohere_encoder.mlmodelc": "input_features" fp32 [1, 128, 3500]
//   and "feature_length" int32 [1] → "hidden_states" fp32 [1, 438, 16]:
//   every 8th mel frame of the first 16 bands, frames first.
// - Decoder "cohere_decoder_cache_external_v2.mlmodelc" (mask [1, 1, 1, 108])
//   or "cohere_decoder_cache_external.mlmodelc" (mask [1, 1, 1, s + 1]):
//   all 21 inputs, caches fp16 [1, 8, 108, 128]; every "…_out" is its input
//   + 1, and "logits" fp16 [1, 1, V] is row r of a constant table, r being
//   the value of k_cache_0[0, 0, 0, 0]. A pipeline that feeds the returned
//   caches back therefore reads row s at step s: row 9 picks "▁hello", row
//   10 "▁world", every other row the end token. One that does not feed them
//   back reads row 0 throughout and ends at once.

#include <filesystem>
#include <optional>

#include "speech/cohere/CoherePipeline.hpp"

namespace sonarith::testmodels {

inline constexpr int kCohereTestVocabSize = 64;
inline constexpr int kCohereHelloId = 40;
inline constexpr int kCohereWorldId = 41;
// Hidden width of the generated encoder output.
inline constexpr int kCohereTestHiddenWidth = 16;

struct CohereTestDecoderOptions {
    CoherePipeline::DecoderVariant variant = CoherePipeline::DecoderVariant::v2;
    // False names the first key cache "key_cache_0": a decoder that is not cache-external.
    bool withFirstKeyCache = true;
    // Leaves out the output "k_cache_<layer>_out".
    std::optional<int> missingKeyCacheOutput;
};

void writeCohereEncoder(const std::filesystem::path& bundle);
void writeCohereDecoder(const std::filesystem::path& bundle, const CohereTestDecoderOptions& options = {});
// Ids 0 ... 4 as control pieces, the two words, and "<|endoftext|>"-style pieces.
void writeCohereVocabulary(const std::filesystem::path& file);

// Encoder, the variant's decoder (under its own file name) and "vocab.json"
// in `folder`.
void writeCohereModelSet(const std::filesystem::path& folder,
                         CoherePipeline::DecoderVariant variant = CoherePipeline::DecoderVariant::v2);

}  // namespace sonarith::testmodels
