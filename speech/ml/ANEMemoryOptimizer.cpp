#include "speech/ml/ANEMemoryOptimizer.hpp"

#include <algorithm>
#include <cstring>

#include "speech/ml/DiarizerError.hpp"

namespace sonarith {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::createAlignedArray(const std::vector<std::int64_t>& shape,
                                                                     MLMultiArrayDataType dataType) {
    try {
        return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
    } catch (...) {
        throw DiarizerError(DiarizerError::Case::memoryAllocationFailed);
    }
}

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::getPooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape,
                                                                  MLMultiArrayDataType dataType) {
    std::lock_guard lock(bufferLock_);
    auto found = bufferPool_.find(key);
    if (found != bufferPool_.end() && found->second->shape() == shape && found->second->dataType() == dataType) {
        return found->second;
    }
    auto array = createAlignedArray(shape, dataType);
    bufferPool_[key] = array;
    return array;
}

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::initializePooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape,
                                                                         MLMultiArrayDataType dataType) {
    std::lock_guard lock(bufferLock_);
    auto array = createAlignedArray(shape, dataType);
    bufferPool_[key] = array;
    return array;
}

void ANEMemoryOptimizer::clearBufferPool() {
    std::lock_guard lock(bufferLock_);
    bufferPool_ = {};
}

void ANEMemoryOptimizer::optimizedCopy(std::span<const float> from, MLMultiArray& to, std::int64_t offset, bool pad) const {
    if (to.dataType() != MLMultiArrayDataType::float32) return;
    const std::int64_t count = to.count();
    if (offset < 0 || offset > count) tolvane::fatal("optimizedCopy needs 0 <= offset <= the destination's count");
    const std::int64_t n = std::min<std::int64_t>(count - offset, static_cast<std::int64_t>(from.size()));
    auto* destination = static_cast<float*>(to.dataPointer());
    if (n > 0) std::memcpy(destination + offset, from.data(), static_cast<std::size_t>(n) * sizeof(float));
    if (pad && offset + n < count) {
        std::fill(destination + offset + n, destination + count, 0.0f);
    }
}

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::createZeroCopyView(const std::shared_ptr<MLMultiArray>& from,
                                                                     const std::vector<std::int64_t>& shape, std::int64_t offset) const {
    const auto strides = ANEMemoryUtils::calculateOptimalStrides(shape);
    const std::int64_t needed = shape.empty() ? 0 : strides[0] * shape[0];
    const std::int64_t available = from->shape().empty() ? 0 : from->strides()[0] * from->shape()[0];
    if (offset < 0 || offset + needed > available) throw DiarizerError(DiarizerError::Case::invalidArrayBounds);
    return ANEMemoryUtils::createZeroCopyView(from, offset, shape, strides);
}

}  // namespace sonarith
