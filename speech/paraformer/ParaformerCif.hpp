#pragma once
// Continuous integrate-and-fire: turns encoder rows and one firing weight per
// row into one acoustic embedding per output token.

#include <cstddef>
#include <vector>

namespace sonarith {

namespace ParaformerCif {

struct Result {
    std::vector<std::vector<float>> embeds;
    // The frame at which each embedding fired, ascending; the row count for
    // the tail step after the last row.
    std::vector<std::size_t> fireFrames;
};

// Weights accumulate until they reach 1.0; the part of the weight that
// completes a token goes into that token's embedding and the rest starts the
// next one (at most one embedding per frame). After the last row a tail
// weight of 0.45 may fire a last, partly integrated token. Rows must be as
// long as the first one and there must be a weight per row.
[[nodiscard]] Result integrateAndFireWithFireFrames(const std::vector<std::vector<float>>& encRows,
                                                    const std::vector<float>& alphas);

}  // namespace ParaformerCif

}  // namespace sonarith
