#pragma once
// A multi-dimensional array of numbers: shape, strides (in elements, possibly
// padded), element type and memory that it owns or borrows.

#include "base/EnumTable.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using tolvane::allCases;
using tolvane::caseName;
using tolvane::fromRaw;
using tolvane::rawValue;

// Element types with the runtime's numeric raw values.
enum class MLMultiArrayDataType : std::int32_t {
    float16 = 65552,
    float32 = 65568,
    float64 = 65600,
    int32 = 131104,
    int8 = 131080,
};

constexpr auto enumTable(MLMultiArrayDataType) {
    using enum MLMultiArrayDataType;
    return tolvane::enumCaseNames<MLMultiArrayDataType>({
        {float16, "float16"},
        {float32, "float32"},
        {float64, "float64"},
        {int32, "int32"},
        {int8, "int8"},
    });
}
// Bytes of one element.
[[nodiscard]] std::size_t elementSize(MLMultiArrayDataType type) noexcept;

// "[1, 640, 2]"
[[nodiscard]] std::string shapeDescription(std::span<const std::int64_t> shape);
// "1x640x2"
[[nodiscard]] std::string shapeDimensionsText(std::span<const std::int64_t> shape);

class MLMultiArray {
public:
    using Deallocator = std::function<void(void*)>;

    // New zero-filled memory, 64-byte aligned, with contiguous row-major strides.
    // Throws MLModelError (invalidArray, allocationFailed).
    MLMultiArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType);

    // Wraps memory the caller provides; `deallocator` (optional) runs when the
    // array goes away. Throws MLModelError (invalidArray) for an inconsistent layout.
    MLMultiArray(void* dataPointer, std::vector<std::int64_t> shape, MLMultiArrayDataType dataType,
                 std::vector<std::int64_t> strides, Deallocator deallocator = nullptr);

    ~MLMultiArray();
    MLMultiArray(const MLMultiArray&) = delete;
    MLMultiArray& operator=(const MLMultiArray&) = delete;

    [[nodiscard]] const std::vector<std::int64_t>& shape() const noexcept { return shape_; }
    [[nodiscard]] const std::vector<std::int64_t>& strides() const noexcept { return strides_; }
    [[nodiscard]] MLMultiArrayDataType dataType() const noexcept { return dataType_; }
    // Number of elements (product of the shape; 1 for an empty shape).
    [[nodiscard]] std::int64_t count() const noexcept { return count_; }
    [[nodiscard]] void* dataPointer() const noexcept { return data_; }
    // Bytes spanned by the memory: strides[0] × shape[0] elements (padding included).
    [[nodiscard]] std::size_t byteCount() const noexcept { return byteCount_; }
    // True when the strides are the row-major strides of the shape (no padding).
    [[nodiscard]] bool isContiguous() const noexcept;

    // Element offset (in elements from dataPointer) of the element with the
    // given row-major linear index.
    [[nodiscard]] std::int64_t offsetOfLinearIndex(std::int64_t index) const;
    [[nodiscard]] std::int64_t offsetOfIndices(std::span<const std::int64_t> indices) const;

    // Element access by row-major linear index through the strides; values
    // are widened to double. Throws MLModelError (invalidArray) when out of range.
    [[nodiscard]] double operator[](std::int64_t index) const { return value(index); }
    [[nodiscard]] double value(std::int64_t index) const;
    void setValue(std::int64_t index, double value);
    [[nodiscard]] double value(std::span<const std::int64_t> indices) const;
    void setValue(std::span<const std::int64_t> indices, double value);

    // Raw element read/write at an element offset (no bounds check beyond debug use).
    [[nodiscard]] double valueAtOffset(std::int64_t offset) const noexcept;
    void setValueAtOffset(std::int64_t offset, double value) noexcept;

    // Row-major strides of a shape.
    [[nodiscard]] static std::vector<std::int64_t> contiguousStrides(std::span<const std::int64_t> shape);

private:
    void validateLayout();

    std::vector<std::int64_t> shape_;
    std::vector<std::int64_t> strides_;
    MLMultiArrayDataType dataType_;
    void* data_ = nullptr;
    Deallocator deallocator_;
    std::int64_t count_ = 0;
    std::size_t byteCount_ = 0;
};

}  // namespace platform
