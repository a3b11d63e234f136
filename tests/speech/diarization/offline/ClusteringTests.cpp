#include "platform/log/LogSinks.hpp"
#include "speech/diarization/offline/AHCClustering.hpp"
#include "speech/diarization/offline/FastClusterWrapper.hpp"
#include "speech/diarization/offline/KMeansClustering.hpp"
#include "speech/diarization/offline/SpeakerCountConstraints.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

namespace sonarith {
namespace {

using Vectors = std::vector<std::vector<double>>;

class ClusteringTests : public ::testing::Test {
protected:
    void SetUp() override {
        state_.setEnv("TOLVANE_LOG_PRIVATE", std::string("1"));
        AppLogger::setMirrorsToConsole(false);
    }
    void TearDown() override { AppLogger::setMirrorsToConsole(true); }

    static std::vector<std::string> logged(const platform::ScopedLogCapture& log, std::string_view prefix) {
        std::vector<std::string> found;
        for (const auto& message : log.messages()) {
            if (message.starts_with(prefix)) found.push_back(message);
        }
        return found;
    }

    tolvane::testing::TempState state_;
};

Vectors randomVectors(std::mt19937& random, std::size_t n, std::size_t dim) {
    std::normal_distribution<double> normal;
    Vectors out(n, std::vector<double>(dim));
    for (auto& v : out) {
        for (auto& x : v) x = normal(random);
    }
    return out;
}

TEST_F(ClusteringTests, AHCCases) {
    const AHCClustering ahc;
    EXPECT_TRUE(ahc.cluster({}, 0.6).empty());
    EXPECT_EQ(ahc.cluster({{0.3, 0.4}}, 0.6), std::vector<int>{0});
    EXPECT_EQ(ahc.cluster({{}, {}, {}}, 0.6), std::vector<int>({0, 0, 0}));
    for (const double threshold : {0.0, 0.6, 2.0}) {
        EXPECT_EQ(ahc.cluster({{1, 2}, {1, 2}}, threshold), std::vector<int>({0, 0})) << threshold;
    }
    {
        platform::ScopedLogCapture log;
        EXPECT_EQ(ahc.cluster({{1, 2}, {1, 2}, {-2, 1}}, std::nan("")), std::vector<int>({0, 0, 1}));
        EXPECT_EQ(logged(log, "Clustering threshold is NaN").size(), 1u);
        const auto messages = log.messages();
        EXPECT_NE(std::find(messages.begin(), messages.end(),
                            "signpost_begin name=Agglomerative Hierarchical Clustering"),
                  messages.end());
        EXPECT_NE(std::find(messages.begin(), messages.end(), "signpost_end name=Agglomerative Hierarchical Clustering"),
                  messages.end());
    }
    const Vectors spread = {{1, 0}, {0, 1}, {-1, 0.1}, {0.2, -1}};
    EXPECT_EQ(ahc.cluster(spread, 2.0), std::vector<int>(4, 0));
    {
        platform::ScopedLogCapture log;
        EXPECT_EQ(ahc.cluster(spread, -1), std::vector<int>({0, 1, 2, 3}));
        EXPECT_EQ(ahc.cluster(spread, 5), std::vector<int>(4, 0));
        EXPECT_EQ(logged(log, "Clustering threshold "),
                  std::vector<std::string>({"Clustering threshold -1.0 outside [0, 2]; clamping",
                                            "Clustering threshold 5.0 outside [0, 2]; clamping"}));
    }
    // Two close vectors and a far one: numbered by first occurrence.
    EXPECT_EQ(ahc.cluster({{1, 0.05}, {1, 0}, {0, 1}}, 0.5), std::vector<int>({0, 0, 1}));
    EXPECT_EQ(ahc.cluster({{1, 0.05}, {0, 1}, {1, 0}}, 0.5), std::vector<int>({0, 1, 0}));
    {
        platform::ScopedLogCapture log;
        EXPECT_EQ(ahc.cluster({{1, 0}, {1, std::nan("")}, {1, 0}}, 0.5), std::vector<int>({0, 1, 2}));
        EXPECT_EQ(logged(log, "fastcluster failed with status 5").size(), 1u);
        EXPECT_EQ(ahc.cluster({{1, 0}, {1, 0, 0}}, 0.5), std::vector<int>({0, 1}));
        EXPECT_EQ(logged(log, "Embedding 1 has 3 values instead of 2").size(), 1u);
    }
}

TEST(LinkageCoreTests, ArgumentChecks) {
    const std::vector<double> data = {0, 0, 1, 0, 5, 5};
    std::vector<double> out(8, 0);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(data.data(), 3, 2, out.data(), 8), 0);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(data.data(), 3, 2, out.data(), 7), 3);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(nullptr, 3, 2, out.data(), 8), 1);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(data.data(), 3, 2, nullptr, 8), 1);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(data.data(), 0, 0, out.data(), 0), 0);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(data.data(), 3, 0, out.data(), 8), 1);
    // Refused before anything is allocated or read.
    EXPECT_EQ(fastcluster_compute_centroid_linkage(data.data(), std::uint64_t{1} << 31, 2, out.data(), 8), 2);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(data.data(), 3, std::uint64_t{1} << 31, out.data(), 8), 2);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(data.data(), 1, 2, out.data(), 0), 0);
    const std::vector<double> withNaN = {0, 0, std::nan(""), 0};
    EXPECT_EQ(fastcluster_compute_centroid_linkage(withNaN.data(), 2, 2, out.data(), 4), 5);
}

