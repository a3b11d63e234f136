#pragma once
// The default model configuration of the package's engines.

#include "platform/ml/MLModelConfiguration.hpp"

namespace sonarith {

struct MLModelConfigurationUtils {
    // Low-precision accumulation on the GPU allowed, the given compute units,
    // every other setting at its default.
    [[nodiscard]] static platform::MLModelConfiguration defaultConfiguration(platform::MLComputeUnits computeUnits);
};

}  // namespace sonarith
