#pragma once
// Models for the LocalVQE tests: a generated bundle whose output is its input
// difference delayed by exactly 256 samples, and function models with
// chosen interfaces and behaviour.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/MLFeatureValue.hpp"
#include "platform/ml/MLModel.hpp"

namespace sonarith::testing {

// A compiled bundle with inputs mic and ref of [1, S] and state in_buf of
// [1, 256]; enhanced = in_buf followed by (mic − ref)[0, S − 256), out_buf =
// (mic − ref)[S − 256, S). Its output is mic − ref, 256 samples late.
void writeDelayIdentityBundle(const std::filesystem::path& bundle, int samplesPerCall);

// One feature of a function model's interface: a float array of `shape`.
struct LocalVqeFeature {
    std::string name;
    std::vector<std::int64_t> shape;
};

using LocalVqeOutputs = std::map<std::string, platform::MLFeatureValue>;
using LocalVqeFunction = std::function<LocalVqeOutputs(const platform::MLFeatureProvider& input)>;

// A function model with these inputs and outputs, answering with `function`.
std::shared_ptr<platform::MLModel> localVqeFunctionModel(const std::vector<LocalVqeFeature>& inputs,
                                                         const std::vector<LocalVqeFeature>& outputs,
                                                         LocalVqeFunction function);

// mic [1, S], ref [1, S], in_buf and out_buf [1, 256], enhanced [1, S]:
// the delay-identity model's interface.
std::vector<LocalVqeFeature> localVqeInputs(int samplesPerCall);
std::vector<LocalVqeFeature> localVqeOutputs(int samplesPerCall);

// Wraps `model` and counts its predictions.
std::shared_ptr<platform::MLModel> countingModel(std::shared_ptr<platform::MLModel> model,
                                                 std::shared_ptr<std::atomic<int>> calls);

// A float array of `shape` with every element `value`.
platform::MLFeatureValue localVqeArray(const std::vector<std::int64_t>& shape, float value);

// Random samples in [-1, 1) from `seed`.
std::vector<float> randomSamples(std::size_t count, unsigned seed);

}  // namespace sonarith::testing
