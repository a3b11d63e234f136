#include "speech/diarization/common/VDSPOperations.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace sonarith {

std::vector<float> VDSPOperations::l2Normalize(const std::vector<float>& v) {
    if (v.empty()) return v;
    float squares = 0;
    for (float x : v) squares += x * x;
    float norm = std::sqrt(squares);
    if (norm <= 1e-12f) norm = 1e-12f;
    const float inverse = 1.0f / norm;
    std::vector<float> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i] * inverse;
    return out;
}

float VDSPOperations::logSumExp(const std::vector<float>& v) {
    if (v.empty()) return -std::numeric_limits<float>::infinity();
    const float m = *std::max_element(v.begin(), v.end());
    float sum = 0;
    for (float x : v) sum += std::exp(x - m);
    return m + std::log(sum);
}

}  // namespace sonarith
