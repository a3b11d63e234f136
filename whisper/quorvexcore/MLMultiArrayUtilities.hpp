#pragma once
// Creating and filling model arrays: arrays of a shape, element type and
// initial value (half-precision ones over a pixel buffer), int32 input arrays
// from integers, element offsets from strides, and writing one value at many
// positions (how the logits filters mask tokens).
//
// Every fill goes through the array's strides, so an array whose rows carry
// padding has each of its elements written and its padding left alone.
// Indices outside the array and a value of another element type are
// programming errors (tolvane::fatal).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/PixelBuffer.hpp"

namespace quorvexcore {

// A half-precision value, kept as its bits.
struct Float16 {
    std::uint16_t bits = 0;

    [[nodiscard]] static Float16 fromFloat(float value) noexcept;
    [[nodiscard]] float toFloat() const noexcept;
    bool operator==(const Float16&) const = default;
};

// A value for an array's elements. It fills an array only when its type is
// the array's element type: Float16 for float16, float for float32, double for
// float64, int32 for int32, int8 for int8.
using MultiArrayValue = std::variant<Float16, float, double, std::int32_t, std::int8_t>;

class MLMultiArrayCreationError final : public tolvane::Error {
public:
    enum class Case { pixelBufferFailed };
    friend constexpr auto enumTable(Case) {
        using enum Case;
        return tolvane::enumCaseNames<Case>({{pixelBufferFailed, "pixelBufferFailed"}});
    }

    [[nodiscard]] Case errorCase() const noexcept { return Case::pixelBufferFailed; }
    // "Failed to create IOSurface-backed pixel buffer for MLMultiArray"
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "MLMultiArrayCreationError"; }
    [[nodiscard]] std::string caseName() const override { return "pixelBufferFailed"; }
};

// A new array of `shape` and `dataType` whose elements all hold
// `initialValue` when its type is the element type; otherwise the elements
// keep the zeros a new array starts with. A float16 array lives in a pixel
// buffer (see pixelBuffer); when none can be made for the shape this throws
// MLMultiArrayCreationError. Other arrays throw what the array constructor
// throws (MLModelError).
[[nodiscard]] std::shared_ptr<platform::MLMultiArray> makeMultiArray(std::vector<std::int64_t> shape,
                                                                     platform::MLMultiArrayDataType dataType,
                                                                     const MultiArrayValue& initialValue);

// A half-float pixel buffer that holds an array of `shape`: width the last
// dimension, height the product of the others (1 for one dimension); none for
// an empty shape or one that no buffer can hold.
[[nodiscard]] std::shared_ptr<platform::PixelBuffer> pixelBuffer(std::span<const std::int64_t> shape);

// An int32 array of `dims` dimensions, all 1 but the last, which holds the
// values in order ([n] for one dimension). `dims` below 1 and values beyond
// 32 bits are programming errors.
[[nodiscard]] std::shared_ptr<platform::MLMultiArray> multiArrayFrom(std::span<const std::int64_t> values, int dims);

// The sum of index[k] × strides[k] over the shorter of the two lists.
[[nodiscard]] std::int64_t linearOffset(std::span<const std::int64_t> index, std::span<const std::int64_t> strides);
// The same with the array's own strides.
[[nodiscard]] std::int64_t linearOffset(const platform::MLMultiArray& array, std::span<const std::int64_t> index);

// Writes `value` into every element when its type is the element type and
// returns whether it did.
bool fillAll(platform::MLMultiArray& array, const MultiArrayValue& value);

// Writes `value`, which must be of the element type, at the offset of each index.
void fill(platform::MLMultiArray& array, std::span<const std::vector<std::int64_t>> indexes,
          const MultiArrayValue& value);

// The positions [begin, end) along a dimension.
struct IndexRange {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    bool operator==(const IndexRange&) const = default;
};

// Writes `value` at the positions of `indexes` along the last dimension of a
// float16 array of shape [1, 1, N]; an empty range writes nothing. Another
// shape or type, or a range beyond N, is a programming error.
void fillLastDimension(platform::MLMultiArray& array, IndexRange indexes, Float16 value);

}  // namespace quorvexcore
