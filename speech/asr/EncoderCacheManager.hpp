#pragma once
// The cache tensors of a cache-aware streaming encoder: zero-filled ones to
// start (or restart) an utterance, and the updated ones read back from an
// encoder prediction.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace sonarith::EncoderCacheManager {

// Shapes of the three caches, from the caller's model description.
struct CacheConfig {
    std::vector<std::int64_t> channelShape;
    std::vector<std::int64_t> timeShape;
    std::vector<std::int64_t> lenShape;
    bool operator==(const CacheConfig&) const = default;
};

struct Caches {
    std::shared_ptr<platform::MLMultiArray> channel;
    std::shared_ptr<platform::MLMultiArray> time;
    std::shared_ptr<platform::MLMultiArray> len;
};

// A new array of that shape and type, every element zero. Throws the
// runtime's MLModelError when the array cannot be made.
[[nodiscard]] std::shared_ptr<platform::MLMultiArray> createZeroArray(const std::vector<std::int64_t>& shape,
                                                                      platform::MLMultiArrayDataType dataType);

// Channel and time caches as 32-bit floats, the length as 32-bit integers,
// all zero, built in that order; the first failure is thrown.
[[nodiscard]] Caches createInitialCaches(const CacheConfig& config);

// The three named outputs as arrays; null for a name the output lacks or
// whose value is no array.
[[nodiscard]] Caches extractCachesFromOutput(const platform::MLFeatureProvider& output, const std::string& channelKey,
                                             const std::string& timeKey, const std::string& lenKey);

}  // namespace sonarith::EncoderCacheManager
