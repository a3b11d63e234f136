#include "speech/ml/LogitsArgmax.hpp"

#include "base/Error.hpp"
#include "platform/ml/Float16.hpp"

namespace sonarith {

std::vector<std::int64_t> LogitsArgmax::argmaxPerFrame(const platform::MLMultiArray& logits, std::int64_t frames) {
    std::vector<std::int64_t> result;
    if (frames == 0) return result;
    const auto& shape = logits.shape();
    const auto type = logits.dataType();
    if (shape.size() < 3 || logits.strides().size() < 2 || frames < 0 ||
        (type != platform::MLMultiArrayDataType::float32 && type != platform::MLMultiArrayDataType::float16)) {
        tolvane::fatal("argmaxPerFrame needs 16- or 32-bit float logits of three dimensions");
    }
    const std::int64_t classes = shape[2];
    const std::int64_t stride = logits.strides()[1];
    const std::int64_t needed = (frames - 1) * stride + classes;
    const auto available = static_cast<std::int64_t>(logits.byteCount() / platform::elementSize(type));
    if (classes < 1 || needed > available || frames * stride > available + stride) {
        tolvane::fatal("argmaxPerFrame: the frames lie outside the logits");
    }
    std::vector<float> converted;
    const float* values = static_cast<const float*>(logits.dataPointer());
    if (type == platform::MLMultiArrayDataType::float16) {
        const auto count = static_cast<std::size_t>(std::min(frames * stride, available));
        converted.resize(count);
        platform::convertHalfToFloat(static_cast<const std::uint16_t*>(logits.dataPointer()), converted.data(), count);
        values = converted.data();
    }
    result.reserve(static_cast<std::size_t>(frames));
    for (std::int64_t t = 0; t < frames; ++t) {
        const float* frame = values + t * stride;
        std::int64_t best = 0;
        for (std::int64_t c = 1; c < classes; ++c) {
            if (frame[c] > frame[best]) best = c;
        }
        result.push_back(best);
    }
    return result;
}

}  // namespace sonarith
