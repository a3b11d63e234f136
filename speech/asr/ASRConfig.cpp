#include "speech/asr/ASRConfig.hpp"

#include <algorithm>
#include <cmath>

namespace sonarith {

ASRConfig::ASRConfig(const Parameters& parameters)
    : sampleRate(parameters.sampleRate),
      tdtConfig(parameters.tdtConfig),
      encoderHiddenSize(parameters.encoderHiddenSize),
      parallelChunkConcurrency(std::max(1, parameters.parallelChunkConcurrency)),
      streamingEnabled(parameters.streamingEnabled),
      streamingThreshold(parameters.streamingThreshold),
      melChunkContextOverride(parameters.melChunkContext),
      dualDecodeArbitration(parameters.dualDecodeArbitration),
      seamGapRepair(parameters.seamGapRepair),
      seamGapRepairMinGapSeconds(std::isnan(parameters.seamGapRepairMinGapSeconds)
                                     ? 0.5
                                     : std::max(parameters.seamGapRepairMinGapSeconds, 0.5)) {}

const ASRConfig& ASRConfig::defaultConfig() {
    static const ASRConfig config{};
    return config;
}

}  // namespace sonarith
