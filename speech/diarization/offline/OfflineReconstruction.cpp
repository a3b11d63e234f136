#include "speech/diarization/offline/OfflineReconstruction.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "base/NumberText.hpp"
#include "platform/dsp/Vector.hpp"
#include "speech/diarization/common/OfflineProfiling.hpp"

namespace sonarith {

namespace {

using tolvane::numberText;

// An open segment of one cluster.
struct Accumulator {
    double start = 0;
    double end = 0;
    double scoreSum = 0;
    int frameCount = 0;
};

float clampedQuality(double value) { return static_cast<float>(std::clamp(value, 0.0, 1.0)); }

std::string clusterLabel(std::size_t cluster) { return "S" + numberText(cluster + 1); }

std::string spanText(double start, double end) {
    return "[" + decimalText(start, 2) + "s\u2013" + decimalText(end, 2) + "s]";
}

void sortByStart(std::vector<TimedSpeakerSegment>& segments) {
    std::stable_sort(segments.begin(), segments.end(), [](const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
        return a.startTimeSeconds < b.startTimeSeconds;
    });
}

}  // namespace

// MARK: zero-vote re-embedding

std::vector<ZeroVoteReembedder::FrameRange> ZeroVoteReembedder::detectRuns(const std::vector<int>& speakerCountPerFrame,
                                                                           const FrameClusterTable& activationSums,
                                                                           double frameDuration,
                                                                           double minDurationSeconds) {
    std::vector<FrameRange> runs;
    if (!(frameDuration > 0)) return runs;
    const std::size_t examined = std::min(speakerCountPerFrame.size(), activationSums.frames);
    // The first frame of the run being read; `noRun` while none is.
    constexpr std::size_t noRun = std::numeric_limits<std::size_t>::max();
    std::size_t open = noRun;
    const auto close = [&](std::size_t end) {
        if (open != noRun && minDurationSeconds <= frameDuration * static_cast<double>(end - open)) {
            runs.push_back({static_cast<int>(open), static_cast<int>(end)});
        }
        open = noRun;
    };
    for (std::size_t g = 0; g < examined; ++g) {
        bool zeroVote = speakerCountPerFrame[g] == 1;
        for (std::size_t k = 0; zeroVote && k < activationSums.clusters; ++k) zeroVote = activationSums.at(g, k) == 0.0;
        if (zeroVote) {
            if (open == noRun) open = g;
        } else {
            close(g);
        }
    }
    close(examined);
    return runs;
}

std::optional<ZeroVoteReembedder::Assignment> ZeroVoteReembedder::assignment(
    const std::vector<double>& embedding, const std::vector<std::vector<double>>& centroids) {
    if (embedding.empty() || centroids.empty()) return std::nullopt;
    if (!std::all_of(embedding.begin(), embedding.end(), [](double v) { return std::isfinite(v); })) return std::nullopt;
    const double embeddingNorm = std::inner_product(embedding.begin(), embedding.end(), embedding.begin(), 0.0);
    Assignment result;
    double best = 0;
    for (std::size_t c = 0; c < centroids.size(); ++c) {
        const auto& centroid = centroids[c];
        if (centroid.size() != embedding.size()) return std::nullopt;
        const double dot = std::inner_product(embedding.begin(), embedding.end(), centroid.begin(), 0.0);
        const double centroidNorm = std::inner_product(centroid.begin(), centroid.end(), centroid.begin(), 0.0);
        const double cosine = dot / std::sqrt(embeddingNorm * centroidNorm);
        if (!std::isfinite(cosine)) return std::nullopt;
        if (c == 0 || cosine > best) {
            best = cosine;
            result.clusterIndex = static_cast<int>(c);
        }
        result.cosines.push_back(cosine);
    }
    return result;
}

// MARK: reconstruction

OfflineReconstruction::OfflineReconstruction(OfflineDiarizerConfig settings)
    : config(std::move(settings)), logger("OfflineReconstruction") {}

std::vector<TimedSpeakerSegment> OfflineReconstruction::buildSegments(const SegmentationOutput& segmentation,
                                                                      const std::vector<std::vector<int>>& hardClusters,
                                                                      const std::vector<std::vector<double>>& centroids,
                                                                      const SpanEmbedder& spanEmbedder) const {
    const double d = segmentation.frameDuration;
    if (segmentation.numChunks <= 0 || segmentation.numFrames <= 0 || !(d > 0)) return {};
    const std::size_t clusters = std::max<std::size_t>(centroids.size(), 1);
    const auto chunks = static_cast<std::size_t>(segmentation.numChunks);
    const auto offset = [&](std::size_t i) {
        return i < segmentation.chunkOffsets.size() ? segmentation.chunkOffsets[i]
                                                    : static_cast<double>(i) * config.segmentation.windowDurationSeconds;
    };

    // 1. The global frame grid.
    double totalSeconds = 0;
    for (std::size_t i = 0; i < chunks; ++i) totalSeconds = std::max(totalSeconds, offset(i) + segmentation.numFrames * d);
    const auto frameCount = static_cast<std::size_t>(std::max(std::ceil(totalSeconds / d), 1.0));
    FrameClusterTable activationSums(frameCount, clusters);
    FrameClusterTable voteCounts(frameCount, clusters);
    std::vector<double> weightSums(frameCount, 0.0);
    std::vector<int> windowCounts(frameCount, 0);

    // 2. Windows added per global frame.
    std::vector<double> windowActivation(clusters);
    for (std::size_t i = 0; i < chunks && i < segmentation.speakerWeights.size(); ++i) {
        const auto& window = segmentation.speakerWeights[i];
        if (window.empty()) continue;
        const std::vector<int> unassigned(static_cast<std::size_t>(std::max(segmentation.numSpeakers, 0)), -2);
        const auto& slots = i < hardClusters.size() ? hardClusters[i] : unassigned;
        for (std::size_t t = 0; t < window.size(); ++t) {
            const double position = std::round((offset(i) + d * static_cast<double>(t)) / d);
            const auto g = static_cast<std::size_t>(std::clamp(position, 0.0, static_cast<double>(frameCount - 1)));
            const auto& weights = window[t];
            std::fill(windowActivation.begin(), windowActivation.end(), 0.0);
            for (std::size_t j = 0; j < std::min(slots.size(), weights.size()); ++j) {
                const int k = slots[j];
                if (k < 0 || static_cast<std::size_t>(k) >= clusters) continue;
                windowActivation[static_cast<std::size_t>(k)] =
                    std::max(windowActivation[static_cast<std::size_t>(k)], static_cast<double>(weights[j]));
            }
            for (const float w : weights) weightSums[g] += w;
            ++windowCounts[g];
            for (std::size_t k = 0; k < clusters; ++k) {
                if (windowActivation[k] > 0) {
                    activationSums.at(g, k) += windowActivation[k];
                    voteCounts.at(g, k) += 1;
                }
            }
        }
    }

    // 3. Averaged activation.
    FrameClusterTable average(frameCount, clusters);
    for (std::size_t n = 0; n < average.values.size(); ++n) {
        average.values[n] = voteCounts.values[n] > 0 ? activationSums.values[n] / voteCounts.values[n] : 0.0;
    }

    // 4. Speaker count and active clusters per frame.
    const int countLimit = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(segmentation.numSpeakers, 0)), clusters));
    std::vector<int> counts(frameCount, 0);
    std::map<int, int> histogram;
    for (std::size_t g = 0; g < frameCount; ++g) {
        if (windowCounts[g] == 0) continue;
        const double rounded = std::nearbyint(weightSums[g] / windowCounts[g]);
        counts[g] = static_cast<int>(std::clamp(rounded, 0.0, static_cast<double>(countLimit)));
        ++histogram[counts[g]];
    }
    if (!histogram.empty()) {
        std::string text = "Speaker-count histogram ";
        bool first = true;
        for (const auto& [count, frames] : histogram) {
            text += (first ? "" : ", ") + numberText(count) + ":" + numberText(frames);
            first = false;
        }
        logger.debug(text);
    }
    std::vector<std::vector<std::size_t>> active(frameCount);
    std::vector<std::size_t> ranking(clusters);
    for (std::size_t g = 0; g < frameCount; ++g) {
        if (counts[g] < 1) continue;
        std::iota(ranking.begin(), ranking.end(), 0);
        std::stable_sort(ranking.begin(), ranking.end(), [&](std::size_t a, std::size_t b) {
            return activationSums.at(g, a) > activationSums.at(g, b);
        });
        active[g].assign(ranking.begin(), ranking.begin() + std::min<std::size_t>(static_cast<std::size_t>(counts[g]), clusters));
    }

    // 5. One-speaker stretches without support, re-embedded.
    if (config.zeroVoteReembed.enabled && spanEmbedder && !centroids.empty()) {
        for (const auto& run :
             ZeroVoteReembedder::detectRuns(counts, activationSums, d, config.zeroVoteReembed.minDurationSeconds)) {
            const double start = d * run.lowerBound;
            const double end = d * run.upperBound;
            const auto embedding = spanEmbedder(start, end);
            std::optional<ZeroVoteReembedder::Assignment> chosen;
            if (embedding) chosen = ZeroVoteReembedder::assignment(std::vector<double>(embedding->begin(), embedding->end()), centroids);
            if (!chosen) {
                logger.warning("Zero-vote re-embed " + spanText(start, end) + ": embedding failed; keeping tie-break assignment");
                continue;
            }
            for (int g = run.lowerBound; g < run.upperBound; ++g) {
                active[static_cast<std::size_t>(g)] = {static_cast<std::size_t>(chosen->clusterIndex)};
            }
            std::string cosines;
            for (std::size_t c = 0; c < chosen->cosines.size(); ++c) cosines += (c > 0 ? ", " : "") + decimalText(chosen->cosines[c], 3);
            logger.info("Zero-vote re-embed " + spanText(start, end) + ": assigned " +
                        clusterLabel(static_cast<std::size_t>(chosen->clusterIndex)) + " (cosines [" + cosines + "])");
        }
    }

    // 6. Frame labels cut into segments; accumulators kept in cluster order,
    // so the emission order never depends on hashing.
    std::vector<TimedSpeakerSegment> segments;
    const auto embeddingOf = [&](std::size_t k) {
        if (k < centroids.size()) return std::vector<float>(centroids[k].begin(), centroids[k].end());
        return std::vector<float>(centroids.empty() ? 0 : centroids.front().size(), 0.0f);
    };
    const auto emit = [&](std::size_t k, const Accumulator& a, double end) {
        const double quality = a.frameCount > 0 ? a.scoreSum / a.frameCount : 0.0;
        segments.emplace_back(clusterLabel(k), embeddingOf(k), static_cast<float>(a.start), static_cast<float>(end),
                              clampedQuality(quality));
    };
    std::map<std::size_t, Accumulator> open;
    for (std::size_t g = 0; g < frameCount; ++g) {
        const double s = d * static_cast<double>(g);
        const auto& set = active[g];
        for (auto it = open.begin(); it != open.end();) {
            if (std::find(set.begin(), set.end(), it->first) == set.end()) {
                if (it->second.start < s) emit(it->first, it->second, s);
                it = open.erase(it);
            } else {
                ++it;
            }
        }
        for (const std::size_t k : set) {
            const double score = k < clusters ? average.at(g, k) : 0.0;
            auto found = open.find(k);
            if (found != open.end()) {
                found->second.end = s + d;
                found->second.scoreSum += score;
                ++found->second.frameCount;
            } else {
                open.emplace(k, Accumulator{s, s + d, score, 1});
            }
        }
    }
    for (const auto& [k, a] : open) {
        if (a.start < a.end) emit(k, a, a.end);
    }

    // 7–9. Merge, clean, make exclusive.
    const double gap = std::max(config.postProcessing.minGapDurationSeconds, config.segmentation.minDurationOff);
    segments = sanitize(mergeSegments(std::move(segments), gap));
    if (config.postProcessing.exclusiveSegments) segments = excludeOverlaps(segments);
    return segments;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                                      double gapThreshold) const {
    if (segments.empty()) return segments;
    sortByStart(segments);
    std::vector<TimedSpeakerSegment> merged;
    TimedSpeakerSegment current = segments.front();
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const auto& next = segments[i];
        const double gap = static_cast<double>(next.startTimeSeconds) - static_cast<double>(current.endTimeSeconds);
        if (next.speakerId == current.speakerId && gap <= gapThreshold) {
            const double currentDuration = current.durationSeconds();
            const double nextDuration = next.durationSeconds();
            const double total = currentDuration + nextDuration;
            const double quality = total > 0 ? (currentDuration * current.qualityScore + nextDuration * next.qualityScore) / total
                                             : (static_cast<double>(current.qualityScore) + next.qualityScore) / 2.0;
            current = TimedSpeakerSegment(current.speakerId, current.embedding, current.startTimeSeconds,
                                          std::max(current.endTimeSeconds, next.endTimeSeconds), clampedQuality(quality));
        } else {
            merged.push_back(std::move(current));
            current = next;
        }
    }
    merged.push_back(std::move(current));
    return merged;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::sanitize(std::vector<TimedSpeakerSegment> segments) const {
    sortByStart(segments);
    const float minimum = std::max(static_cast<float>(config.embedding.minSegmentDurationSeconds),
                                   static_cast<float>(config.segmentation.minDurationOn));
    std::erase_if(segments, [&](const TimedSpeakerSegment& s) { return s.durationSeconds() < minimum; });
    return segments;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::excludeOverlaps(const std::vector<TimedSpeakerSegment>& segments) const {
    std::vector<TimedSpeakerSegment> kept;
    const auto minimum = static_cast<float>(config.embedding.minSegmentDurationSeconds);
    for (const auto& segment : segments) {
        float start = segment.startTimeSeconds;
        if (!kept.empty()) start = std::max(start, kept.back().endTimeSeconds);
        const float remaining = segment.endTimeSeconds - start;
        if (!(start < segment.endTimeSeconds) || remaining < minimum) continue;
        const float unclipped = segment.durationSeconds();
        const double factor = unclipped > 0 ? static_cast<double>(remaining) / unclipped : 1.0;
        const double quality = std::max(0.0, std::min(static_cast<double>(segment.qualityScore) * factor, 1.0));
        kept.emplace_back(segment.speakerId, segment.embedding, start, segment.endTimeSeconds, static_cast<float>(quality));
    }
    return kept;
}

std::map<std::string, std::vector<float>> OfflineReconstruction::buildSpeakerDatabase(
    const std::vector<TimedSpeakerSegment>& segments) const {
    std::map<std::string, std::vector<float>> sums;
    std::map<std::string, int> counts;
    for (const auto& segment : segments) {
        auto found = sums.find(segment.speakerId);
        if (found == sums.end()) {
            sums.emplace(segment.speakerId, segment.embedding);
            counts[segment.speakerId] = 1;
            continue;
        }
        auto& sum = found->second;
        if (sum.size() != segment.embedding.size()) {
            logger.warning("Speaker database: skipping segment of " + segment.speakerId + " with " +
                           numberText(segment.embedding.size()) + " values");
            continue;
        }
        platform::dsp::add(sum.data(), segment.embedding.data(), sum.data(), sum.size());
        ++counts[segment.speakerId];
    }
    for (auto& [speaker, sum] : sums) {
        platform::dsp::scale(sum.data(), 1.0f / static_cast<float>(counts[speaker]), sum.data(), sum.size());
    }
    return sums;
}

}  // namespace sonarith
