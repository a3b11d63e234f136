#include "whisper/quorvexcore/MLModelUtilities.hpp"

namespace quorvexcore {

std::shared_ptr<platform::MLFeatureProvider> asyncPrediction(const platform::MLModel& model,
                                                             const platform::MLFeatureProvider& input,
                                                             const platform::MLPredictionOptions& options) {
    return model.prediction(input, options);
}

std::shared_ptr<platform::MLFeatureProvider> asyncPrediction(const platform::MLModel& model,
                                                             const platform::MLFeatureProvider& input,
                                                             platform::MLState& state,
                                                             const platform::MLPredictionOptions& options) {
    return model.prediction(input, state, options);
}

std::string_view description(platform::MLComputeUnits units) noexcept {
    const std::string_view name = caseName(units);
    return name.empty() ? "unknown" : name;
}

std::string_view displayName(platform::MLComputeUnits units) noexcept {
    switch (units) {
        case platform::MLComputeUnits::cpuOnly: return "CPU";
        case platform::MLComputeUnits::cpuAndGPU: return "GPU";
        case platform::MLComputeUnits::all: return "All";
        case platform::MLComputeUnits::cpuAndNeuralEngine: return "Neural Engine";
    }
    return "Unknown";
}

}  // namespace quorvexcore
