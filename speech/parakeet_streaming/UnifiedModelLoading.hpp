#pragma once
// What both Parakeet Unified recognizers do alike when they load: the
// configurations of the three models and the encoder load that explains an
// int8 failure in the log.

#include <filesystem>
#include <memory>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/hub/ModelPrecisions.hpp"

namespace sonarith {

// CPU and Neural Engine, low-precision GPU accumulation allowed: the encoder
// configuration of a recognizer constructed without one.
[[nodiscard]] platform::MLModelConfiguration defaultUnifiedConfiguration();
// The decoder's and the joint's: CPU only.
[[nodiscard]] platform::MLModelConfiguration unifiedCpuOnlyConfiguration();
// `configuration`, except that an int8 encoder asked to run on all compute
// units gets a fresh CPU-and-Neural-Engine configuration.
[[nodiscard]] platform::MLModelConfiguration unifiedEncoderConfiguration(
    UnifiedEncoderPrecision precision, const platform::MLModelConfiguration& configuration);
// Loads the encoder bundle; when an int8 encoder fails, logs why that may
// happen at level error before the error passes on.
[[nodiscard]] std::shared_ptr<platform::MLModel> loadUnifiedEncoder(const std::filesystem::path& bundle,
                                                                    UnifiedEncoderPrecision precision,
                                                                    const platform::MLModelConfiguration& configuration,
                                                                    const AppLogger& logger);

}  // namespace sonarith
