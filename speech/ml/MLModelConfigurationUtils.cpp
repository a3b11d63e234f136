#include "speech/ml/MLModelConfigurationUtils.hpp"

namespace sonarith {

platform::MLModelConfiguration MLModelConfigurationUtils::defaultConfiguration(platform::MLComputeUnits computeUnits) {
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

}  // namespace sonarith
