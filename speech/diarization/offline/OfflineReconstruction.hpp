#pragma once
// The last stage of whole-file diarization: turns the per-window slot
// assignments back into one timeline. Windows are laid on a global frame
// grid; per frame the averaged slot weights give the speaker count and the
// clusters with the largest activation sums are the active ones; one-speaker
// stretches without any supported cluster may be re-embedded; frame labels
// are cut into segments "S<cluster + 1>", merged across small gaps, cleaned
// of short ones and, when configured, made exclusive. A speaker database
// holds each label's mean embedding.
//
// Pure functions of their arguments apart from logging and the span
// embedder, which is called synchronously once per qualifying run, in order.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "speech/core/AppLogger.hpp"
#include "speech/diarization/common/DiarizationResult.hpp"
#include "speech/diarization/offline/OfflineDiarizationRecords.hpp"
#include "speech/diarization/offline/OfflineDiarizerConfig.hpp"

namespace sonarith {

// A dense frames × clusters table of doubles.
struct FrameClusterTable {
    FrameClusterTable() = default;
    FrameClusterTable(std::size_t frames, std::size_t clusters)
        : frames(frames), clusters(clusters), values(frames * clusters, 0.0) {}

    std::size_t frames = 0;
    std::size_t clusters = 0;
    std::vector<double> values;

    double& at(std::size_t frame, std::size_t cluster) { return values[frame * clusters + cluster]; }
    double at(std::size_t frame, std::size_t cluster) const { return values[frame * clusters + cluster]; }
};

namespace ZeroVoteReembedder {

struct Assignment {
    int clusterIndex = 0;
    std::vector<double> cosines;  // one per centroid, in centroid order
    bool operator==(const Assignment&) const = default;
};

// Half-open [lowerBound, upperBound) frame range.
struct FrameRange {
    int lowerBound = 0;
    int upperBound = 0;
    bool operator==(const FrameRange&) const = default;
};

// Maximal runs of frames with a count of exactly 1 and no activation on any
// cluster, lasting at least `minDurationSeconds`. None when the frame
// duration is not above 0.
[[nodiscard]] std::vector<FrameRange> detectRuns(const std::vector<int>& speakerCountPerFrame,
                                                 const FrameClusterTable& activationSums, double frameDuration,
                                                 double minDurationSeconds);

// The centroid of highest cosine similarity (the first on ties) with all
// cosines; none for an empty or non-finite embedding, no centroids, a
// centroid of another length or a non-finite cosine.
[[nodiscard]] std::optional<Assignment> assignment(const std::vector<double>& embedding,
                                                   const std::vector<std::vector<double>>& centroids);

}  // namespace ZeroVoteReembedder

class OfflineReconstruction {
public:
    // (start seconds, end seconds) -> the embedding of that stretch, or none.
    using SpanEmbedder = std::function<std::optional<std::vector<float>>(double, double)>;

    explicit OfflineReconstruction(OfflineDiarizerConfig config);

    OfflineDiarizerConfig config;
    AppLogger logger;  // category "OfflineReconstruction"

    // `hardClusters`: per window, per local slot, the global cluster or a
    // negative value; values outside the centroid range are ignored. Empty
    // for no windows, no frames or a frame duration not above 0.
    [[nodiscard]] std::vector<TimedSpeakerSegment> buildSegments(const SegmentationOutput& segmentation,
                                                                 const std::vector<std::vector<int>>& hardClusters,
                                                                 const std::vector<std::vector<double>>& centroids,
                                                                 const SpanEmbedder& spanEmbedder = {}) const;

    // Each label's mean embedding. A segment whose embedding length differs
    // from the first one of its label is skipped with a warning.
    [[nodiscard]] std::map<std::string, std::vector<float>> buildSpeakerDatabase(
        const std::vector<TimedSpeakerSegment>& segments) const;

    // The steps after cutting, in the order `buildSegments` runs them.
    // Same-label neighbours in start order whose gap is at most
    // `gapThreshold` become one segment (new id, duration-weighted quality).
    [[nodiscard]] std::vector<TimedSpeakerSegment> mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                                 double gapThreshold) const;
    // Sorted by start; segments shorter than the minimum duration dropped.
    [[nodiscard]] std::vector<TimedSpeakerSegment> sanitize(std::vector<TimedSpeakerSegment> segments) const;
    // Each start raised to the last kept end; what is left too short goes.
    [[nodiscard]] std::vector<TimedSpeakerSegment> excludeOverlaps(const std::vector<TimedSpeakerSegment>& segments) const;
};

}  // namespace sonarith
