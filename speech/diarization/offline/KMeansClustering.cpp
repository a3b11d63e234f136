#include "speech/diarization/offline/KMeansClustering.hpp"

#include "platform/dsp/Vector.hpp"
#include "speech/diarization/offline/AHCClustering.hpp"

#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

namespace sonarith {

namespace {

__extension__ using UInt128 = unsigned __int128;

constexpr double farthest = std::numeric_limits<double>::max();

using Vectors = std::vector<std::vector<double>>;

Vectors normalizeEmbeddings(const Vectors& embeddings) {
    Vectors out = embeddings;
    for (auto& vector : out) {
        const double norm = std::sqrt(platform::dsp::dot(vector.data(), vector.data(), vector.size()));
        if (norm > 1e-10) platform::dsp::scale(vector.data(), 1.0 / norm, vector.data(), vector.size());
    }
    return out;
}

double squaredDistance(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return farthest;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = a[i] - b[i];
        sum += d * d;
    }
    return sum;
}

Vectors initializeCentroids(const Vectors& embeddings, std::size_t k, KMeansClustering::SeededRNG& rng) {
    const auto order = KMeansClustering::shuffledIndices(embeddings.size(), rng);
    Vectors centroids;
    centroids.reserve(k);
    for (std::size_t i = 0; i < k; ++i) centroids.push_back(embeddings[order[i]]);
    return centroids;
}

std::vector<int> assignToCentroids(const Vectors& embeddings, const Vectors& centroids) {
    std::vector<int> assignment(embeddings.size(), 0);
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t c = 0; c < centroids.size(); ++c) {
            const double d = squaredDistance(embeddings[i], centroids[c]);
            if (d < best) {
                best = d;
                assignment[i] = static_cast<int>(c);
            }
        }
    }
    return assignment;
}

Vectors updateCentroids(const Vectors& embeddings, const std::vector<int>& assignments, std::size_t k,
                        std::size_t dimension, KMeansClustering::SeededRNG& rng) {
    Vectors sums(k, std::vector<double>(dimension, 0.0));
    std::vector<std::size_t> counts(k, 0);
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const auto cluster = static_cast<std::size_t>(assignments[i]);
        for (std::size_t d = 0; d < dimension; ++d) sums[cluster][d] += embeddings[i][d];
        ++counts[cluster];
    }
    for (std::size_t c = 0; c < k; ++c) {
        if (counts[c] > 0) {
            platform::dsp::scale(sums[c].data(), 1.0 / static_cast<double>(counts[c]), sums[c].data(), dimension);
        } else {
            sums[c] = embeddings[static_cast<std::size_t>(rng.uniform(embeddings.size()))];
        }
    }
    return sums;
}

double inertia(const Vectors& normalized, const KMeansResult& result) {
    double total = 0;
    for (std::size_t i = 0; i < normalized.size(); ++i) {
        const int cluster = result.clusters[i];
        if (cluster < 0 || static_cast<std::size_t>(cluster) >= result.centroids.size()) continue;
        total += squaredDistance(normalized[i], result.centroids[static_cast<std::size_t>(cluster)]);
    }
    return total;
}

}  // namespace

std::uint64_t KMeansClustering::SeededRNG::next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return state_;
}

std::uint64_t KMeansClustering::SeededRNG::uniform(std::uint64_t upperBound) {
    UInt128 product = static_cast<UInt128>(next()) * upperBound;
    auto low = static_cast<std::uint64_t>(product);
    if (low < upperBound) {
        const std::uint64_t threshold = (0 - upperBound) % upperBound;
        while (low < threshold) {
            product = static_cast<UInt128>(next()) * upperBound;
            low = static_cast<std::uint64_t>(product);
        }
    }
    return static_cast<std::uint64_t>(product >> 64);
}

std::vector<std::size_t> KMeansClustering::shuffledIndices(std::size_t n, SeededRNG& rng) {
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (n < 2) return order;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const auto r = static_cast<std::size_t>(rng.uniform(n - i));
        std::swap(order[i], order[i + r]);
    }
    return order;
}

const AppLogger& KMeansClustering::logger() {
    static const AppLogger instance("KMeansClustering");
    return instance;
}

const platform::Signposter& KMeansClustering::signposter() {
    static const platform::Signposter instance(diarizationSignpostSubsystem,
                                               std::string(platform::Signposter::pointsOfInterest));
    return instance;
}

KMeansResult KMeansClustering::clusterWithCentroids(const Vectors& embeddings, int numClusters, int maxIterations,
                                                    std::optional<std::uint64_t> seed) {
    const auto interval = signposter().beginInterval("KMeans Clustering");
    const std::size_t n = embeddings.size();
    if (n == 0) return {};
    const std::size_t dimension = embeddings.front().size();
    if (dimension == 0) return {std::vector<int>(n, 0), {}};
    const long long k = std::min<long long>(static_cast<long long>(n), numClusters);
    if (k <= 0) return {std::vector<int>(n, 0), {}};
    if (static_cast<std::size_t>(numClusters) >= n) {
        std::vector<int> identity(n);
        std::iota(identity.begin(), identity.end(), 0);
        return {identity, embeddings};
    }

    SeededRNG rng(seed.value_or(0));
    const Vectors normalized = normalizeEmbeddings(embeddings);
    Vectors centroids = initializeCentroids(normalized, static_cast<std::size_t>(k), rng);
    std::vector<int> current(n, 0);
    if (maxIterations == 0) return {current, centroids};
    for (int iteration = 1;; ++iteration) {
        std::vector<int> assignment = assignToCentroids(normalized, centroids);
        if (assignment == current) return {std::move(assignment), std::move(centroids)};
        centroids = updateCentroids(normalized, assignment, static_cast<std::size_t>(k), dimension, rng);
        if (iteration >= 82) logger().warning("K-Means slow convergence at iteration " + std::to_string(iteration));
        if (iteration == maxIterations) return {std::move(assignment), std::move(centroids)};
        current = std::move(assignment);
    }
}

KMeansResult KMeansClustering::clusterWithCentroidsNInit(const Vectors& embeddings, int numClusters,
                                                         int maxIterations, int nInit, std::uint64_t baseSeed) {
    if (numClusters < 0 || static_cast<std::size_t>(numClusters) >= embeddings.size() || nInit < 2) {
        return clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed);
    }
    const Vectors normalized = normalizeEmbeddings(embeddings);
    std::optional<KMeansResult> best;
    double bestInertia = farthest;
    for (int run = 0; run < nInit; ++run) {
        KMeansResult result =
            clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed + static_cast<std::uint64_t>(run));
        const double score = inertia(normalized, result);
        if (score < bestInertia) {
            bestInertia = score;
            best = std::move(result);
        }
    }
    if (!best) return clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed);
    return std::move(*best);
}

}  // namespace sonarith
