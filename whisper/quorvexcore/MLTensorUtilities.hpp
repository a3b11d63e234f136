#pragma once
// Reading tensors back as plain lists or as a new array. Every read is
// blocking; the `as…` names are the same reads under the names the token
// sampler uses.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLTensor.hpp"

namespace quorvexcore {

// The scalars converted to 32-bit integers (floating values truncated toward
// zero, saturated; NaN gives 0), widened, in element order.
[[nodiscard]] std::vector<std::int64_t> toIntArray(const platform::MLTensor& tensor);
// The scalars of a float32, float16 (widened) or int32 tensor as 32-bit
// floats, in element order. Any other scalar type is a programming error:
// fatal "Unsupported scalar type: <name>".
[[nodiscard]] std::vector<float> toFloatArray(const platform::MLTensor& tensor);
// A new array of the tensor's shape holding its scalars, float32, float16 or
// int32 like the tensor; other scalar types are the same programming error.
[[nodiscard]] std::shared_ptr<platform::MLMultiArray> toMLMultiArray(const platform::MLTensor& tensor);

[[nodiscard]] inline std::vector<std::int64_t> asIntArray(const platform::MLTensor& tensor) {
    return toIntArray(tensor);
}
[[nodiscard]] inline std::vector<float> asFloatArray(const platform::MLTensor& tensor) { return toFloatArray(tensor); }
[[nodiscard]] inline std::shared_ptr<platform::MLMultiArray> asMLMultiArray(const platform::MLTensor& tensor) {
    return toMLMultiArray(tensor);
}

}  // namespace quorvexcore
