#include "speech/ml/ANEMemoryUtils.hpp"

#include <cstdlib>
#include <cstring>

#include "platform/ml/Float16.hpp"

namespace sonarith {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {
// Larger requests are refused as allocation failures before reaching the allocator.
constexpr std::int64_t kMaxAllocationBytes = std::int64_t{1} << 40;
}

std::string ANEMemoryUtils::ANEMemoryError::description() const {
    return "The operation couldn’t be completed. (Sonarith.ANEMemoryUtils.ANEMemoryError error " +
           std::to_string(static_cast<int>(case_)) + ".)";
}

std::vector<std::int64_t> ANEMemoryUtils::calculateOptimalStrides(const std::vector<std::int64_t>& shape) {
    const std::size_t n = shape.size();
    std::vector<std::int64_t> strides(n, 1);
    if (n == 0) return strides;
    if (n >= 2) {
        const std::int64_t row = shape[n - 1];
        strides[n - 2] = (row + aneTileSize - 1) / aneTileSize * aneTileSize;
        for (std::size_t k = n - 2; k-- > 0;) strides[k] = strides[k + 1] * shape[k + 1];
    }
    return strides;
}

std::size_t ANEMemoryUtils::getElementSize(MLMultiArrayDataType dataType) noexcept {
    switch (dataType) {
        case MLMultiArrayDataType::float16: return 2;
        case MLMultiArrayDataType::float64: return 8;
        default: return 4;
    }
}

std::shared_ptr<MLMultiArray> ANEMemoryUtils::createAlignedArray(const std::vector<std::int64_t>& shape,
                                                                 MLMultiArrayDataType dataType, bool zeroClear) {
    const auto strides = calculateOptimalStrides(shape);
    std::int64_t elements = 0;
    if (!shape.empty() && __builtin_mul_overflow(strides[0], shape[0], &elements)) {
        throw ANEMemoryError(ANEMemoryError::Case::allocationFailed);
    }
    std::int64_t bytes = 0;
    if (elements < 0 || __builtin_mul_overflow(elements, static_cast<std::int64_t>(getElementSize(dataType)), &bytes) ||
        bytes > kMaxAllocationBytes) {
        throw ANEMemoryError(ANEMemoryError::Case::allocationFailed);
    }
    bytes = (bytes + 63) / 64 * 64;
    if (bytes < 64) bytes = 64;
    void* memory = std::aligned_alloc(aneAlignment, static_cast<std::size_t>(bytes));
    if (memory == nullptr) throw ANEMemoryError(ANEMemoryError::Case::allocationFailed);
    if (zeroClear) std::memset(memory, 0, static_cast<std::size_t>(bytes));
    try {
        return std::make_shared<MLMultiArray>(memory, shape, dataType, strides, [](void* p) { std::free(p); });
    } catch (...) {
        std::free(memory);
        throw;
    }
}

void ANEMemoryUtils::strideAwareCopy(const MLMultiArray& from, MLMultiArray& to) {
    const auto& shape = to.shape();
    const std::size_t n = shape.size();
    if (from.shape() != shape || from.dataType() != to.dataType() || (n > 0 && (from.strides()[n - 1] != 1 || to.strides()[n - 1] != 1))) {
        tolvane::fatal("strideAwareCopy needs arrays of equal shape and type with an innermost stride of 1");
    }
    if (n == 0) return;
    const std::size_t size = platform::elementSize(to.dataType());
    auto* source = static_cast<const std::uint8_t*>(from.dataPointer());
    auto* destination = static_cast<std::uint8_t*>(to.dataPointer());
    if (from.strides() == to.strides()) {
        const std::size_t bytes = std::min(from.byteCount(), to.byteCount());
        std::memmove(destination, source, bytes);
        return;
    }
    const std::int64_t row = shape[n - 1];
    if (n == 1) {
        std::memmove(destination, source, static_cast<std::size_t>(row) * size);
        return;
    }
    std::vector<std::int64_t> index(n - 1, 0);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        if (shape[k] == 0) return;
    }
    while (true) {
        std::int64_t s = 0, d = 0;
        for (std::size_t k = 0; k + 1 < n; ++k) {
            s += index[k] * from.strides()[k];
            d += index[k] * to.strides()[k];
        }
        std::memmove(destination + static_cast<std::size_t>(d) * size, source + static_cast<std::size_t>(s) * size,
                     static_cast<std::size_t>(row) * size);
        std::size_t k = n - 1;
        while (k-- > 0) {
            if (++index[k] < shape[k]) break;
            index[k] = 0;
            if (k == 0) return;
        }
    }
}

std::shared_ptr<MLMultiArray> ANEMemoryUtils::createZeroCopyView(const std::shared_ptr<MLMultiArray>& from, std::int64_t offset,
                                                                 const std::vector<std::int64_t>& shape,
                                                                 std::optional<std::vector<std::int64_t>> strides) {
    const auto viewStrides = strides.value_or(calculateOptimalStrides(shape));
    if (viewStrides.size() != shape.size() || offset < 0) throw ANEMemoryError(ANEMemoryError::Case::invalidShape);
    const std::int64_t needed = shape.empty() ? 0 : viewStrides[0] * shape[0];
    const std::int64_t available = from->shape().empty() ? 0 : from->strides()[0] * from->shape()[0];
    const auto size = static_cast<std::int64_t>(getElementSize(from->dataType()));
    if ((offset + needed) * size > available * size) throw ANEMemoryError(ANEMemoryError::Case::invalidShape);
    auto* start = static_cast<std::uint8_t*>(from->dataPointer()) + offset * static_cast<std::int64_t>(platform::elementSize(from->dataType()));
    // Keeping the source alive is all the view's release does.
    return std::make_shared<MLMultiArray>(start, shape, from->dataType(), viewStrides, [keep = from](void*) {});
}

std::shared_ptr<MLMultiArray> ANEMemoryUtils::convertToFloat16(const MLMultiArray& source) {
    if (source.dataType() != MLMultiArrayDataType::float32) throw ANEMemoryError(ANEMemoryError::Case::unsupportedDataType);
    auto destination = createAlignedArray(source.shape(), MLMultiArrayDataType::float16, false);
    auto* out = static_cast<std::uint16_t*>(destination->dataPointer());
    const auto* in = static_cast<const float*>(source.dataPointer());
    for (std::int64_t k = 0; k < source.count(); ++k) {
        out[destination->offsetOfLinearIndex(k)] = platform::floatToHalf(in[source.offsetOfLinearIndex(k)]);
    }
    return destination;
}

}  // namespace sonarith
