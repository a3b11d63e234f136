#pragma once
// The LocalVQE enhancer's configuration: model generation, block size and
// where the model runs.

#include "platform/ml/MLModelConfiguration.hpp"
#include "speech/hub/ModelPrecisions.hpp"

namespace sonarith {

struct LocalVqeConfig {
    LocalVqeVariant variant = LocalVqeVariant::v13;
    LocalVqeChunk chunk = LocalVqeChunk::batch256ms;
    platform::MLComputeUnits computeUnits = platform::MLComputeUnits::cpuOnly;

    // v1.3, 4096 samples per call, CPU only.
    [[nodiscard]] static LocalVqeConfig defaultConfig() { return {}; }

    bool operator==(const LocalVqeConfig&) const = default;
};

}  // namespace sonarith
