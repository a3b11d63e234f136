#pragma once
// How a model is loaded. Compute units are recorded and reported; every model
// runs on the CPU.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class MLComputeUnits : std::int32_t {
    cpuOnly = 0,
    cpuAndGPU = 1,
    all = 2,
    cpuAndNeuralEngine = 3,
};

inline constexpr std::array<MLComputeUnits, 4> allMLComputeUnits{
    MLComputeUnits::cpuOnly, MLComputeUnits::cpuAndGPU, MLComputeUnits::all, MLComputeUnits::cpuAndNeuralEngine};

[[nodiscard]] constexpr std::int32_t rawValue(MLComputeUnits units) noexcept { return static_cast<std::int32_t>(units); }
[[nodiscard]] std::optional<MLComputeUnits> computeUnitsFromRaw(std::int32_t raw) noexcept;
[[nodiscard]] std::string_view caseName(MLComputeUnits units) noexcept;

struct MLModelConfiguration {
    MLComputeUnits computeUnits = MLComputeUnits::all;
    bool allowLowPrecisionAccumulationOnGPU = false;
    // The function of a multifunction bundle to run; absent selects the default function.
    std::optional<std::string> functionName;

    bool operator==(const MLModelConfiguration&) const = default;
};

}  // namespace platform
