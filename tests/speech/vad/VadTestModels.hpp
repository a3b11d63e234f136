#pragma once
// Small stand-ins for the Silero model with its real feature names and
// shapes. The level-coded bundle answers "vad_output" = mean of
// audio_input[64:4160] clipped to [0, 1] (a chunk of constant level p scores
// p), "new_hidden_state" = "hidden_state" + 1 (the chunks a state has seen)
// and "new_cell_state" = audio_input[0:128] (the context that was passed and
// the first 64 samples of the chunk).

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/MLFeatureValue.hpp"
#include "platform/ml/MLModel.hpp"

namespace sonarith::testing {

// Writes the level-coded bundle, with the empty "coremldata.bin" the model
// hub looks for in a compiled model.
void writeLevelCodedBundle(const std::filesystem::path& bundle);

// The level-coded bundle loaded from a fresh folder below `scratch`.
std::shared_ptr<platform::MLModel> loadLevelCodedModel(const std::filesystem::path& scratch);

using ModelOutputs = std::map<std::string, platform::MLFeatureValue>;
// A function model around `model` whose outputs `change` may rename, drop or replace.
std::shared_ptr<platform::MLModel> wrappedModel(std::shared_ptr<platform::MLModel> model,
                                                std::function<void(ModelOutputs&)> change);

// A 32-bit float array of `count` values, all `value`.
platform::MLFeatureValue floatArray(std::int64_t count, float value);

// `count` samples of constant level `level`.
std::vector<float> constantChunk(float level, std::size_t count = 4096);
// Chunks of 4096 samples of the given levels, one after another.
std::vector<float> levelSignal(const std::vector<float>& levels);

}  // namespace sonarith::testing