TEST(LinkageCoreTests, InversionKeepsMergeOrderAndNodeNumbers) {
    // A-B merge first at 1.0; their centroid is 0.9 from C (an inversion); D is far away.
    const std::vector<double> data = {0, 0, 1, 0, 0.5, 0.9, 10, 10};
    std::vector<double> out(12, 0);
    ASSERT_EQ(fastcluster_compute_centroid_linkage(data.data(), 4, 2, out.data(), out.size()), 0);
    EXPECT_EQ(std::vector<double>(out.begin(), out.begin() + 4), std::vector<double>({0, 1, 1.0, 2}));
    EXPECT_EQ(out[4], 2);
    EXPECT_EQ(out[5], 4);
    EXPECT_NEAR(out[6], 0.9, 1e-15);
    EXPECT_EQ(out[7], 3);
    EXPECT_EQ(out[8], 3);
    EXPECT_EQ(out[9], 5);
    EXPECT_EQ(out[11], 4);
    const double cx = (0 + 1 + 0.5) / 3;
    const double cy = 0.9 / 3;
    EXPECT_NEAR(out[10], std::hypot(10 - cx, 10 - cy), 1e-12);
}

// Centroid linkage by merging the closest pair of clusters, O(n^3).
std::vector<std::array<double, 4>> bruteForceLinkage(const Vectors& points) {
    const std::size_t n = points.size();
    std::vector<std::vector<double>> centroids = points;
    std::vector<std::size_t> sizes(n, 1);
    std::vector<std::size_t> active(n);
    std::iota(active.begin(), active.end(), 0);
    std::vector<std::array<double, 4>> rows;
    for (std::size_t step = 0; step + 1 < n; ++step) {
        double best = std::numeric_limits<double>::infinity();
        std::size_t bi = 0;
        std::size_t bj = 0;
        for (std::size_t i = 0; i < active.size(); ++i) {
            for (std::size_t j = i + 1; j < active.size(); ++j) {
                double d = 0;
                for (std::size_t k = 0; k < points[0].size(); ++k) {
                    const double diff = centroids[active[i]][k] - centroids[active[j]][k];
                    d += diff * diff;
                }
                if (d < best) {
                    best = d;
                    bi = i;
                    bj = j;
                }
            }
        }
        const std::size_t a = active[bi];
        const std::size_t b = active[bj];
        std::vector<double> merged(points[0].size());
        for (std::size_t k = 0; k < merged.size(); ++k) {
            merged[k] = (double(sizes[a]) * centroids[a][k] + double(sizes[b]) * centroids[b][k]) /
                        double(sizes[a] + sizes[b]);
        }
        centroids.push_back(merged);
        sizes.push_back(sizes[a] + sizes[b]);
        rows.push_back({double(std::min(a, b)), double(std::max(a, b)), std::sqrt(best), double(sizes.back())});
        active.erase(active.begin() + static_cast<std::ptrdiff_t>(bj));
        active.erase(active.begin() + static_cast<std::ptrdiff_t>(bi));
        active.push_back(n + step);
    }
    return rows;
}

