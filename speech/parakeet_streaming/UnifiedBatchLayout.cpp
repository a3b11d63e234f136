#include "speech/parakeet_streaming/UnifiedBatchLayout.hpp"

namespace sonarith {

std::vector<std::int64_t> UnifiedBatchLayout::chunkStarts(std::int64_t totalSamples) const {
    if (totalSamples < 1) return {};
    std::vector<std::int64_t> starts{0};
    const std::int64_t stride = strideSamples();
    const std::int64_t overlap = overlapSamples();
    for (std::int64_t start = stride; start < totalSamples; start += stride) {
        if (start + overlap < totalSamples) starts.push_back(start);
    }
    return starts;
}

}  // namespace sonarith
