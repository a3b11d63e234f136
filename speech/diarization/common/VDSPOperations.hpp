#pragma once
// Two small vector routines of the diarizers and the speaker records.

#include <vector>

namespace sonarith {

struct VDSPOperations {
    // v / |v| in single precision; the norm is floored at 1e-12, so a zero
    // vector stays zero. Empty stays empty.
    [[nodiscard]] static std::vector<float> l2Normalize(const std::vector<float>& v);
    // ln(sum(exp(v))) computed around the maximum; -infinity for no values.
    [[nodiscard]] static float logSumExp(const std::vector<float>& v);
};

}  // namespace sonarith
