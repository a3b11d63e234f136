#pragma once
// A level-coded stand-in for the whole-file diarizer's model set, written with
// the real folder, file, feature names, data types and shape constraints.
// The audio is made of constant-level blocks; every model reads levels:
//
// - Segmentation.mlmodelc: "audio" [n, 1, 160000] (n 1…32) -> "segments"
//   [n, 250, 7]: the mean level L of each 640-sample (40 ms) frame gives
//   logit_k = -4000 (L - 0.1 k)^2, so level 0 is silence, 0.1 local speaker
//   0, 0.2 speaker 1, 0.3 speaker 2 and 0.4 speakers 0 and 1.
// - FBank.mlmodelc: "audio" [1, 1, 160000] -> "fbank_features" [1, 1, 998],
//   the mean of 400 samples every 160 samples.
// - Embedding.mlmodelc: "fbank_features" [1, 1, 998] and "weights" [1, 998]
//   -> "embedding" [1, 256] with e_j = exp(-4000 (M - 0.1 j)^2), M the
//   weighted mean level: one-hot by level.
// - PldaRho.mlmodelc: "embeddings" [n, 256] (n 1…32) -> "rho" [n, 128], the
//   first 128 values × 40. Clustering weighs every embedding into every
//   speaker's centroid by its soft responsibility; from a scale of about 20
//   two codes fall into separate clusters, but each centroid still carries
//   the other code at a few parts per million. At 40 that share is below
//   1e-20, so the speakers' centroids stay one-hot.
// - plda-parameters.json: psi of 128 ones.
// Each bundle carries an empty "coremldata.bin", as compiled bundles do.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::testing {

inline constexpr const char* offlineDiarizerFolderName = "speaker-diarization";

void writeLevelSegmentationModel(const std::filesystem::path& bundle);
void writeLevelFBankModel(const std::filesystem::path& bundle);
void writeLevelEmbeddingModel(const std::filesystem::path& bundle);
void writeLevelPldaRhoModel(const std::filesystem::path& bundle);

// "plda-parameters.json" text whose psi holds `values` in little-endian
// float32, Base64 wrapped every `lineLength` characters when given.
[[nodiscard]] std::string pldaParametersText(const std::vector<float>& values,
                                             std::optional<std::size_t> lineLength = std::nullopt);

// The whole set into `folder` (the repository folder itself), with the
// revision marker ".sonarith-revision" when a revision is given.
void writeLevelCodedDiarizerSet(const std::filesystem::path& folder,
                                const std::optional<std::string>& revision = std::nullopt);

// Samples of consecutive constant-level blocks: (seconds, level) pairs.
[[nodiscard]] std::vector<float> levelBlocks(const std::vector<std::pair<double, float>>& blocks,
                                             int sampleRate = 16000);

}  // namespace tolvane::testing
