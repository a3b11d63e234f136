#pragma once
// Agglomerative clustering of speaker embeddings with centroid linkage: the
// embeddings are L2-normalised, the full dendrogram is built by the linkage
// core (FastClusterWrapper.hpp) and cut at a distance threshold in [0, 2].
// Never throws: a failing core gives every embedding its own cluster.

#include "platform/log/Signposter.hpp"
#include "speech/core/AppLogger.hpp"

#include <vector>

namespace sonarith {

inline constexpr const char* diarizationSignpostSubsystem = "com.sonarith.diarization";

struct AHCClustering {
    AHCClustering();
    AHCClustering(AppLogger logger, platform::Signposter signposter);

    AppLogger logger;
    platform::Signposter signposter;

    // One label per embedding, 0 ... K - 1 numbered by first occurrence in input
    // order. A NaN threshold disables merging and one outside [0, 2] is clamped,
    // each with a warning. Vectors of mixed length give labels 0 ... n - 1 with
    // an error log.
    [[nodiscard]] std::vector<int> cluster(const std::vector<std::vector<double>>& embeddingFeatures,
                                           double threshold) const;
};

}  // namespace sonarith
