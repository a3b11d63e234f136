#include "platform/ml/MLTensor.hpp"

#include <cstring>

#include "platform/ml/MLModelError.hpp"

namespace platform {

namespace {

template <typename T>
std::shared_ptr<const MLMultiArray> tensorStorage(std::vector<std::int64_t> shape, MLMultiArrayDataType type,
                                                  const std::vector<T>& scalars) {
    auto storage = std::make_shared<MLMultiArray>(std::move(shape), type);
    if (storage->count() != static_cast<std::int64_t>(scalars.size())) {
        throw MLModelError(MLModelError::Case::invalidArray,
                           std::to_string(scalars.size()) + " scalars do not fill a tensor of shape " +
                               shapeDescription(storage->shape()));
    }
    if (!scalars.empty()) std::memcpy(storage->dataPointer(), scalars.data(), scalars.size() * sizeof(T));
    return storage;
}

}  // namespace

MLTensor::MLTensor(std::vector<std::int64_t> shape, std::vector<float> scalars)
    : storage_(tensorStorage(std::move(shape), MLMultiArrayDataType::float32, scalars)) {}

MLTensor::MLTensor(std::vector<std::int64_t> shape, std::vector<std::int32_t> scalars)
    : storage_(tensorStorage(std::move(shape), MLMultiArrayDataType::int32, scalars)) {}

MLTensor MLTensor::float16(std::vector<std::int64_t> shape, std::vector<std::uint16_t> bits) {
    return MLTensor(tensorStorage(std::move(shape), MLMultiArrayDataType::float16, bits));
}

MLTensor::MLTensor(const MLMultiArray& array) {
    auto storage = std::make_shared<MLMultiArray>(array.shape(), array.dataType());
    if (array.isContiguous()) {
        if (storage->byteCount() > 0) std::memcpy(storage->dataPointer(), array.dataPointer(), storage->byteCount());
    } else {
        for (std::int64_t i = 0; i < storage->count(); ++i) {
            std::memcpy(static_cast<char*>(storage->dataPointer()) + i * elementSize(array.dataType()),
                        static_cast<const char*>(array.dataPointer()) +
                            array.offsetOfLinearIndex(i) * elementSize(array.dataType()),
                        elementSize(array.dataType()));
        }
    }
    storage_ = std::move(storage);
}

template <typename T>
std::span<const T> MLTensor::scalarsOf(ScalarType type) const noexcept {
    if (scalarType() != type) return {};
    return {static_cast<const T*>(storage_->dataPointer()), static_cast<std::size_t>(storage_->count())};
}

std::span<const float> MLTensor::float32Scalars() const noexcept { return scalarsOf<float>(ScalarType::float32); }
std::span<const std::uint16_t> MLTensor::float16Scalars() const noexcept {
    return scalarsOf<std::uint16_t>(ScalarType::float16);
}
std::span<const std::int32_t> MLTensor::int32Scalars() const noexcept {
    return scalarsOf<std::int32_t>(ScalarType::int32);
}

}  // namespace platform
