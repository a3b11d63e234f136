#include "whisper/DecodingInputs.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "base/Error.hpp"

namespace lyrebox {

namespace {

// Writes `value` at position `position` of the last dimension (every other
// index 0) when the array reaches that far; nothing otherwise.
void setDecodingMaskElement(platform::MLMultiArray& mask, std::int64_t position,
                            const quorvexcore::MultiArrayValue& value) {
    const auto& shape = mask.shape();
    if (shape.empty() || position < 0 || position >= shape.back()) return;
    std::vector<std::int64_t> index(shape.size(), 0);
    index.back() = position;
    quorvexcore::fill(mask, std::span(&index, 1), value);
}

}  // namespace

void DecodingInputs::reset(std::int64_t prefilledCacheSize, std::int64_t maxTokenContext) {
    if (maxTokenContext < 0) {
        tolvane::fatal("DecodingInputs.reset: maxTokenContext " + std::to_string(maxTokenContext) + " is negative");
    }
    if (prefilledCacheSize < std::numeric_limits<std::int32_t>::min() ||
        prefilledCacheSize > std::numeric_limits<std::int32_t>::max()) {
        tolvane::fatal("DecodingInputs.reset: prefilledCacheSize " + std::to_string(prefilledCacheSize) +
                       " does not fit in 32 bits");
    }
    setDecodingMaskElement(*fields_.cacheLength, 0, static_cast<std::int32_t>(prefilledCacheSize));
    auto& updateMask = *fields_.kvCacheUpdateMask;
    auto& paddingMask = *fields_.decoderKeyPaddingMask;
    // Past both masks (and one more index, whose step clears the update
    // mask's last element) nothing is inside an array any more.
    const auto maskLength = [](const platform::MLMultiArray& mask) -> std::int64_t {
        return mask.shape().empty() ? 0 : mask.shape().back();
    };
    const std::int64_t end = std::min(maxTokenContext, std::max(maskLength(updateMask), maskLength(paddingMask)) + 1);
    for (std::int64_t i = 0; i < end; ++i) {
        if (i <= prefilledCacheSize) {
            setDecodingMaskElement(paddingMask, i, quorvexcore::Float16{0});
            if (i >= 1) setDecodingMaskElement(updateMask, i - 1, std::int32_t{0});
            setDecodingMaskElement(updateMask, i, std::int32_t{1});
        } else {
            setDecodingMaskElement(paddingMask, i, decoderKeyPaddingMaskedValue);
            setDecodingMaskElement(updateMask, i, std::int32_t{0});
        }
    }
}

}  // namespace lyrebox
