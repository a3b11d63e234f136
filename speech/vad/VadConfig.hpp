#pragma once
// The values of the voice activity detector: its settings, the recurrent
// state carried from one chunk of a signal to the next, and the score of one
// chunk.

#include <vector>

#include "platform/ml/MLModelConfiguration.hpp"

namespace sonarith {

struct VadConfig {
    // Speech probability at or above which a chunk counts as voice; also the
    // base of the segmentation and streaming thresholds.
    float defaultThreshold = 0.85F;
    // Carried with the settings; scoring does not depend on it.
    bool debugMode = false;
    // The compute units the model is loaded with.
    platform::MLComputeUnits computeUnits = platform::MLComputeUnits::cpuAndNeuralEngine;

    [[nodiscard]] static VadConfig defaultConfig() { return {}; }

    bool operator==(const VadConfig&) const = default;
};

// What one chunk hands to the next chunk of the same signal.
struct VadState {
    // Samples of the previous chunk placed before the next one.
    static constexpr int contextLength = 64;
    // Values of each recurrent vector.
    static constexpr int stateSize = 128;

    std::vector<float> hiddenState{};
    std::vector<float> cellState{};
    // The last samples of the previous (normalised) chunk.
    std::vector<float> context{};

    // All zeros: 128, 128 and 64 values.
    [[nodiscard]] static VadState initial();

    bool operator==(const VadState&) const = default;
};

struct VadResult {
    // As the model returns it.
    float probability = 0;
    // probability >= the manager's `defaultThreshold`.
    bool isVoiceActive = false;
    // Wall-clock seconds spent on the chunk.
    double processingTime = 0;
    // The state to pass with the next chunk of the same signal.
    VadState outputState{};

    bool operator==(const VadResult&) const = default;
};

}  // namespace sonarith
