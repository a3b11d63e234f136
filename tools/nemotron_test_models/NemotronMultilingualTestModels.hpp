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
#include <set>
#include <string>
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
