#pragma once
// The compiled model of one Nemotron 3 diarizer preset with its weight files
// and its input and output buffers, allocated once. `run` sends one chunk
// through the monolithic graph (chunk, speaker cache and FIFO as separate
// inputs); `runSplit` through the split graph (one packed sequence with an
// attention bias and an output mask, the chunk's pre-encode projection done
// here).
//
// A model folder holds the compiled model (or its uncompiled package of the
// same base name), "learnable_sil_emb.bin" (512 little-endian floats) and,
// for split presets, "pre_encode_proj_t.bin" (1024 x 512 floats). The hub
// cache also holds ".sonarith-nemotron3-weights" with the weights version.
//
// One diarizer uses an instance from one thread at a time. Copies share the
// model and the buffers.

#include "platform/ml/MLModelConfiguration.hpp"
#include "speech/diarization/nemotron3/Nemotron3Config.hpp"
#include "speech/hub/DownloadProgress.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace platform {
class MLModel;
class MLMultiArray;
}  // namespace platform

namespace sonarith {

struct Nemotron3StreamingState;

class Nemotron3Models {
public:
    struct Output {
        // A row of `numSpeakers` per encoder frame the model saw: cache rows,
        // FIFO rows, then the chunk's rows.
        std::vector<float> predictions;
        // The same at 10 ms (`upsampleFactor` rows per encoder frame).
        std::vector<float> highResPredictions;
        // A row of `preEncoderDims` per chunk encoder frame.
        std::vector<float> chunkEmbeddings;
        // Valid encoder frames of the chunk, left context included.
        int chunkLength = 0;
        double inputPrepSeconds = 0;
        double predictSeconds = 0;
        double readbackSeconds = 0;
    };

    // Loads directory/`modelFileName` (or its ".mlpackage", which the runtime
    // cannot compile here and names in its error) with the weight files of
    // `directory`. Throws Nemotron3Error::modelLoadFailed for missing or
    // malformed files; the runtime's load errors pass unchanged.
    [[nodiscard]] static Nemotron3Models load(const Nemotron3Config& config, const std::filesystem::path& directory,
                                              platform::MLComputeUnits computeUnits);
    // Fetches what is missing into <cache>/nemotron-3-diarization (a cache of
    // another weights version is replaced first), then loads. No cache folder
    // means the package's models folder.
    [[nodiscard]] static Nemotron3Models loadFromHuggingFace(const Nemotron3Config& config,
                                                             const std::optional<std::filesystem::path>& cacheDirectory,
                                                             platform::MLComputeUnits computeUnits,
                                                             const DownloadProgressHandler& progressHandler = {},
                                                             std::stop_token stop = {});

    // Allocates every buffer of `config`. `preEncodeProjection` is required
    // for a split graph.
    Nemotron3Models(const Nemotron3Config& config, std::shared_ptr<platform::MLModel> model,
                    std::vector<float> silenceEmbedding, std::optional<std::vector<float>> preEncodeProjection,
                    double compilationDuration);

    // One chunk (`chunkMelFrames` x `melFeatures` floats, frame-major, of which
    // `chunkLength` mel frames are valid) through the monolithic graph. Every
    // output must hold the rows the state update reads, else
    // Nemotron3Error::inferenceFailed names it. The state is only read.
    [[nodiscard]] Output run(std::span<const float> chunk, int chunkLength, const Nemotron3StreamingState& state,
                             const Nemotron3Config& config);
    // The same through the split graph; Nemotron3Error::invalidState on an
    // instance of a monolithic preset.
    [[nodiscard]] Output runSplit(std::span<const float> chunk, int chunkLength, const Nemotron3StreamingState& state,
                                  const Nemotron3Config& config);

    [[nodiscard]] const std::shared_ptr<platform::MLModel>& model() const { return model_; }
    [[nodiscard]] const std::vector<float>& silenceEmbedding() const { return *silenceEmbedding_; }
    [[nodiscard]] const std::optional<std::vector<float>>& preEncodeProjection() const { return *preEncodeProjection_; }
    [[nodiscard]] double compilationDuration() const { return compilationDuration_; }

    // Every element of an output array as floats, in index order (strides
    // honoured, half precision widened).
    [[nodiscard]] static std::vector<float> floats(const platform::MLMultiArray& array);

private:
    struct Buffers;

    std::shared_ptr<platform::MLModel> model_;
    std::shared_ptr<const std::vector<float>> silenceEmbedding_;
    std::shared_ptr<const std::optional<std::vector<float>>> preEncodeProjection_;
    double compilationDuration_ = 0;
    std::shared_ptr<Buffers> buffers_;
};

}  // namespace sonarith
