#include "platform/ml/MLMultiArray.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/ml/Float16.hpp"
#include "platform/ml/MLModelError.hpp"

namespace platform {

namespace {

constexpr std::int64_t kMaxBytes = std::int64_t{1} << 40;

MLModelError arrayError(std::string detail) { return {MLModelError::Case::invalidArray, std::move(detail)}; }

}  // namespace

std::size_t elementSize(MLMultiArrayDataType type) noexcept {
    switch (type) {
        case MLMultiArrayDataType::float16: return 2;
        case MLMultiArrayDataType::float32: return 4;
        case MLMultiArrayDataType::float64: return 8;
        case MLMultiArrayDataType::int32: return 4;
        case MLMultiArrayDataType::int8: return 1;
    }
    return 4;
}

std::string shapeDescription(std::span<const std::int64_t> shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

std::string shapeDimensionsText(std::span<const std::int64_t> shape) {
    std::string text;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += "x";
        text += std::to_string(shape[i]);
    }
    return text;
}

std::vector<std::int64_t> MLMultiArray::contiguousStrides(std::span<const std::int64_t> shape) {
    std::vector<std::int64_t> strides(shape.size(), 1);
    std::int64_t running = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        strides[i] = running;
        if (shape[i] > 0 && running <= std::numeric_limits<std::int64_t>::max() / shape[i]) running *= shape[i];
    }
    return strides;
}

void MLMultiArray::validateLayout() {
    if (strides_.size() != shape_.size()) {
        throw arrayError("the shape " + shapeDescription(shape_) + " and the strides " +
                         shapeDescription(strides_) + " differ in length");
    }
    std::int64_t count = 1;
    std::int64_t extent = 1;  // elements from the first to one past the last
    bool empty = false;
    const auto size = static_cast<std::int64_t>(elementSize(dataType_));
    for (std::size_t i = 0; i < shape_.size(); ++i) {
        if (shape_[i] < 0) throw arrayError("negative dimension in shape " + shapeDescription(shape_));
        if (strides_[i] < 0) throw arrayError("negative stride in " + shapeDescription(strides_));
        if (shape_[i] == 0) empty = true;
        if (__builtin_mul_overflow(count, shape_[i], &count) || count > kMaxBytes / size) {
            throw arrayError("the shape " + shapeDescription(shape_) + " is too large");
        }
        if (shape_[i] > 0) {
            std::int64_t span = 0;
            if (__builtin_mul_overflow(shape_[i] - 1, strides_[i], &span) ||
                __builtin_add_overflow(extent, span, &extent) || extent > kMaxBytes / size) {
                throw arrayError("the strides " + shapeDescription(strides_) + " are too large");
            }
        }
    }
    count_ = count;
    if (empty) {
        byteCount_ = 0;
    } else {
        std::int64_t padded = extent;
        if (!shape_.empty()) {
            std::int64_t outer = 0;
            if (!__builtin_mul_overflow(shape_[0], strides_[0], &outer) && outer > padded && outer <= kMaxBytes / size) {
                padded = outer;
            }
        }
        byteCount_ = static_cast<std::size_t>(padded * size);
    }
}

MLMultiArray::MLMultiArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType)
    : shape_(std::move(shape)), dataType_(dataType) {
    strides_ = contiguousStrides(shape_);
    validateLayout();
    std::size_t bytes = (byteCount_ + 63) / 64 * 64;
    if (bytes == 0) bytes = 64;
    data_ = std::aligned_alloc(64, bytes);
    if (data_ == nullptr) throw MLModelError(MLModelError::Case::allocationFailed, std::to_string(bytes) + " bytes");
    std::memset(data_, 0, bytes);
    deallocator_ = [](void* p) { std::free(p); };
}

MLMultiArray::MLMultiArray(void* dataPointer, std::vector<std::int64_t> shape, MLMultiArrayDataType dataType,
                           std::vector<std::int64_t> strides, Deallocator deallocator)
    : shape_(std::move(shape)), strides_(std::move(strides)), dataType_(dataType) {
    if (dataPointer == nullptr) throw arrayError("no memory was given");
    validateLayout();
    data_ = dataPointer;
    deallocator_ = std::move(deallocator);
}

MLMultiArray::~MLMultiArray() {
    if (deallocator_) deallocator_(data_);
}

bool MLMultiArray::isContiguous() const noexcept { return strides_ == contiguousStrides(shape_); }

std::int64_t MLMultiArray::offsetOfLinearIndex(std::int64_t index) const {
    if (index < 0 || index >= count_) {
        throw arrayError("index " + std::to_string(index) + " is outside an array of " + std::to_string(count_) +
                         " elements");
    }
    std::int64_t offset = 0;
    for (std::size_t i = shape_.size(); i-- > 0;) {
        const std::int64_t d = shape_[i];
        offset += (index % d) * strides_[i];
        index /= d;
    }
    return offset;
}

std::int64_t MLMultiArray::offsetOfIndices(std::span<const std::int64_t> indices) const {
    if (indices.size() != shape_.size()) throw arrayError("the index has the wrong number of dimensions");
    std::int64_t offset = 0;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (indices[i] < 0 || indices[i] >= shape_[i]) throw arrayError("index outside the array");
        offset += indices[i] * strides_[i];
    }
    return offset;
}

double MLMultiArray::valueAtOffset(std::int64_t offset) const noexcept {
    switch (dataType_) {
        case MLMultiArrayDataType::float16: return halfToFloat(static_cast<const std::uint16_t*>(data_)[offset]);
        case MLMultiArrayDataType::float32: return static_cast<const float*>(data_)[offset];
        case MLMultiArrayDataType::float64: return static_cast<const double*>(data_)[offset];
        case MLMultiArrayDataType::int32: return static_cast<const std::int32_t*>(data_)[offset];
        case MLMultiArrayDataType::int8: return static_cast<const std::int8_t*>(data_)[offset];
    }
    return 0;
}

namespace {
template <typename I>
I saturate(double value) {
    if (value != value) return 0;
    if (value <= static_cast<double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
    if (value >= static_cast<double>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
    return static_cast<I>(value);
}
}  // namespace

void MLMultiArray::setValueAtOffset(std::int64_t offset, double value) noexcept {
    switch (dataType_) {
        case MLMultiArrayDataType::float16:
            static_cast<std::uint16_t*>(data_)[offset] = floatToHalf(static_cast<float>(value));
            break;
        case MLMultiArrayDataType::float32: static_cast<float*>(data_)[offset] = static_cast<float>(value); break;
        case MLMultiArrayDataType::float64: static_cast<double*>(data_)[offset] = value; break;
        case MLMultiArrayDataType::int32: static_cast<std::int32_t*>(data_)[offset] = saturate<std::int32_t>(value); break;
        case MLMultiArrayDataType::int8: static_cast<std::int8_t*>(data_)[offset] = saturate<std::int8_t>(value); break;
    }
}

double MLMultiArray::value(std::int64_t index) const { return valueAtOffset(offsetOfLinearIndex(index)); }
void MLMultiArray::setValue(std::int64_t index, double value) { setValueAtOffset(offsetOfLinearIndex(index), value); }
double MLMultiArray::value(std::span<const std::int64_t> indices) const { return valueAtOffset(offsetOfIndices(indices)); }
void MLMultiArray::setValue(std::span<const std::int64_t> indices, double value) {
    setValueAtOffset(offsetOfIndices(indices), value);
}

}  // namespace platform
