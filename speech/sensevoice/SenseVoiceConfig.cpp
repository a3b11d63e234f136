#include "speech/sensevoice/SenseVoiceConfig.hpp"

namespace sonarith {

std::int64_t SenseVoiceConfig::pickBucket(std::int64_t frames) {
    for (const std::int64_t bucket : buckets) {
        if (frames <= bucket) return bucket;
    }
    return maxFrames;
}

}  // namespace sonarith
