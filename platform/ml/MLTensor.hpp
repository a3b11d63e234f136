#pragma once
// An immutable tensor: a shape, a scalar type and its scalars in row-major
// order. Tensors are values made from scalars or copied from an array; the
// typed views read them without conversion.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

namespace platform {

class MLTensor {
public:
    using ScalarType = MLMultiArrayDataType;

    // Throw MLModelError (invalidArray) when the number of scalars is not the
    // product of the shape.
    MLTensor(std::vector<std::int64_t> shape, std::vector<float> scalars);
    MLTensor(std::vector<std::int64_t> shape, std::vector<std::int32_t> scalars);
    // A float16 tensor from half-precision bit patterns (see Float16.hpp).
    [[nodiscard]] static MLTensor float16(std::vector<std::int64_t> shape, std::vector<std::uint16_t> bits);
    // The array's shape, element type and elements, copied in row-major order.
    explicit MLTensor(const MLMultiArray& array);

    [[nodiscard]] const std::vector<std::int64_t>& shape() const noexcept { return storage_->shape(); }
    [[nodiscard]] ScalarType scalarType() const noexcept { return storage_->dataType(); }
    [[nodiscard]] std::int64_t scalarCount() const noexcept { return storage_->count(); }

    // The scalars of a tensor of that scalar type; empty for any other type.
    [[nodiscard]] std::span<const float> float32Scalars() const noexcept;
    [[nodiscard]] std::span<const std::uint16_t> float16Scalars() const noexcept;
    [[nodiscard]] std::span<const std::int32_t> int32Scalars() const noexcept;
    // The scalar at a row-major index, widened to double, for every scalar type.
    [[nodiscard]] double scalar(std::int64_t index) const { return storage_->value(index); }

private:
    explicit MLTensor(std::shared_ptr<const MLMultiArray> storage) : storage_(std::move(storage)) {}

    template <typename T>
    [[nodiscard]] std::span<const T> scalarsOf(ScalarType type) const noexcept;

    // Contiguous and never written after construction, so copies share it.
    std::shared_ptr<const MLMultiArray> storage_;
};

}  // namespace platform
