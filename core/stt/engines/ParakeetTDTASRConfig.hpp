#pragma once
// The configuration the runtime builds its Parakeet TDT managers with.

#include "speech/asr/ASRConfig.hpp"

namespace tolvane::ParakeetTDTASRConfig {

// The default configuration; where predictions must be serialised, one chunk
// at a time instead of several.
[[nodiscard]] sonarith::ASRConfig make(bool serializationRequired);

}  // namespace tolvane::ParakeetTDTASRConfig
