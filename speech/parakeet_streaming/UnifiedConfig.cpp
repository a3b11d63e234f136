#include "speech/parakeet_streaming/UnifiedConfig.hpp"

#include "base/Error.hpp"

namespace sonarith {

std::string UnifiedConfig::contextSuffix() const {
    return std::to_string(leftFrames) + "_" + std::to_string(chunkFrames) + "_" + std::to_string(rightFrames);
}

void UnifiedConfig::validateForStreaming() const {
    if (chunkFrames < 1 || frameSamples < 1 || sampleRate < 1 || leftFrames < 0 || rightFrames < 0) {
        tolvane::fatal("UnifiedConfig " + contextSuffix() + " with frames of " + std::to_string(frameSamples) +
                       " samples at " + std::to_string(sampleRate) +
                       " Hz cannot drive a recognizer: chunk, frame and rate must be at least 1, contexts at least 0");
    }
}

UnifiedConfig UnifiedConfig::context(std::int64_t left, std::int64_t chunk, std::int64_t right) {
    UnifiedConfig config;
    config.leftFrames = left;
    config.chunkFrames = chunk;
    config.rightFrames = right;
    return config;
}

}  // namespace sonarith
