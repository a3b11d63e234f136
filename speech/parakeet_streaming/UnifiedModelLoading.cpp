#include "speech/parakeet_streaming/UnifiedModelLoading.hpp"

#include <exception>
#include <string>

#include "base/Error.hpp"

namespace sonarith {

platform::MLModelConfiguration defaultUnifiedConfiguration() {
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = platform::MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

platform::MLModelConfiguration unifiedCpuOnlyConfiguration() {
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = platform::MLComputeUnits::cpuOnly;
    return configuration;
}

platform::MLModelConfiguration unifiedEncoderConfiguration(UnifiedEncoderPrecision precision,
                                                           const platform::MLModelConfiguration& configuration) {
    if (precision == UnifiedEncoderPrecision::int8 && configuration.computeUnits == platform::MLComputeUnits::all) {
        platform::MLModelConfiguration neuralEngine;
        neuralEngine.computeUnits = platform::MLComputeUnits::cpuAndNeuralEngine;
        return neuralEngine;
    }
    return configuration;
}

std::shared_ptr<platform::MLModel> loadUnifiedEncoder(const std::filesystem::path& bundle,
                                                      UnifiedEncoderPrecision precision,
                                                      const platform::MLModelConfiguration& configuration,
                                                      const AppLogger& logger) {
    try {
        return platform::MLModel::load(bundle, unifiedEncoderConfiguration(precision, configuration));
    } catch (const std::exception& error) {
        if (precision == UnifiedEncoderPrecision::int8) {
            logger.error(
                "int8 unified encoder failed to load. On some A-series chips (A16 verified) it cannot build an "
                "execution plan on any compute unit even from an intact download \u2014 retry with "
                "encoderPrecision: .fp16 (issue #828). Underlying error: " +
                tolvane::describeError(error));
        }
        throw;
    }
}

}  // namespace sonarith
