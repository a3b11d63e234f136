#pragma once
// Small multilingual Nemotron variant folders for the session tests: the
// bundle names of a real variant with minimal programs (the caches and
// states they answer are their inputs moved by a fixed step), a tokenizer
// with two language tags, and "metadata.json".
//
// - Pieces: 0 "<unk>", 1 "<en>", 2 "<de>", 3 "▁ku", 4 "ber", 5 "netes",
//   6 "▁hello", 7 "▁world"; the blank is 8; ids 1 and 2 are language tags.
// - Decoder: "h_out" = "h_in" + the token fed (so the state shows what was
//   fed), "c_out" = "c_in" + 1; without states it answers only "decoder_out".
// - Joint and fused decoders: "logits" = the encoder frame; the fused ones
//   also answer the states as the decoder does.
// - Batched joint: "encoder_proj" of the shape asked for, "logits" = it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "speech/nemotron/NemotronMultilingualStreamingConfig.hpp"

namespace sonarith::testmodels {

inline constexpr std::int64_t kMultilingualBlankId = 8;
inline constexpr std::int64_t kMultilingualKuId = 3;

struct NemotronMultilingualFolderOptions {
    // Bundles besides the encoder, by stem ("decoder", "joint",
    // "decoder_joint_argmax", "decoder_joint_noencproj", "decoder_joint",
    // "joint_noencproj_batched").
    std::set<std::string> bundles{"decoder", "joint"};
    // Stems written only as a package ("<stem>.mlpackage"), "encoder" included.
    std::set<std::string> packages{};
    // Stems written as a compiled bundle that cannot load.
    std::set<std::string> corrupt{};
    bool statefulEncoder = false;
    bool decoderStates = true;
    std::vector<std::int64_t> batchedEncoderProjShape{1, 4, 640};
    bool writeMetadata = true;
};

// A band-coded multilingual variant (see NemotronTestModels.hpp): every
// decoding path scores token k by band k's level, minus 100 for the token
// fed, against the blank's constant logit, so a tone in band k gives token k
// once on every path. 1120 ms chunks, 128 bands, vocabulary 128 with blank
// 128, prediction network 2 × 640; band 98 is the tag "<en>", band 99 "<de>".
// - Encoder: "encoded" [1, 128, 14] and "encoder_proj" [1, 14, 640] (the
//   same levels, zeros past 128); the caches come back + 1. The stateful
//   twin declares a state and takes and answers only "cache_len".
// - "decoder_joint_noencproj" takes "encoder_proj" [1, 1, 640];
//   "decoder_joint_argmax" answers the arg-max as "token_id" [1];
//   "joint_noencproj_batched" scores K projected frames, "logits" [1, K, 1, 129].
// - Options add 16-bit outputs and a deaf encoder (see below).
inline constexpr std::int64_t kBandEnglishTagId = 98;
inline constexpr std::int64_t kBandGermanTagId = 99;

struct BandCodedMultilingualOptions {
    // Decoding bundles besides the encoder, by stem.
    std::set<std::string> bundles{"decoder", "joint", "decoder_joint_argmax", "decoder_joint_noencproj",
                                  "decoder_joint", "joint_noencproj_batched"};
    bool statefulEncoder = false;
    // Whether the encoder answers "encoder_proj".
    bool encoderProj = true;
    // K, the frames of the batched joint.
    std::int64_t batchedFrames = 8;
    // "encoder_proj" as 16-bit floats, and the batched "logits".
    bool fp16Projection = false;
    bool fp16BatchedLogits = false;
    // A deaf encoder: while its "cache_len" input lies in [first, last] it
    // hears nothing ("encoded" and "encoder_proj" all zero, so every frame
    // decodes to blank). Its first chunk after a state reset sees 1, the
    // next 2, and so on.
    std::optional<std::pair<std::int64_t, std::int64_t>> deafCacheLen = std::nullopt;
};

[[nodiscard]] NemotronMultilingualStreamingConfig bandCodedMultilingualConfig();
void writeBandCodedMultilingualFolder(const std::filesystem::path& folder,
                                      const BandCodedMultilingualOptions& options = {});

// The metadata the folders carry: 8 mel bands, 8-frame chunks, vocabulary 8
// with blank 8, encoder width 4, one 4-wide prediction layer, prompts
// "auto" 101, "en" 0, "de" 1, "xx" 5 (a language without a tag).
[[nodiscard]] NemotronMultilingualStreamingConfig multilingualTestConfig();

void writeNemotronMultilingualFolder(const std::filesystem::path& folder,
                                     const NemotronMultilingualFolderOptions& options = {});
// One bundle of the folder by stem, as `writeNemotronMultilingualFolder` writes it.
void writeNemotronMultilingualBundle(const std::filesystem::path& bundle, const std::string& stem,
                                     const NemotronMultilingualFolderOptions& options = {});
void writeNemotronMultilingualMetadata(const std::filesystem::path& file,
                                       const NemotronMultilingualStreamingConfig& config);

// A package compiler for the tests: writes the package's program as a
// compiled bundle into a new folder of the scratch folder and returns it.
[[nodiscard]] std::filesystem::path compileNemotronTestPackage(const std::filesystem::path& package);

}  // namespace sonarith::testmodels
