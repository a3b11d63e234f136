#pragma once
// The answer of VBx refinement and of the speaker-count adjustment.

#include <optional>
#include <vector>

namespace sonarith {

struct VBxOutput {
    static constexpr double activeClusterEpsilon = 1e-7;

    std::vector<std::vector<double>> gamma;      // [item][cluster] responsibilities, rows sum to 1
    std::vector<double> pi;                      // mixture weight per cluster
    std::vector<std::vector<int>> hardClusters;  // one list with one label per item, or nothing
    std::vector<std::vector<double>> centroids;  // only after re-clustering
    int numClusters = 0;
    std::vector<double> elbos;  // evidence lower bound after each iteration
    bool wasAdjusted = false;
    std::optional<int> originalClusterCount;

    // Weights strictly above `activeClusterEpsilon`; `numClusters` when `pi` is empty.
    [[nodiscard]] int activeClusterCount() const;
    // Distinct winners (first maximum) of the rows of `gamma`;
    // `activeClusterCount()` when no row has a winner.
    [[nodiscard]] int assignedClusterCount() const;

    bool operator==(const VBxOutput&) const = default;
};

}  // namespace sonarith
