#include "speech/diarization/offline/WeightInterpolation.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/Error.hpp"

namespace sonarith::WeightInterpolation {

InterpolationCoefficients::InterpolationCoefficients(int inputLength, int outputLength) : outputLength(outputLength) {
    if (inputLength < 1 || outputLength < 1) {
        tolvane::fatal("WeightInterpolation needs lengths of at least 1, got " + std::to_string(inputLength) + " and " +
                       std::to_string(outputLength));
    }
    const auto n = static_cast<float>(inputLength);
    const float scale = static_cast<float>(outputLength) / n;
    const auto count = static_cast<std::size_t>(outputLength);
    lowerIndices.resize(count);
    upperIndices.resize(count);
    lowerWeights.resize(count);
    upperWeights.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float x = std::clamp((static_cast<float>(i) + 0.5f) / scale - 0.5f, 0.0f, n - 1.0f);
        const int lower = static_cast<int>(std::floor(x));
        const int upper = std::min(inputLength - 1, lower + 1);
        const float upperWeight = x - static_cast<float>(lower);
        lowerIndices[i] = lower;
        upperIndices[i] = upper;
        upperWeights[i] = upperWeight;
        lowerWeights[i] = 1.0f - upperWeight;
        highestIndex = std::max(highestIndex, upper);
    }
}

std::vector<float> InterpolationCoefficients::interpolate(std::span<const float> input) const {
    if (input.empty()) return {};
    if (input.size() <= static_cast<std::size_t>(highestIndex)) {
        tolvane::fatal("WeightInterpolation input of " + std::to_string(input.size()) + " values reaches only index " +
                       std::to_string(input.size() - 1) + ", below " + std::to_string(highestIndex));
    }
    std::vector<float> output(static_cast<std::size_t>(outputLength));
    for (std::size_t i = 0; i < output.size(); ++i) {
        output[i] = input[static_cast<std::size_t>(lowerIndices[i])] * lowerWeights[i] +
                    input[static_cast<std::size_t>(upperIndices[i])] * upperWeights[i];
    }
    return output;
}

}  // namespace sonarith::WeightInterpolation
