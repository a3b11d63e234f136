#include "speech/ml/MLMultiArrayOperations.hpp"

#include <algorithm>
#include <cstring>

#include "base/Error.hpp"

namespace sonarith {

using platform::MLMultiArrayDataType;

namespace {

// 2 bytes for 16-bit float, 8 for 64-bit float, 4 for all other types.
std::size_t layoutElementSize(MLMultiArrayDataType type) {
    switch (type) {
        case MLMultiArrayDataType::float16: return 2;
        case MLMultiArrayDataType::float64: return 8;
        default: return 4;
    }
}

bool holdsExactlyItsElements(const platform::MLMultiArray& array) {
    return array.byteCount() == static_cast<std::size_t>(array.count()) * layoutElementSize(array.dataType());
}

}  // namespace

void resetData(platform::MLMultiArray& array, double value) {
    const auto type = array.dataType();
    const auto count = static_cast<std::size_t>(array.count());
    if (holdsExactlyItsElements(array)) {
        if (value == 0) {
            std::memset(array.dataPointer(), 0, array.byteCount());
            return;
        }
        switch (type) {
            case MLMultiArrayDataType::int32: {
                auto* p = static_cast<std::int32_t*>(array.dataPointer());
                std::fill(p, p + count, static_cast<std::int32_t>(value));
                return;
            }
            case MLMultiArrayDataType::float64: {
                auto* p = static_cast<double*>(array.dataPointer());
                std::fill(p, p + count, value);
                return;
            }
            case MLMultiArrayDataType::float32: {
                auto* p = static_cast<float*>(array.dataPointer());
                std::fill(p, p + count, static_cast<float>(value));
                return;
            }
            default: break;  // 16-bit floats go element by element
        }
    }
    for (std::int64_t k = 0; k < array.count(); ++k) array.setValue(k, value);
}

void prefetchToNeuralEngine(const platform::MLMultiArray& array) {
    if (array.count() <= 0) return;
    // Volatile: the reads are the point, their values are not used.
    volatile double touched = array.valueAtOffset(array.offsetOfLinearIndex(0));
    touched = array.valueAtOffset(array.offsetOfLinearIndex(array.count() - 1));
    (void)touched;
}

void copyData(platform::MLMultiArray& array, const platform::MLMultiArray& from) {
    if (from.count() < array.count()) tolvane::fatal("copyData needs a source with at least as many elements as the destination");
    if (from.dataType() == array.dataType() && from.shape() == array.shape() && from.strides() == array.strides() &&
        holdsExactlyItsElements(array)) {
        std::memmove(array.dataPointer(), from.dataPointer(), array.byteCount());
        return;
    }
    const std::int64_t count = array.count();
    std::vector<double> values(static_cast<std::size_t>(count));
    for (std::int64_t k = 0; k < count; ++k) values[static_cast<std::size_t>(k)] = from.value(k);
    for (std::int64_t k = 0; k < count; ++k) array.setValue(k, values[static_cast<std::size_t>(k)]);
}

std::shared_ptr<platform::MLFeatureProvider> compatPrediction(const platform::MLModel& model, const platform::MLFeatureProvider& from,
                                                              const platform::MLPredictionOptions& options) {
    return model.prediction(from, options);
}

}  // namespace sonarith
