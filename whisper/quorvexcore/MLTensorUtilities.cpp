#include "whisper/quorvexcore/MLTensorUtilities.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "base/Error.hpp"
#include "platform/ml/Float16.hpp"

namespace quorvexcore {

namespace {

[[noreturn]] void unsupportedTensorScalarType(const platform::MLTensor& tensor) {
    const std::string_view name = caseName(tensor.scalarType());
    tolvane::fatal("Unsupported scalar type: " +
                   (name.empty() ? std::to_string(rawValue(tensor.scalarType())) : std::string(name)));
}

std::int32_t tensorScalarAsInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (value >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

}  // namespace

std::vector<std::int64_t> toIntArray(const platform::MLTensor& tensor) {
    std::vector<std::int64_t> values(static_cast<std::size_t>(tensor.scalarCount()));
    if (const auto scalars = tensor.int32Scalars(); !scalars.empty()) {
        std::copy(scalars.begin(), scalars.end(), values.begin());
        return values;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = tensorScalarAsInt32(tensor.scalar(static_cast<std::int64_t>(i)));
    }
    return values;
}

std::vector<float> toFloatArray(const platform::MLTensor& tensor) {
    using Type = platform::MLTensor::ScalarType;
    switch (tensor.scalarType()) {
        case Type::float32: {
            const auto scalars = tensor.float32Scalars();
            return {scalars.begin(), scalars.end()};
        }
        case Type::float16: {
            const auto scalars = tensor.float16Scalars();
            std::vector<float> values(scalars.size());
            platform::convertHalfToFloat(scalars.data(), values.data(), scalars.size());
            return values;
        }
        case Type::int32: {
            const auto scalars = tensor.int32Scalars();
            std::vector<float> values(scalars.size());
            for (std::size_t i = 0; i < scalars.size(); ++i) values[i] = static_cast<float>(scalars[i]);
            return values;
        }
        default: unsupportedTensorScalarType(tensor);
    }
}

std::shared_ptr<platform::MLMultiArray> toMLMultiArray(const platform::MLTensor& tensor) {
    using Type = platform::MLTensor::ScalarType;
    const Type type = tensor.scalarType();
    if (type != Type::float32 && type != Type::float16 && type != Type::int32) unsupportedTensorScalarType(tensor);
    auto array = std::make_shared<platform::MLMultiArray>(tensor.shape(), type);
    const void* source = type == Type::float32   ? static_cast<const void*>(tensor.float32Scalars().data())
                         : type == Type::float16 ? static_cast<const void*>(tensor.float16Scalars().data())
                                                 : static_cast<const void*>(tensor.int32Scalars().data());
    if (tensor.scalarCount() > 0) {
        std::memcpy(array->dataPointer(), source,
                    static_cast<std::size_t>(tensor.scalarCount()) * platform::elementSize(type));
    }
    return array;
}

}  // namespace quorvexcore
