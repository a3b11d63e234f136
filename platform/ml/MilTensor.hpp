#pragma once
// Values inside the program interpreter. Floating tensors (fp16, fp32) are
// held as floats, fp16 values always rounded to half precision; integer and
// Boolean tensors are held as 32-bit integers.

#include "base/EnumTable.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::mil {

using tolvane::fromRaw;
using tolvane::rawValue;

// The raw value is the type's name in a program text.
enum class DType : std::uint8_t {
    fp16, fp32, fp64, bf16,
    int8, uint8, int16, uint16, int32, uint32, int64, uint64,
    bool_, string,
    int4, uint1, uint2, uint3, uint4, uint6,
};
constexpr auto enumTable(DType) {
    using enum DType;
    return tolvane::enumRawValues<DType>({
        {fp16, "fp16"},
        {fp32, "fp32"},
        {fp64, "fp64"},
        {bf16, "bf16"},
        {int8, "int8"},
        {uint8, "uint8"},
        {int16, "int16"},
        {uint16, "uint16"},
        {int32, "int32"},
        {uint32, "uint32"},
        {int64, "int64"},
        {uint64, "uint64"},
        {bool_, "bool"},
        {string, "string"},
        {int4, "int4"},
        {uint1, "uint1"},
        {uint2, "uint2"},
        {uint3, "uint3"},
        {uint4, "uint4"},
        {uint6, "uint6"},
    });
}

[[nodiscard]] bool isFloat(DType type) noexcept;     // fp16, fp32, fp64, bf16
[[nodiscard]] bool isInteger(DType type) noexcept;   // every integer type
[[nodiscard]] bool isSubByte(DType type) noexcept;   // int4, uint1 ... uint6
[[nodiscard]] int bitWidth(DType type) noexcept;     // bits of one element in a blob

using Shape = std::vector<std::int64_t>;  // -1 marks an unknown dimension

// Largest element count of any tensor the interpreter makes.
inline constexpr std::int64_t kMaxElements = std::int64_t{1} << 30;

// Element count of a fully known shape; throws MLModelError on overflow or
// beyond kMaxElements. Returns -1 when a dimension is unknown.
[[nodiscard]] std::int64_t elementCount(const Shape& shape);
// A dimension computed from two known ones; none when the result overflows or
// passes kMaxElements, so that shape inference over crafted programs never
// wraps around.
[[nodiscard]] std::optional<std::int64_t> dimensionProduct(std::int64_t a, std::int64_t b) noexcept;
[[nodiscard]] std::optional<std::int64_t> dimensionSum(std::int64_t a, std::int64_t b) noexcept;
[[nodiscard]] bool isKnown(const Shape& shape) noexcept;
[[nodiscard]] std::string shapeText(const Shape& shape);

struct Tensor {
    DType dtype = DType::fp32;
    Shape shape;
    std::shared_ptr<const std::vector<float>> f;
    std::shared_ptr<const std::vector<std::int32_t>> i;
    std::shared_ptr<const std::string> s;

    [[nodiscard]] bool hasData() const noexcept { return f || i || s; }
    [[nodiscard]] std::int64_t count() const { return elementCount(shape); }
    [[nodiscard]] const float* fdata() const noexcept { return f ? f->data() : nullptr; }
    [[nodiscard]] const std::int32_t* idata() const noexcept { return i ? i->data() : nullptr; }
    [[nodiscard]] std::int64_t rank() const noexcept { return static_cast<std::int64_t>(shape.size()); }
    // Element as double (any numeric type).
    [[nodiscard]] double at(std::int64_t index) const;
};

// A tensor of the given type and shape from values (fp16 values are rounded,
// small integer types saturated, Booleans made 0 or 1).
[[nodiscard]] Tensor makeFloat(DType type, Shape shape, std::vector<float> values);
[[nodiscard]] Tensor makeInt(DType type, Shape shape, std::vector<std::int32_t> values);
[[nodiscard]] Tensor makeString(std::string value);
// Converts numeric values of any type to the given type.
[[nodiscard]] Tensor castTensor(const Tensor& source, DType type);
// A tensor sharing the data of another with a new shape.
[[nodiscard]] Tensor reshaped(const Tensor& source, Shape shape);

// Saturating conversion of a double to the value range of an integer type
// (truncating toward zero; NaN gives 0).
[[nodiscard]] std::int32_t toIntegerValue(double value, DType type) noexcept;

}  // namespace platform::mil
