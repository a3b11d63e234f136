#include "whisper/quorvexcore/MLMultiArrayUtilities.hpp"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "platform/ml/Float16.hpp"

namespace quorvexcore {

namespace {

// The element type a value fills.
platform::MLMultiArrayDataType multiArrayValueType(const MultiArrayValue& value) {
    using Type = platform::MLMultiArrayDataType;
    return std::visit(
        [](const auto& typed) {
            using T = std::decay_t<decltype(typed)>;
            if constexpr (std::is_same_v<T, Float16>) return Type::float16;
            if constexpr (std::is_same_v<T, float>) return Type::float32;
            if constexpr (std::is_same_v<T, double>) return Type::float64;
            if constexpr (std::is_same_v<T, std::int32_t>) return Type::int32;
            if constexpr (std::is_same_v<T, std::int8_t>) return Type::int8;
        },
        value);
}

// The number of element slots the array's memory spans.
std::int64_t multiArraySlotCount(const platform::MLMultiArray& array) {
    return static_cast<std::int64_t>(array.byteCount() / platform::elementSize(array.dataType()));
}

// Calls `write(elements, offset)` with the array's typed memory for every
// offset `offsets` yields; T is the value's element representation.
template <class T>
void writeMultiArrayElements(platform::MLMultiArray& array, T stored, bool everyElement,
                             std::span<const std::vector<std::int64_t>> indexes) {
    T* elements = static_cast<T*>(array.dataPointer());
    if (everyElement) {
        if (array.isContiguous()) {
            std::fill_n(elements, array.count(), stored);
            return;
        }
        for (std::int64_t i = 0; i < array.count(); ++i) elements[array.offsetOfLinearIndex(i)] = stored;
        return;
    }
    const auto& strides = array.strides();
    const std::int64_t slots = multiArraySlotCount(array);
    for (const auto& index : indexes) {
        const std::int64_t offset = linearOffset(index, strides);
        if (offset < 0 || offset >= slots) {
            tolvane::fatal("fill: index offset " + std::to_string(offset) + " is outside an array of shape " +
                           platform::shapeDescription(array.shape()));
        }
        elements[offset] = stored;
    }
}

void writeMultiArrayValue(platform::MLMultiArray& array, const MultiArrayValue& value, bool everyElement,
                          std::span<const std::vector<std::int64_t>> indexes) {
    std::visit(
        [&](const auto& typed) {
            using T = std::decay_t<decltype(typed)>;
            if constexpr (std::is_same_v<T, Float16>) {
                writeMultiArrayElements<std::uint16_t>(array, typed.bits, everyElement, indexes);
            } else {
                writeMultiArrayElements<T>(array, typed, everyElement, indexes);
            }
        },
        value);
}

}  // namespace

Float16 Float16::fromFloat(float value) noexcept { return Float16{platform::floatToHalf(value)}; }

float Float16::toFloat() const noexcept { return platform::halfToFloat(bits); }

std::string MLMultiArrayCreationError::description() const {
    return "Failed to create IOSurface-backed pixel buffer for MLMultiArray";
}

std::shared_ptr<platform::PixelBuffer> pixelBuffer(std::span<const std::int64_t> shape) {
    if (shape.empty()) return nullptr;
    std::int64_t height = 1;
    for (std::size_t i = 0; i + 1 < shape.size(); ++i) {
        if (shape[i] < 0 || __builtin_mul_overflow(height, shape[i], &height)) return nullptr;
    }
    return platform::PixelBuffer::make(shape.back(), height);
}

std::shared_ptr<platform::MLMultiArray> makeMultiArray(std::vector<std::int64_t> shape,
                                                       platform::MLMultiArrayDataType dataType,
                                                       const MultiArrayValue& initialValue) {
    std::shared_ptr<platform::MLMultiArray> array;
    if (dataType == platform::MLMultiArrayDataType::float16) {
        auto buffer = pixelBuffer(shape);
        if (!buffer) throw MLMultiArrayCreationError();
        array = platform::makeMultiArray(std::move(buffer), std::move(shape));
    } else {
        array = std::make_shared<platform::MLMultiArray>(std::move(shape), dataType);
    }
    fillAll(*array, initialValue);
    return array;
}

std::shared_ptr<platform::MLMultiArray> multiArrayFrom(std::span<const std::int64_t> values, int dims) {
    if (dims < 1) tolvane::fatal("multiArrayFrom: an array needs at least one dimension");
    std::vector<std::int64_t> shape(static_cast<std::size_t>(dims), 1);
    shape.back() = static_cast<std::int64_t>(values.size());
    auto array = std::make_shared<platform::MLMultiArray>(std::move(shape), platform::MLMultiArrayDataType::int32);
    auto* elements = static_cast<std::int32_t*>(array->dataPointer());
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] < std::numeric_limits<std::int32_t>::min() ||
            values[i] > std::numeric_limits<std::int32_t>::max()) {
            tolvane::fatal("multiArrayFrom: " + std::to_string(values[i]) + " does not fit in 32 bits");
        }
        elements[i] = static_cast<std::int32_t>(values[i]);
    }
    return array;
}

std::int64_t linearOffset(std::span<const std::int64_t> index, std::span<const std::int64_t> strides) {
    std::int64_t offset = 0;
    for (std::size_t k = 0; k < std::min(index.size(), strides.size()); ++k) offset += index[k] * strides[k];
    return offset;
}

std::int64_t linearOffset(const platform::MLMultiArray& array, std::span<const std::int64_t> index) {
    return linearOffset(index, array.strides());
}

bool fillAll(platform::MLMultiArray& array, const MultiArrayValue& value) {
    if (multiArrayValueType(value) != array.dataType()) return false;
    writeMultiArrayValue(array, value, true, {});
    return true;
}

void fill(platform::MLMultiArray& array, std::span<const std::vector<std::int64_t>> indexes,
          const MultiArrayValue& value) {
    if (multiArrayValueType(value) != array.dataType()) {
        tolvane::fatal("fill: a " + std::string(caseName(multiArrayValueType(value))) + " value for an array of " +
                       std::string(caseName(array.dataType())));
    }
    writeMultiArrayValue(array, value, false, indexes);
}

void fillLastDimension(platform::MLMultiArray& array, IndexRange indexes, Float16 value) {
    const auto& shape = array.shape();
    if (shape.size() != 3 || shape[0] != 1 || shape[1] != 1 ||
        array.dataType() != platform::MLMultiArrayDataType::float16) {
        tolvane::fatal("fillLastDimension needs a float16 array of shape [1, 1, N], not " +
                       std::string(caseName(array.dataType())) + " " + platform::shapeDescription(shape));
    }
    if (indexes.begin < 0 || indexes.end > shape[2] || indexes.begin > indexes.end) {
        tolvane::fatal("fillLastDimension: positions " + std::to_string(indexes.begin) + "..<" +
                       std::to_string(indexes.end) + " outside " + platform::shapeDescription(shape));
    }
    auto* elements = static_cast<std::uint16_t*>(array.dataPointer());
    const std::int64_t stride = array.strides()[2];
    for (std::int64_t i = indexes.begin; i < indexes.end; ++i) elements[i * stride] = value.bits;
}

}  // namespace quorvexcore
