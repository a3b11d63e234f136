#pragma once
// Running a model prediction the way the Whisper stages call it, and the
// texts of the compute-unit choices.

#include <memory>
#include <string_view>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLPredictionOptions.hpp"
#include "platform/ml/MLState.hpp"

namespace quorvexcore {

// The model's prediction, on the calling thread; the model's failures pass on unchanged.
[[nodiscard]] std::shared_ptr<platform::MLFeatureProvider> asyncPrediction(
    const platform::MLModel& model, const platform::MLFeatureProvider& input,
    const platform::MLPredictionOptions& options = {});
// The same for a stateful model with its state.
[[nodiscard]] std::shared_ptr<platform::MLFeatureProvider> asyncPrediction(
    const platform::MLModel& model, const platform::MLFeatureProvider& input, platform::MLState& state,
    const platform::MLPredictionOptions& options = {});

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine"; "unknown" for any other value.
[[nodiscard]] std::string_view description(platform::MLComputeUnits units) noexcept;
// "CPU", "GPU", "All", "Neural Engine"; "Unknown" for any other value.
[[nodiscard]] std::string_view displayName(platform::MLComputeUnits units) noexcept;

}  // namespace quorvexcore
