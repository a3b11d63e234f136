#pragma once
// Level-coded stand-ins for the chunked diarizer's two models, written with
// the bundle writer under their real file names.
//
// Segmentation ("audio" [1, 1, 160000] -> "segments" [1, 589, 7]): frame f
// covers samples [270 f, 270 f + 270); its mean absolute level picks the
// nearest class code 0.1 x class, so 0.1 is speaker 0 alone, 0.2 speaker 1,
// 0.3 speaker 2, 0.4 speakers 0 and 1, 0.5 speakers 0 and 2, 0.6 speakers 1
// and 2, silence no speaker.
//
// Embedding ("waveform" [3, 160000], "mask" [3, 589] -> "embedding" [3, 256]):
// per row, the mask-weighted mean level of the same frames becomes a narrow
// bump over the 256 values centred at level x 256, so each level is one voice
// and two levels 0.1 apart are orthogonal.

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLFeatureValue.hpp"

#include <cstddef>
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

constexpr std::size_t frameSamples = 270;
constexpr std::size_t segmentationFrames = 589;

void writeSegmentationBundle(const std::filesystem::path& bundle);
void writeEmbeddingBundle(const std::filesystem::path& bundle);
// Both bundles under their real names inside `folder`.
void writeDiarizerBundles(const std::filesystem::path& folder);

// `samples` samples alternating +level and -level (mean absolute level `level`).
std::vector<float> voice(float level, std::size_t samples);
// Appends `samples` samples of `level` (0: silence) to `recording`.
void append(std::vector<float>& recording, float level, std::size_t samples);

using ModelOutputs = std::map<std::string, platform::MLFeatureValue>;
using ModelFunction = std::function<ModelOutputs(const platform::MLFeatureProvider& input)>;
// A model with `model`'s description whose predictions run `function`.
std::shared_ptr<platform::MLModel> functionModel(const std::shared_ptr<platform::MLModel>& model,
                                                 ModelFunction function);
// The outputs of `model` for `input`, by name.
ModelOutputs predict(const platform::MLModel& model, const platform::MLFeatureProvider& input);
// Every element of an input array, in row-major order.
std::vector<float> values(const platform::MLFeatureProvider& input, const std::string& name);
// A float32 array of the given shape filled from `values` (row-major).
platform::MLFeatureValue floatArray(std::vector<std::int64_t> shape, const std::vector<float>& values);

}  // namespace sonarith::testing
