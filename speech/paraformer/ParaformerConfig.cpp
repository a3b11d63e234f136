#include "speech/paraformer/ParaformerConfig.hpp"

namespace sonarith {

std::int64_t ParaformerConfig::pickEncoderBucket(std::int64_t frames) {
    for (const std::int64_t bucket : encoderBuckets) {
        if (frames <= bucket) return bucket;
    }
    return encoderBuckets.back();
}

}  // namespace sonarith
