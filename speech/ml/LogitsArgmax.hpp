#pragma once
// The best class of every frame of a [batch, frames, classes] logits array.

#include <cstdint>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

namespace sonarith {

struct LogitsArgmax {
    // One class index per frame; among equal maxima the lowest index wins.
    // The logits are 16- or 32-bit floats with at least three dimensions,
    // classes adjacent in memory, and `frames` frames inside the array.
    [[nodiscard]] static std::vector<std::int64_t> argmaxPerFrame(const platform::MLMultiArray& logits, std::int64_t frames);
};

}  // namespace sonarith
