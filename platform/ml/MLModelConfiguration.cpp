#include "platform/ml/MLModelConfiguration.hpp"

namespace platform {

std::optional<MLComputeUnits> computeUnitsFromRaw(std::int32_t raw) noexcept {
    for (auto units : allMLComputeUnits) {
        if (rawValue(units) == raw) return units;
    }
    return std::nullopt;
}

std::string_view caseName(MLComputeUnits units) noexcept {
    switch (units) {
        case MLComputeUnits::cpuOnly: return "cpuOnly";
        case MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
        case MLComputeUnits::all: return "all";
        case MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    return "all";
}

}  // namespace platform
