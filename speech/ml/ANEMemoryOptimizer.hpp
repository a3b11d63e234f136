#pragma once
// Named, reusable aligned arrays (a buffer pool) for one model pipeline, with
// copy and view operations that report failures as diarizer errors.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"
#include "speech/ml/ANEMemoryUtils.hpp"

namespace sonarith {

class ANEMemoryOptimizer final {
public:
    static constexpr std::size_t aneAlignment = ANEMemoryUtils::aneAlignment;
    static constexpr std::int64_t aneTileSize = ANEMemoryUtils::aneTileSize;

    ANEMemoryOptimizer() = default;

    // A zero-filled aligned array; any failure is DiarizerError.memoryAllocationFailed.
    [[nodiscard]] std::shared_ptr<platform::MLMultiArray> createAlignedArray(const std::vector<std::int64_t>& shape,
                                                                             platform::MLMultiArrayDataType dataType);
    // The pooled array of a key when its shape and type fit, else a new one stored under the key.
    [[nodiscard]] std::shared_ptr<platform::MLMultiArray> getPooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape,
                                                                          platform::MLMultiArrayDataType dataType);
    // Always a fresh zero-filled array stored under the key.
    [[nodiscard]] std::shared_ptr<platform::MLMultiArray> initializePooledBuffer(const std::string& key,
                                                                                 const std::vector<std::int64_t>& shape,
                                                                                 platform::MLMultiArrayDataType dataType);
    void clearBufferPool();

    // Copies floats into a 32-bit float array at an element offset of its
    // memory; with `pad`, zeroes the rest of its elements. Other types are left alone.
    void optimizedCopy(std::span<const float> from, platform::MLMultiArray& to, std::int64_t offset, bool pad) const;
    template <typename Sequence>
    void optimizedCopy(const Sequence& from, platform::MLMultiArray& to, std::int64_t offset, bool pad) const {
        std::vector<float> values;
        for (const auto& v : from) values.push_back(static_cast<float>(v));
        optimizedCopy(std::span<const float>(values), to, offset, pad);
    }

    // A view with optimal strides; DiarizerError.invalidArrayBounds when it does not fit.
    [[nodiscard]] std::shared_ptr<platform::MLMultiArray> createZeroCopyView(const std::shared_ptr<platform::MLMultiArray>& from,
                                                                             const std::vector<std::int64_t>& shape,
                                                                             std::int64_t offset) const;

private:
    std::map<std::string, std::shared_ptr<platform::MLMultiArray>> bufferPool_;
    std::mutex bufferLock_;
};

}  // namespace sonarith
