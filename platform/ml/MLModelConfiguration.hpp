#pragma once
// How a model is loaded. Compute units are recorded and reported; every model
// runs on the CPU.

#include "base/EnumTable.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

using tolvane::allCases;
using tolvane::caseName;
using tolvane::fromRaw;
using tolvane::rawValue;

enum class MLComputeUnits : std::int32_t {
    cpuOnly = 0,
    cpuAndGPU = 1,
    all = 2,
    cpuAndNeuralEngine = 3,
};

constexpr auto enumTable(MLComputeUnits) {
    using enum MLComputeUnits;
    return tolvane::enumCaseNames<MLComputeUnits>({
        {cpuOnly, "cpuOnly"},
        {cpuAndGPU, "cpuAndGPU"},
        {all, "all"},
        {cpuAndNeuralEngine, "cpuAndNeuralEngine"},
    });
}

struct MLModelConfiguration {
    MLComputeUnits computeUnits = MLComputeUnits::all;
    bool allowLowPrecisionAccumulationOnGPU = false;
    // The function of a multifunction bundle to run; absent selects the default function.
    std::optional<std::string> functionName;

    bool operator==(const MLModelConfiguration&) const = default;
};

}  // namespace platform
