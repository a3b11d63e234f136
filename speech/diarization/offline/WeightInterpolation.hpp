#pragma once
// Resamples a per-frame speaker mask to the length the embedding model takes:
// linear interpolation at half-sample-centred positions, in 32-bit floats.
// The coefficients depend only on the two lengths; applying them is one pass.

#include <span>
#include <vector>

namespace sonarith::WeightInterpolation {

struct InterpolationCoefficients {
    // Both lengths at least 1; anything else is a programming error (fatal).
    InterpolationCoefficients(int inputLength, int outputLength);

    std::vector<int> lowerIndices;
    std::vector<int> upperIndices;
    std::vector<float> lowerWeights;
    std::vector<float> upperWeights;
    int highestIndex = 0;
    int outputLength = 0;

    // `outputLength` values; empty for an empty input. An input of at most
    // `highestIndex` values is a programming error (fatal).
    [[nodiscard]] std::vector<float> interpolate(std::span<const float> input) const;

    bool operator==(const InterpolationCoefficients&) const = default;
};

}  // namespace sonarith::WeightInterpolation
