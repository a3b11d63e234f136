#include "speech/diarization/offline/AHCClustering.hpp"

#include "base/NumberText.hpp"
#include "platform/dsp/Vector.hpp"
#include "speech/diarization/offline/FastClusterWrapper.hpp"

#include <cmath>
#include <numeric>
#include <string>
#include <unordered_map>

namespace sonarith {

namespace {

std::vector<int> ownClusters(std::size_t count) {
    std::vector<int> labels(count);
    std::iota(labels.begin(), labels.end(), 0);
    return labels;
}

std::vector<double> normalizeFeatures(const std::vector<std::vector<double>>& features, std::size_t dimension) {
    std::vector<double> flat(features.size() * dimension, 0.0);
    for (std::size_t i = 0; i < features.size(); ++i) {
        const double* row = features[i].data();
        const double squared = platform::dsp::dot(row, row, dimension);
        // A zero vector stays zero; a NaN stays in, so the core reports it.
        if (squared > 0 || std::isnan(squared)) platform::dsp::scale(row, 1.0 / std::sqrt(squared), flat.data() + i * dimension, dimension);
    }
    return flat;
}

double clampDistanceThreshold(double threshold, const AppLogger& logger) {
    if (std::isnan(threshold)) {
        logger.warning("Clustering threshold is NaN; disabling AHC merging");
        return 0;
    }
    if (threshold < 0 || threshold > 2) {
        logger.warning("Clustering threshold " + tolvane::numberText(threshold) + " outside [0, 2]; clamping");
        return threshold < 0 ? 0.0 : 2.0;
    }
    return threshold;
}

// Cuts at the first node on each root path whose height is at most the threshold.
std::vector<int> assignmentsFromDendrogram(const std::vector<double>& dendrogram, std::size_t count,
                                           double distanceThreshold) {
    if (count < 1) return {};
    if (count == 1) return {0};
    const auto n = static_cast<std::int64_t>(count);
    std::vector<int> labels(count, -1);
    int next = 0;
    const auto row = [&](std::int64_t node) { return dendrogram.data() + 4 * (node - n); };
    std::vector<std::int64_t> stack{2 * n - 2};
    while (!stack.empty()) {
        const std::int64_t node = stack.back();
        stack.pop_back();
        if (node < n) {
            if (labels[static_cast<std::size_t>(node)] < 0) labels[static_cast<std::size_t>(node)] = next++;
            continue;
        }
        const double* r = row(node);
        if (r[2] > distanceThreshold) {
            stack.push_back(static_cast<std::int64_t>(r[0]));
            stack.push_back(static_cast<std::int64_t>(r[1]));
            continue;
        }
        const int label = next++;
        std::vector<std::int64_t> subtree{node};
        while (!subtree.empty()) {
            const std::int64_t inner = subtree.back();
            subtree.pop_back();
            if (inner < n) {
                labels[static_cast<std::size_t>(inner)] = label;
            } else {
                subtree.push_back(static_cast<std::int64_t>(row(inner)[0]));
                subtree.push_back(static_cast<std::int64_t>(row(inner)[1]));
            }
        }
    }
    for (auto& label : labels) {
        if (label < 0) label = next++;
    }
    return labels;
}

std::vector<int> remapClusterIds(const std::vector<int>& labels) {
    std::unordered_map<int, int> numbers;
    std::vector<int> out;
    out.reserve(labels.size());
    for (const int label : labels) {
        const auto [it, inserted] = numbers.emplace(label, static_cast<int>(numbers.size()));
        out.push_back(it->second);
    }
    return out;
}

}  // namespace

AHCClustering::AHCClustering()
    : AHCClustering(AppLogger("OfflineAHC"),
                    platform::Signposter(diarizationSignpostSubsystem,
                                         std::string(platform::Signposter::pointsOfInterest))) {}

AHCClustering::AHCClustering(AppLogger logger, platform::Signposter signposter)
    : logger(std::move(logger)), signposter(std::move(signposter)) {}

std::vector<int> AHCClustering::cluster(const std::vector<std::vector<double>>& embeddingFeatures,
                                        double threshold) const {
    const std::size_t n = embeddingFeatures.size();
    if (n == 0) return {};
    const std::size_t dimension = embeddingFeatures.front().size();
    if (dimension == 0) return std::vector<int>(n, 0);
    if (n == 1) return {0};

    const auto interval = signposter.beginInterval("Agglomerative Hierarchical Clustering");
    for (std::size_t i = 0; i < n; ++i) {
        if (embeddingFeatures[i].size() != dimension) {
            logger.error("Embedding " + std::to_string(i) + " has " + std::to_string(embeddingFeatures[i].size()) +
                         " values instead of " + std::to_string(dimension) + "; not clustering");
            return ownClusters(n);
        }
    }
    const std::vector<double> flat = normalizeFeatures(embeddingFeatures, dimension);
    std::vector<double> dendrogram(4 * n - 4, 0.0);
    const std::int32_t status =
        fastcluster_compute_centroid_linkage(flat.data(), n, dimension, dendrogram.data(), dendrogram.size());
    if (status != 0) {
        logger.error("fastcluster failed with status " + std::to_string(status));
        return ownClusters(n);
    }
    const double distanceThreshold = clampDistanceThreshold(threshold, logger);
    return remapClusterIds(assignmentsFromDendrogram(dendrogram, n, distanceThreshold));
}

}  // namespace sonarith