TEST(LinkageCoreTests, MatchesBruteForceCentroidLinkage) {
    std::mt19937 random(11);
    for (int round = 0; round < 25; ++round) {
        const std::size_t n = 2 + random() % 40;
        const std::size_t dim = 1 + random() % 6;
        const Vectors points = randomVectors(random, n, dim);
        std::vector<double> flat;
        for (const auto& p : points) flat.insert(flat.end(), p.begin(), p.end());
        std::vector<double> out(4 * n - 4);
        ASSERT_EQ(fastcluster_compute_centroid_linkage(flat.data(), n, dim, out.data(), out.size()), 0);
        const auto expected = bruteForceLinkage(points);
        for (std::size_t k = 0; k + 1 < n; ++k) {
            EXPECT_EQ(out[4 * k], expected[k][0]) << "round " << round << " merge " << k;
            EXPECT_EQ(out[4 * k + 1], expected[k][1]) << "round " << round << " merge " << k;
            EXPECT_NEAR(out[4 * k + 2], expected[k][2], 1e-12) << "round " << round << " merge " << k;
            EXPECT_EQ(out[4 * k + 3], expected[k][3]) << "round " << round << " merge " << k;
        }
    }
}

TEST_F(ClusteringTests, KMeansGeneratorShuffleAndSmallInputs) {
    KMeansClustering::SeededRNG rng(0);
    EXPECT_EQ(rng.next(), 1442695040888963407ULL);
    EXPECT_EQ(rng.next(), 1876011003808476466ULL);
    EXPECT_EQ(rng.next(), 11166244414315200793ULL);
    KMeansClustering::SeededRNG shuffler(0);
    EXPECT_EQ(KMeansClustering::shuffledIndices(5, shuffler), std::vector<std::size_t>({0, 1, 3, 2, 4}));

    const Vectors three = {{3, 4}, {1, 0}, {0, 2}};
    for (const auto& result : {KMeansClustering::clusterWithCentroids(three, 3, 100, 7),
                               KMeansClustering::clusterWithCentroidsNInit(three, 5, 100, 10, 0)}) {
        EXPECT_EQ(result.clusters, std::vector<int>({0, 1, 2}));
        EXPECT_EQ(result.centroids, three);
    }
    EXPECT_EQ(KMeansClustering::clusterWithCentroids({}, 2, 100, 0), KMeansResult{});
    EXPECT_EQ(KMeansClustering::clusterWithCentroids({{}, {}}, 1, 100, 0).clusters, std::vector<int>({0, 0}));
    EXPECT_EQ(KMeansClustering::clusterWithCentroids(three, 0, 100, 0).clusters, std::vector<int>({0, 0, 0}));
}

TEST_F(ClusteringTests, KMeansSeparatesGroupsAndReseedsEmptyClusters) {
    platform::ScopedLogCapture log;
    const Vectors groups = {{1, 0.1}, {0.1, 1}, {1, 0}, {0, 1}, {0.9, 0.05}, {0, 0}};
    const auto result = KMeansClustering::clusterWithCentroids(groups, 2, 100, 3);
    EXPECT_EQ(result, KMeansClustering::clusterWithCentroids(groups, 2, 100, 3));
    EXPECT_EQ(result.clusters[0], result.clusters[2]);
    EXPECT_EQ(result.clusters[0], result.clusters[4]);
    EXPECT_EQ(result.clusters[1], result.clusters[3]);
    EXPECT_NE(result.clusters[0], result.clusters[1]);
    EXPECT_TRUE(logged(log, "K-Means slow convergence").empty());

    // After the first update every vector sits in cluster 0 (the longer ones fit
    // no centroid of the first vector's length), so cluster 1 is re-seeded with
    // a copy of an embedding drawn from the generator.
    Vectors mixed = {{1, 0}};
    for (int i = 0; i < 5; ++i) mixed.push_back({0, 0, 1});
    const auto reseeded = KMeansClustering::clusterWithCentroids(mixed, 2, 2, 0);
    EXPECT_EQ(reseeded.clusters, std::vector<int>(6, 0));
    EXPECT_EQ(reseeded.centroids, Vectors({{1.0 / 6, 0}, {0, 0, 1}}));
}

