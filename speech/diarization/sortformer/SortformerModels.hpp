#pragma once
// The streaming Sortformer model bundle of one variant and precision with its
// six input arrays, allocated once: loading from a local path or from the
// model hub (with the hub's recovery), the compute units to use, the sizes
// the bundle was exported with and one model run over a chunk with the
// speaker cache and the FIFO.
//
// Model interface: inputs "chunk" float32 [1, chunkMelFrames, melFeatures]
// (time-major), "chunk_lengths" int32 [1], "spkcache" float32
// [1, spkcacheLen, preEncoderDims], "spkcache_lengths", "fifo" float32
// [1, fifoLen, preEncoderDims], "fifo_lengths"; outputs "speaker_preds_out"
// (else "speaker_preds": cache, FIFO and chunk frames, numSpeakers each),
// "chunk_pre_encoder_lengths_out" (else "chunk_pre_encoder_lengths") and
// "chunk_pre_encoder_embs_out" (else "chunk_pre_encoder_embs"; the first may
// be float16).
//
// The input arrays are shared by every run: one caller at a time. Copies
// share the model and the arrays.

#include "platform/ml/MLModelConfiguration.hpp"
#include "speech/hub/DownloadProgress.hpp"
#include "speech/hub/SortformerConfig.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <stop_token>
#include <vector>

namespace platform {
class MLModel;
class MLMultiArray;
}  // namespace platform

namespace sonarith {

class ANEMemoryOptimizer;

// The compiled bundle at `path`, loaded as it is; any other path is a model
// package that the runtime compiles first (which it cannot do here: its
// error names the package). Runtime errors pass unchanged.
[[nodiscard]] std::shared_ptr<platform::MLModel> loadSortformerModel(const std::filesystem::path& path,
                                                                     platform::MLComputeUnits computeUnits);

// The bundle `bundle` of the Sortformer repository through the model hub,
// with the bundle as the variant: downloaded into
// <modelsDirectory>/sortformer when missing, loaded, and on a failure a fresh
// download can cure purged, fetched and loaded once more. Null when the hub
// answers without it.
[[nodiscard]] std::shared_ptr<platform::MLModel> loadSortformerBundleFromHub(
    const std::string& bundle, const std::filesystem::path& modelsDirectory, platform::MLComputeUnits computeUnits,
    const DownloadProgressHandler& progressHandler, std::stop_token stop);

class SortformerModels {
public:
    // The sizes the bundle was exported with, from its metadata.
    struct EmbeddedConfig {
        int chunkLen = 0;
        int chunkLeftContext = 0;
        int chunkRightContext = 0;
        int fifoLen = 0;
        int spkcacheLen = 0;
        bool operator==(const EmbeddedConfig&) const = default;
    };

    struct MainModelOutput {
        // Cache, FIFO and chunk frames, numSpeakers values each.
        std::vector<float> predictions;
        // preEncoderDims values per chunk frame.
        std::vector<float> chunkEmbeddings;
        // Valid embedding frames of the chunk.
        int chunkLength = 0;
    };

    // Loads the bundle at `mainModelPath`; no compute units means the
    // recommendation for `config`.
    [[nodiscard]] static SortformerModels load(const SortformerConfig& config,
                                               const std::filesystem::path& mainModelPath,
                                               std::optional<platform::MLComputeUnits> computeUnits = std::nullopt);
    // Downloads the variant's bundle when needed (into <cacheDirectory or the
    // models folder>/sortformer) and loads it; a load failure a fresh
    // download can cure purges the folder and tries once more.
    // SortformerError::modelLoadFailed for a configuration without a variant,
    // before any request.
    [[nodiscard]] static SortformerModels loadFromHuggingFace(
        const SortformerConfig& config, const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
        std::optional<platform::MLComputeUnits> computeUnits = std::nullopt,
        const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});

    // Allocates the six input arrays for `config`'s sizes.
    SortformerModels(const SortformerConfig& config, std::shared_ptr<platform::MLModel> main,
                     double compilationDuration);

    // One chunk through the model. Inputs longer than their arrays are cut,
    // shorter ones zero-padded. The outputs must hold what the state update
    // reads (the cache, FIFO and chunk rows of predictions, the chunk's
    // embedding rows), else SortformerError::inferenceFailed.
    [[nodiscard]] MainModelOutput runMainModel(std::span<const float> chunk, int chunkLength,
                                               std::span<const float> spkcache, int spkcacheLength,
                                               std::span<const float> fifo, int fifoLength,
                                               const SortformerConfig& config);

    // The five metadata sizes; absent when any is missing or not a decimal integer.
    [[nodiscard]] std::optional<EmbeddedConfig> embeddedConfig() const;

    // CPU only for the fp16 high-context variants on machines with less than
    // 8 GiB, with a warning; all units otherwise.
    [[nodiscard]] static platform::MLComputeUnits recommendedComputeUnits(const SortformerConfig& config);
    [[nodiscard]] static platform::MLComputeUnits recommendedComputeUnits(const SortformerConfig& config,
                                                                          std::uint64_t physicalMemoryBytes);
    // Low-precision GPU accumulation; CPU and Neural Engine when "CI" is set
    // (any value), else all units.
    [[nodiscard]] static platform::MLModelConfiguration defaultConfiguration();

    [[nodiscard]] const std::shared_ptr<platform::MLModel>& mainModel() const { return mainModel_; }
    [[nodiscard]] double compilationDuration() const { return compilationDuration_; }

private:
    struct Inputs;

    std::shared_ptr<platform::MLModel> mainModel_;
    double compilationDuration_ = 0;
    std::shared_ptr<Inputs> inputs_;
};

}  // namespace sonarith
