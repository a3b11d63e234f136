#include "core/stt/engines/ParakeetTDTASRConfig.hpp"

namespace tolvane::ParakeetTDTASRConfig {

sonarith::ASRConfig make(bool serializationRequired) {
    if (!serializationRequired) return sonarith::ASRConfig::defaultConfig();
    return sonarith::ASRConfig(sonarith::ASRConfig::Parameters{.parallelChunkConcurrency = 1});
}

}  // namespace tolvane::ParakeetTDTASRConfig
