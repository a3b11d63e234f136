#include "speech/diarization/sortformer/SortformerSpeakerStitcher.hpp"

#include <cstddef>
#include <limits>
#include <numeric>
#include <utility>

namespace sonarith {

namespace {

struct PermutationSearch {
    std::size_t n;
    const std::vector<float>& affinity;  // n x n, [global][window]
    std::vector<int> current;
    std::vector<int> best;
    float bestScore = std::numeric_limits<float>::lowest();

    // Swapping positions d and d + i, identity first.
    void visit(std::size_t depth) {
        if (depth == n) {
            float score = 0;
            for (std::size_t g = 0; g < n; ++g) score += affinity[g * n + std::size_t(current[g])];
            if (score > bestScore) {
                bestScore = score;
                best = current;
            }
            return;
        }
        for (std::size_t i = 0; i < n - depth; ++i) {
            std::swap(current[depth], current[depth + i]);
            visit(depth + 1);
            std::swap(current[depth], current[depth + i]);
        }
    }
};

}  // namespace

std::vector<int> SortformerSpeakerStitcher::alignment(std::span<const float> global, std::span<const float> window,
                                                      int frames, int numSpeakers) {
    std::vector<int> result(std::size_t(std::max(numSpeakers, 0)));
    std::iota(result.begin(), result.end(), 0);
    if (frames <= 0 || numSpeakers <= 0) return result;
    const std::size_t n = std::size_t(numSpeakers);
    const std::size_t needed = std::size_t(frames) * n;
    if (global.size() < needed || window.size() < needed) return result;

    std::vector<float> affinity(n * n, 0.0F);
    for (std::size_t i = 0; i < std::size_t(frames); ++i) {
        for (std::size_t g = 0; g < n; ++g) {
            const float x = global[i * n + g];
            if (x == 0) continue;
            for (std::size_t q = 0; q < n; ++q) affinity[g * n + q] += x * window[i * n + q];
        }
    }

    PermutationSearch search{n, affinity, result, result};
    search.visit(0);
    for (std::size_t g = 0; g < n; ++g) result[std::size_t(search.best[g])] = int(g);
    return result;
}

}  // namespace sonarith
