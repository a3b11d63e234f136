#pragma once
// One-to-one assignment of items to clusters.
//
// `HungarianAssignment::solve` is the O(n^3) shortest-augmenting-path
// Hungarian algorithm over an n x n integer cost matrix (row-major; costs far
// below 2^61 in magnitude). `maxScoreAssignment` maximises the total score of
// a rectangular problem at a resolution of 1e-6; a NaN or infinite score
// counts as slightly worse than the worst finite one. `ConstrainedClusterAssignment`
// keeps the embeddings of one analysis window in distinct clusters.

#include <cstdint>
#include <vector>

namespace sonarith {

struct HungarianAssignment {
    // The column of each row (-1 for a row left without one); n = 0 gives [].
    [[nodiscard]] static std::vector<int> solve(const std::vector<std::int64_t>& costSquare, int n);
    // The column of each row, or -1 for a row that gets no real column.
    [[nodiscard]] static std::vector<int> maxScoreAssignment(const std::vector<std::vector<double>>& scores);
};

struct ConstrainedClusterAssignment {
    // One cluster per embedding (-2 when left unassigned), solved window by
    // window; `chunkIndices` has one window index per score row.
    [[nodiscard]] static std::vector<int> assign(const std::vector<std::vector<double>>& scores,
                                                 const std::vector<int>& chunkIndices);
};

}  // namespace sonarith
