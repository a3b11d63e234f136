#pragma once
// Multi-dimensional arrays kept for reuse by shape and element type. The
// last array returned under a key is the first handed out again.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

namespace sonarith {

class MLArrayCache final {
public:
    struct CacheKey {
        std::vector<std::int64_t> shape;
        platform::MLMultiArrayDataType dataType;

        bool operator==(const CacheKey&) const = default;
    };
    struct CacheKeyHash {
        std::size_t operator()(const CacheKey& key) const noexcept;
    };

    explicit MLArrayCache(std::int64_t maxCacheSize = 100) : maxCacheSize_(maxCacheSize) {}

    // The last array returned under the key, as its previous user left it, or
    // a new zero-filled aligned array. Throws ANEMemoryUtils::ANEMemoryError.
    [[nodiscard]] std::shared_ptr<platform::MLMultiArray> getArray(const std::vector<std::int64_t>& shape,
                                                                   platform::MLMultiArrayDataType dataType);
    // Shapes given as numbers of any kind form the same key when their integer values are equal.
    template <typename Number>
    [[nodiscard]] std::shared_ptr<platform::MLMultiArray> getArray(const std::vector<Number>& shape,
                                                                   platform::MLMultiArrayDataType dataType) {
        return getArray(toIntegers(shape), dataType);
    }

    // Keeps the array while its key holds fewer than maxCacheSize / keys arrays.
    void returnArray(const std::shared_ptr<platform::MLMultiArray>& array);

    using ShapeAndType = std::pair<std::vector<std::int64_t>, platform::MLMultiArrayDataType>;
    // Makes min(5, maxCacheSize / pairs) arrays per pair, replacing what a key held.
    void prewarm(const std::vector<ShapeAndType>& shapes);

    // Drops every cached array.
    void clear();

    [[nodiscard]] std::int64_t maxCacheSize() const noexcept { return maxCacheSize_; }
    [[nodiscard]] std::size_t cachedCount(const std::vector<std::int64_t>& shape, platform::MLMultiArrayDataType dataType) const;
    [[nodiscard]] std::size_t keyCount() const;

private:
    template <typename Number>
    static std::vector<std::int64_t> toIntegers(const std::vector<Number>& shape) {
        std::vector<std::int64_t> out;
        for (const auto& d : shape) out.push_back(static_cast<std::int64_t>(d));
        return out;
    }

    std::unordered_map<CacheKey, std::vector<std::shared_ptr<platform::MLMultiArray>>, CacheKeyHash> cache_;
    std::int64_t maxCacheSize_;
    mutable std::mutex mutex_;
};

// The process-wide cache (maxCacheSize 100), made on first use.
[[nodiscard]] MLArrayCache& sharedMLArrayCache();

}  // namespace sonarith
