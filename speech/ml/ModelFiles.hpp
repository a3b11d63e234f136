#pragma once
// Small shared steps of the engines that run a pair of models on a waveform:
// loading a model by name from its folder, the 16-bit-scale waveform input
// and reading a multi-array output as floats.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/MLModelConfiguration.hpp"

namespace platform {
class MLFeatureProvider;
class MLModel;
class MLMultiArray;
}  // namespace platform

namespace sonarith {

// The model `name` of `folder`: "<name>.mlmodelc" when it exists, else
// "<name>.mlpackage" compiled by the runtime and loaded from the result.
// Null when neither exists; the runtime's compile and load errors pass
// unchanged (compiling a package is not available here and fails naming it).
[[nodiscard]] std::shared_ptr<platform::MLModel> loadModelByName(const std::filesystem::path& folder,
                                                                 std::string_view name,
                                                                 platform::MLComputeUnits computeUnits);

// A [1, n] 32-bit float array of the samples × 32768 (16-bit integer scale).
[[nodiscard]] std::shared_ptr<platform::MLMultiArray> int16ScaledWaveform(std::span<const float> samples);

// The multi-array output `name`, or null when there is none.
[[nodiscard]] std::shared_ptr<platform::MLMultiArray> multiArrayOutput(const platform::MLFeatureProvider& output,
                                                                       const std::string& name);

// The first `count` values in index order (at most the array's count), read
// through the strides; one memory copy for contiguous 32-bit floats.
[[nodiscard]] std::vector<float> leadingFloats(const platform::MLMultiArray& array, std::int64_t count);

}  // namespace sonarith
