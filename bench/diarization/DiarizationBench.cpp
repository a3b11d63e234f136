// Speed of the clustering building blocks: the centroid-linkage core on unit
// vectors of 256 doubles, k-means with 10 restarts, the Hungarian solver, and
// VBx refinement of 10,000 128-value features from 20 warm-start clusters
// (vbx_reference.py runs the same iterations with NumPy for comparison).
#include "speech/diarization/common/ClusterAssignment.hpp"
#include "speech/diarization/offline/FastClusterWrapper.hpp"
#include "speech/diarization/offline/KMeansClustering.hpp"
#include "speech/diarization/offline/VBxClustering.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

std::vector<std::vector<double>> unitVectors(std::size_t n, std::size_t dim) {
    std::mt19937 random(42);
    std::normal_distribution<double> normal;
    std::vector<std::vector<double>> out(n, std::vector<double>(dim));
    for (auto& v : out) {
        double norm = 0;
        for (auto& x : v) {
            x = normal(random);
            norm += x * x;
        }
        for (auto& x : v) x /= std::sqrt(norm);
    }
    return out;
}

void BM_CentroidLinkage(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<double> flat;
    for (const auto& v : unitVectors(n, 256)) flat.insert(flat.end(), v.begin(), v.end());
    std::vector<double> out(4 * n - 4);
    for (auto _ : state) {
        benchmark::DoNotOptimize(fastcluster_compute_centroid_linkage(flat.data(), n, 256, out.data(), out.size()));
    }
}
BENCHMARK(BM_CentroidLinkage)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_KMeansTenRestarts(benchmark::State& state) {
    const auto data = unitVectors(static_cast<std::size_t>(state.range(0)), 256);
    for (auto _ : state) {
        benchmark::DoNotOptimize(sonarith::KMeansClustering::clusterWithCentroidsNInit(data, 8, 100, 10, 0));
    }
}
BENCHMARK(BM_KMeansTenRestarts)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_HungarianSolve(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::mt19937 random(7);
    std::vector<std::int64_t> costs(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    for (auto& c : costs) c = static_cast<std::int64_t>(random() % 1000000);
    for (auto _ : state) benchmark::DoNotOptimize(sonarith::HungarianAssignment::solve(costs, n));
}
BENCHMARK(BM_HungarianSolve)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);

void BM_VBxRefine(benchmark::State& state) {
    const auto features = unitVectors(10000, 128);
    std::vector<int> labels(features.size());
    for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = static_cast<int>(i % 20);
    auto config = sonarith::OfflineDiarizerConfig::defaultConfig();
    config.vbx.convergenceTolerance = 1e-300;  // always the full 20 iterations, as the reference
    const sonarith::VBxClustering vbx{config, sonarith::PLDATransform(nullptr, std::vector<double>(128, 1.0)),
                                      sonarith::AppLogger("OfflineVBx"), nullptr};
    for (auto _ : state) benchmark::DoNotOptimize(vbx.refine(features, labels));
}
BENCHMARK(BM_VBxRefine)->Unit(benchmark::kMillisecond);

}  // namespace
