#include "speech/asr/EncoderCacheManager.hpp"

namespace sonarith::EncoderCacheManager {

namespace {

std::shared_ptr<platform::MLMultiArray> encoderCacheOutput(const platform::MLFeatureProvider& output, const std::string& key) {
    const auto value = output.featureValue(key);
    return value ? value->multiArrayValue() : nullptr;
}

}  // namespace

std::shared_ptr<platform::MLMultiArray> createZeroArray(const std::vector<std::int64_t>& shape,
                                                        platform::MLMultiArrayDataType dataType) {
    // New runtime arrays start zero-filled.
    return std::make_shared<platform::MLMultiArray>(shape, dataType);
}

Caches createInitialCaches(const CacheConfig& config) {
    auto channel = createZeroArray(config.channelShape, platform::MLMultiArrayDataType::float32);
    auto time = createZeroArray(config.timeShape, platform::MLMultiArrayDataType::float32);
    auto len = createZeroArray(config.lenShape, platform::MLMultiArrayDataType::int32);
    return {std::move(channel), std::move(time), std::move(len)};
}

Caches extractCachesFromOutput(const platform::MLFeatureProvider& output, const std::string& channelKey,
                               const std::string& timeKey, const std::string& lenKey) {
    return {encoderCacheOutput(output, channelKey), encoderCacheOutput(output, timeKey), encoderCacheOutput(output, lenKey)};
}

}  // namespace sonarith::EncoderCacheManager
