#pragma once
// The whole-file Sortformer model bundle with its two input arrays, allocated
// once and rewritten by every window run.
//
// Model interface: "mel" float32 [1, 128, 3072] (feature-major: bin j of
// window frame t at j x 3072 + t; frames past the valid length are 0),
// "mel_length" int32 [1] (valid mel frames) -> "speaker_preds" (frame-major,
// 4 values per output frame).
//
// The input arrays are shared: one run at a time. Copies share the model and
// the arrays.

#include "platform/ml/MLModelConfiguration.hpp"
#include "speech/diarization/sortformer/OfflineSortformerConfig.hpp"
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

class ANEMemoryOptimizer;

class OfflineSortformerModels {
public:
    // The compiled bundle at `modelPath` as it is; another path is a model
    // package the runtime must compile (not available here; its error names it).
    [[nodiscard]] static OfflineSortformerModels load(const OfflineSortformerConfig& config,
                                                      const std::filesystem::path& modelPath,
                                                      platform::MLComputeUnits computeUnits);
    // The precision's offline bundle from <cacheDirectory or the models
    // folder>/sortformer, downloaded when needed, with the hub's recovery.
    [[nodiscard]] static OfflineSortformerModels loadFromHuggingFace(
        const OfflineSortformerConfig& config, const std::optional<std::filesystem::path>& cacheDirectory,
        platform::MLComputeUnits computeUnits, const DownloadProgressHandler& progressHandler = {},
        std::stop_token stop = {});

    OfflineSortformerModels(const OfflineSortformerConfig& config, std::shared_ptr<platform::MLModel> main,
                            double compilationDuration);

    // One window: the first min(windowMelFrames, validMelFrames) frames of the
    // time-major features (as many as they hold), zeros after them. Returns
    // every value of "speaker_preds"; SortformerError::inferenceFailed
    // ("Missing speaker_preds") when it is absent, not a float array, or
    // shorter than one value per slot for each valid output frame.
    [[nodiscard]] std::vector<float> runOffline(std::span<const float> melTimeMajor, int validMelFrames);

    [[nodiscard]] const std::shared_ptr<platform::MLModel>& mainModel() const { return mainModel_; }
    [[nodiscard]] double compilationDuration() const { return compilationDuration_; }
    [[nodiscard]] const OfflineSortformerConfig& config() const { return config_; }
    [[nodiscard]] const std::shared_ptr<platform::MLMultiArray>& melArray() const;
    [[nodiscard]] const std::shared_ptr<platform::MLMultiArray>& melLengthArray() const;

private:
    struct Inputs;

    std::shared_ptr<platform::MLModel> mainModel_;
    double compilationDuration_ = 0;
    OfflineSortformerConfig config_;
    std::shared_ptr<Inputs> inputs_;
};

}  // namespace sonarith
