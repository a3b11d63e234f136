#pragma once
// Lloyd's k-means on L2-normalised embeddings with random (not k-means++)
// initialisation from a seeded generator, and a best-of-n restart by inertia.
// Results are reproducible: the generator is the MMIX linear congruential
// generator and uniform draws use multiply-high with rejection. Nothing throws.

#include "platform/log/Signposter.hpp"
#include "speech/core/AppLogger.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sonarith {

struct KMeansResult {
    std::vector<int> clusters;                   // one cluster index per embedding
    std::vector<std::vector<double>> centroids;  // one per cluster
    bool operator==(const KMeansResult&) const = default;
};

class KMeansClustering {
public:
    class SeededRNG {
    public:
        explicit SeededRNG(std::uint64_t seed = 0) : state_(seed) {}
        // state = state * 6364136223846793005 + 1442695040888963407 (mod 2^64); returns the new state.
        std::uint64_t next();
        // Uniform in [0, upperBound), upperBound > 0.
        std::uint64_t uniform(std::uint64_t upperBound);

    private:
        std::uint64_t state_;
    };

    // Indices 0 ... n - 1 shuffled by forward Fisher-Yates with `rng`.
    [[nodiscard]] static std::vector<std::size_t> shuffledIndices(std::size_t n, SeededRNG& rng);

    // One run. `numClusters` >= n: every embedding its own cluster with the raw
    // embeddings as centroids. Otherwise centroids live in the normalised space.
    [[nodiscard]] static KMeansResult clusterWithCentroids(const std::vector<std::vector<double>>& embeddings,
                                                           int numClusters, int maxIterations,
                                                           std::optional<std::uint64_t> seed);
    // The run of seeds baseSeed ... baseSeed + nInit - 1 with the smallest
    // inertia; ties keep the earliest.
    [[nodiscard]] static KMeansResult clusterWithCentroidsNInit(const std::vector<std::vector<double>>& embeddings,
                                                                int numClusters, int maxIterations, int nInit,
                                                                std::uint64_t baseSeed);

    static const AppLogger& logger();
    static const platform::Signposter& signposter();
};

}  // namespace sonarith
