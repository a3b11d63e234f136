#include "speech/ml/MLArrayCache.hpp"

#include <algorithm>

#include "speech/ml/ANEMemoryUtils.hpp"

namespace sonarith {

std::size_t MLArrayCache::CacheKeyHash::operator()(const CacheKey& key) const noexcept {
    std::size_t h = std::hash<std::size_t>{}(key.shape.size());
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    for (auto d : key.shape) mix(std::hash<std::int64_t>{}(d));
    mix(std::hash<std::int32_t>{}(platform::rawValue(key.dataType)));
    return h;
}

std::shared_ptr<platform::MLMultiArray> MLArrayCache::getArray(const std::vector<std::int64_t>& shape,
                                                               platform::MLMultiArrayDataType dataType) {
    std::lock_guard lock(mutex_);
    auto found = cache_.find(CacheKey{shape, dataType});
    if (found != cache_.end() && !found->second.empty()) {
        auto array = found->second.back();
        found->second.pop_back();
        return array;
    }
    return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
}

void MLArrayCache::returnArray(const std::shared_ptr<platform::MLMultiArray>& array) {
    if (!array) return;
    std::lock_guard lock(mutex_);
    CacheKey key{array->shape(), array->dataType()};
    const auto keys = static_cast<std::int64_t>(cache_.size());
    auto found = cache_.find(key);
    const auto length = found == cache_.end() ? 0 : static_cast<std::int64_t>(found->second.size());
    if (length < maxCacheSize_ / std::max<std::int64_t>(keys, 1)) cache_[key].push_back(array);
}

void MLArrayCache::prewarm(const std::vector<ShapeAndType>& shapes) {
    if (shapes.empty()) return;
    std::lock_guard lock(mutex_);
    const auto count = std::min<std::int64_t>(5, maxCacheSize_ / static_cast<std::int64_t>(shapes.size()));
    for (const auto& [shape, dataType] : shapes) {
        std::vector<std::shared_ptr<platform::MLMultiArray>> arrays;
        try {
            for (std::int64_t k = 0; k < count; ++k) arrays.push_back(ANEMemoryUtils::createAlignedArray(shape, dataType, true));
        } catch (const tolvane::Error&) {
            continue;  // nothing is stored for a pair that cannot be made
        }
        cache_[CacheKey{shape, dataType}] = std::move(arrays);
    }
}

void MLArrayCache::clear() {
    std::lock_guard lock(mutex_);
    cache_.clear();
}

std::size_t MLArrayCache::cachedCount(const std::vector<std::int64_t>& shape, platform::MLMultiArrayDataType dataType) const {
    std::lock_guard lock(mutex_);
    auto found = cache_.find(CacheKey{shape, dataType});
    return found == cache_.end() ? 0 : found->second.size();
}

std::size_t MLArrayCache::keyCount() const {
    std::lock_guard lock(mutex_);
    return cache_.size();
}

MLArrayCache& sharedMLArrayCache() {
    static MLArrayCache cache(100);
    return cache;
}

}  // namespace sonarith
