#include "platform/ml/MilTensor.hpp"

#include <cmath>
#include <limits>

#include "platform/ml/Float16.hpp"
#include "platform/ml/MLModelError.hpp"

namespace platform::mil {

bool isFloat(DType type) noexcept {
    return type == DType::fp16 || type == DType::fp32 || type == DType::fp64 || type == DType::bf16;
}

bool isInteger(DType type) noexcept { return !isFloat(type) && type != DType::bool_ && type != DType::string; }

bool isSubByte(DType type) noexcept {
    switch (type) {
        case DType::int4: case DType::uint1: case DType::uint2: case DType::uint3: case DType::uint4: case DType::uint6:
            return true;
        default: return false;
    }
}

int bitWidth(DType type) noexcept {
    switch (type) {
        case DType::fp16: case DType::bf16: case DType::int16: case DType::uint16: return 16;
        case DType::fp32: case DType::int32: case DType::uint32: return 32;
        case DType::fp64: case DType::int64: case DType::uint64: return 64;
        case DType::int8: case DType::uint8: case DType::bool_: return 8;
        case DType::int4: case DType::uint4: return 4;
        case DType::uint1: return 1;
        case DType::uint2: return 2;
        case DType::uint3: return 3;
        case DType::uint6: return 6;
        case DType::string: return 0;
    }
    return 0;
}

std::int64_t elementCount(const Shape& shape) {
    std::int64_t count = 1;
    for (auto d : shape) {
        if (d < 0) return -1;
    }
    for (auto d : shape) {
        if (__builtin_mul_overflow(count, d, &count) || count > kMaxElements) {
            throw MLModelError(MLModelError::Case::shapeMismatch, "the shape " + shapeText(shape) + " is too large");
        }
    }
    return count;
}

std::optional<std::int64_t> dimensionProduct(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result) || result > kMaxElements) return std::nullopt;
    return result;
}

std::optional<std::int64_t> dimensionSum(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result) || result > kMaxElements) return std::nullopt;
    return result;
}

bool isKnown(const Shape& shape) noexcept {
    for (auto d : shape) {
        if (d < 0) return false;
    }
    return true;
}

std::string shapeText(const Shape& shape) {
    std::string text = "[";
    for (std::size_t k = 0; k < shape.size(); ++k) {
        if (k > 0) text += ", ";
        text += shape[k] < 0 ? std::string("?") : std::to_string(shape[k]);
    }
    return text + "]";
}

double Tensor::at(std::int64_t index) const {
    if (f) return (*f)[static_cast<std::size_t>(index)];
    if (i) return (*i)[static_cast<std::size_t>(index)];
    return 0;
}

std::int32_t toIntegerValue(double value, DType type) noexcept {
    double lo = std::numeric_limits<std::int32_t>::min();
    double hi = std::numeric_limits<std::int32_t>::max();
    switch (type) {
        case DType::int8: lo = -128; hi = 127; break;
        case DType::uint8: lo = 0; hi = 255; break;
        case DType::int16: lo = -32768; hi = 32767; break;
        case DType::uint16: lo = 0; hi = 65535; break;
        case DType::int4: lo = -8; hi = 7; break;
        case DType::uint4: lo = 0; hi = 15; break;
        case DType::uint1: lo = 0; hi = 1; break;
        case DType::uint2: lo = 0; hi = 3; break;
        case DType::uint3: lo = 0; hi = 7; break;
        case DType::uint6: lo = 0; hi = 63; break;
        case DType::uint32: case DType::uint64: lo = 0; break;
        case DType::bool_: return value != 0 && !std::isnan(value) ? 1 : 0;
        default: break;
    }
    if (std::isnan(value)) return 0;
    value = std::trunc(value);
    if (value < lo) value = lo;
    if (value > hi) value = hi;
    return static_cast<std::int32_t>(value);
}

Tensor makeFloat(DType type, Shape shape, std::vector<float> values) {
    if (type == DType::fp16) {
        for (auto& v : values) v = roundToHalf(v);
    }
    Tensor t;
    t.dtype = type;
    t.shape = std::move(shape);
    t.f = std::make_shared<const std::vector<float>>(std::move(values));
    return t;
}

Tensor makeInt(DType type, Shape shape, std::vector<std::int32_t> values) {
    if (type != DType::int32 && type != DType::int64 && type != DType::uint32 && type != DType::uint64) {
        for (auto& v : values) v = toIntegerValue(v, type);
    }
    Tensor t;
    t.dtype = type;
    t.shape = std::move(shape);
    t.i = std::make_shared<const std::vector<std::int32_t>>(std::move(values));
    return t;
}

Tensor makeString(std::string value) {
    Tensor t;
    t.dtype = DType::string;
    t.s = std::make_shared<const std::string>(std::move(value));
    return t;
}

Tensor castTensor(const Tensor& source, DType type) {
    if (source.dtype == type) return source;
    const auto n = static_cast<std::size_t>(source.count());
    if (isFloat(type)) {
        std::vector<float> out(n);
        if (source.f) {
            for (std::size_t k = 0; k < n; ++k) out[k] = (*source.f)[k];
        } else if (source.i) {
            for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<float>((*source.i)[k]);
        }
        return makeFloat(type, source.shape, std::move(out));
    }
    std::vector<std::int32_t> out(n);
    if (source.f) {
        for (std::size_t k = 0; k < n; ++k) out[k] = toIntegerValue((*source.f)[k], type);
    } else if (source.i) {
        for (std::size_t k = 0; k < n; ++k) out[k] = toIntegerValue((*source.i)[k], type);
    }
    return makeInt(type, source.shape, std::move(out));
}

Tensor reshaped(const Tensor& source, Shape shape) {
    Tensor t = source;
    t.shape = std::move(shape);
    return t;
}

}  // namespace platform::mil