TEST_F(ClusteringTests, KMeansThatNeverSettlesStopsAfterTheLastUpdate) {
    // Only a re-seeded copy of a longer vector can hold the longer vectors, so
    // the assignment flips back and forth for as long as re-seeding draws one.
    Vectors data = {{1, 0}};
    for (int i = 0; i < 20; ++i) data.push_back(i % 2 ? std::vector<double>{0, 0, 1} : std::vector<double>{0, 1, 0});
    platform::ScopedLogCapture log;
    const auto hundred = KMeansClustering::clusterWithCentroids(data, 2, 100, 16);
    std::vector<std::string> expected;
    for (int iteration = 82; iteration <= 100; ++iteration) {
        expected.push_back("K-Means slow convergence at iteration " + std::to_string(iteration));
    }
    EXPECT_EQ(logged(log, "K-Means slow convergence"), expected);
    EXPECT_NE(hundred, KMeansClustering::clusterWithCentroids(data, 2, 101, 16));
    EXPECT_EQ(logged(log, "signpost_end name=KMeans Clustering").size(), 2u);
}

TEST_F(ClusteringTests, KMeansRestartsKeepTheLowestInertiaEarliestOnTies) {
    std::mt19937 random(5);
    const Vectors data = randomVectors(random, 30, 4);
    const auto inertia = [&](const KMeansResult& result) {
        double total = 0;
        for (std::size_t i = 0; i < data.size(); ++i) {
            const double norm = std::sqrt(std::inner_product(data[i].begin(), data[i].end(), data[i].begin(), 0.0));
            for (std::size_t d = 0; d < data[i].size(); ++d) {
                const double diff = data[i][d] / norm - result.centroids[std::size_t(result.clusters[i])][d];
                total += diff * diff;
            }
        }
        return total;
    };
    std::optional<KMeansResult> best;
    double bestInertia = std::numeric_limits<double>::max();
    for (std::uint64_t seed = 0; seed < 10; ++seed) {
        auto run = KMeansClustering::clusterWithCentroids(data, 4, 100, seed);
        if (const double score = inertia(run); score < bestInertia) {
            bestInertia = score;
            best = run;
        }
    }
    EXPECT_EQ(KMeansClustering::clusterWithCentroidsNInit(data, 4, 100, 10, 0), *best);
    // Identical data: every run scores 0 and the first run (seed 0) is kept.
    const Vectors same(6, std::vector<double>{1, 1});
    EXPECT_EQ(KMeansClustering::clusterWithCentroidsNInit(same, 2, 100, 10, 0),
              KMeansClustering::clusterWithCentroids(same, 2, 100, 0));
}

TEST_F(ClusteringTests, SpeakerCountConstraints) {
    struct Row {
        int embeddings;
        std::optional<int> num, min, max;
        SpeakerCountConstraints expected;
    };
    const std::vector<Row> rows = {
        {0, {}, {}, {}, {1, 1, 1}},         {3, 5, {}, {}, {3, 3, 3}},       {10, 0, {}, {}, {1, 1, 1}},
        {10, {}, 2, {}, {{}, 2, 10}},       {10, {}, {}, 4, {{}, 1, 4}},     {10, {}, 6, 3, {3, 3, 3}},
        {5, {}, 8, 20, {5, 5, 5}},          {10, {}, 2, 2, {2, 2, 2}},
    };
    for (const auto& row : rows) {
        platform::ScopedLogCapture log;
        EXPECT_EQ(SpeakerCountConstraints::resolve(row.embeddings, row.num, row.min, row.max), row.expected)
            << row.embeddings;
        const auto warnings = logged(log, "minSpeakers (");
        if (row.embeddings == 10 && row.min == 6) {
            EXPECT_EQ(warnings, std::vector<std::string>{"minSpeakers (6) > maxSpeakers (3); clamping minSpeakers to 3"});
        } else {
            EXPECT_TRUE(warnings.empty()) << row.embeddings;
        }
        if (row.embeddings == 10 && row.min == 2 && !row.max) {
            EXPECT_EQ(logged(log, "Resolved constraints"),
                      std::vector<std::string>{"Resolved constraints: numSpeakers=nil, min=2, max=10"});
        }
    }
}

}  // namespace
}  // namespace sonarith
