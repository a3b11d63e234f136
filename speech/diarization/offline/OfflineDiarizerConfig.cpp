#include "speech/diarization/offline/OfflineDiarizerConfig.hpp"

#include <cmath>
#include <limits>

#include "base/NumberText.hpp"
#include "speech/diarization/offline/OfflineDiarizationError.hpp"

namespace sonarith {

namespace {

using tolvane::numberText;

// Largest window, in samples, that every stage can index with 32-bit counts.
constexpr double maxSamplesPerWindow = 2147483647.0;

// Truncates a finite value inside the 64-bit range; anything else saturates
// (only reachable for configurations that `validate()` rejects).
std::int64_t truncated(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

}  // namespace

OfflineDiarizerConfig OfflineDiarizerConfig::flat(const FlatSettings& s) {
    OfflineDiarizerConfig config;
    config.clustering.threshold = s.clusteringThreshold;
    config.clustering.warmStartFa = s.Fa;
    config.clustering.warmStartFb = s.Fb;
    config.segmentation.windowDurationSeconds = s.windowDuration;
    config.segmentation.sampleRate = s.sampleRate;
    config.segmentation.stepRatio = s.segmentationStepRatio;
    config.embedding.batchSize = s.embeddingBatchSize;
    config.embedding.excludeOverlap = s.embeddingExcludeOverlap;
    config.embedding.skipStrategy = s.embeddingSkipStrategy;
    config.embedding.minSegmentDurationSeconds = s.minSegmentDuration;
    config.postProcessing.minGapDurationSeconds = s.minGapDuration;
    config.postProcessing.exclusiveSegments = s.exclusiveSegments;
    config.segmentation.speechOnsetThreshold = s.speechOnsetThreshold;
    config.segmentation.speechOffsetThreshold = s.speechOffsetThreshold;
    config.segmentation.minDurationOn = s.segmentationMinDurationOn;
    config.segmentation.minDurationOff = s.segmentationMinDurationOff;
    config.vbx.maxIterations = s.maxVBxIterations;
    config.vbx.convergenceTolerance = s.convergenceTolerance;
    config.exportSettings.embeddingsPath = s.embeddingExportPath;
    return config;
}

std::int64_t OfflineDiarizerConfig::samplesPerWindow() const {
    return truncated(segmentation.windowDurationSeconds * static_cast<double>(segmentation.sampleRate));
}

std::int64_t OfflineDiarizerConfig::samplesPerStep() const {
    const auto step = truncated(segmentation.stepRatio * static_cast<double>(samplesPerWindow()));
    return step < 1 ? 1 : step;
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::optional<int> min, std::optional<int> max) const {
    auto copy = *this;
    copy.clustering.minSpeakers = min;
    copy.clustering.maxSpeakers = max;
    copy.clustering.numSpeakers.reset();
    return copy;
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(int exactly) const {
    auto copy = *this;
    copy.clustering.numSpeakers = exactly;
    copy.clustering.minSpeakers.reset();
    copy.clustering.maxSpeakers.reset();
    return copy;
}

void OfflineDiarizerConfig::validate() const {
    // Written as "holds" conditions so that a NaN fails its rule.
    const auto invalid = [](std::string reason) { throw OfflineDiarizationError::invalidConfiguration(std::move(reason)); };
    const auto& c = clustering;
    const auto& s = segmentation;
    if (!(c.threshold > 0 && c.threshold <= 2)) {
        invalid("clustering.threshold must be within (0, 2], got " + numberText(c.threshold));
    }
    if (!(c.warmStartFa > 0 && c.warmStartFb > 0)) {
        invalid("clustering warm-start Fa/Fb must be positive (Fa=" + numberText(c.warmStartFa) +
                ", Fb=" + numberText(c.warmStartFb) + ")");
    }
    if (!(s.windowDurationSeconds > 0)) {
        invalid("segmentation.windowDurationSeconds must be positive, got " + numberText(s.windowDurationSeconds));
    }
    if (!(s.sampleRate >= 1)) invalid("sampleRate must be positive");
    if (!(s.stepRatio > 0 && s.stepRatio <= 1)) {
        invalid("segmentation.stepRatio must be within (0, 1], got " + numberText(s.stepRatio));
    }
    const double windowSamples = s.windowDurationSeconds * static_cast<double>(s.sampleRate);
    if (!(std::isfinite(windowSamples) && windowSamples <= maxSamplesPerWindow)) {
        invalid("segmentation window of " + numberText(windowSamples) + " samples is out of range");
    }
    if (!(embedding.batchSize >= 1)) {
        throw OfflineDiarizationError::invalidBatchSize("embeddingBatchSize must be > 0");
    }
    if (!(embedding.batchSize <= 32)) {
        throw OfflineDiarizationError::invalidBatchSize("embeddingBatchSize must be <= 32 to fit PLDA batch limits");
    }
    if (!(vbx.maxIterations >= 1)) invalid("maxVBxIterations must be > 0, got " + numberText(vbx.maxIterations));
    if (!(vbx.convergenceTolerance > 0)) invalid("convergenceTolerance must be positive");
    if (!(embedding.minSegmentDurationSeconds >= 0)) invalid("embedding.minSegmentDuration must be >= 0");
    if (!(postProcessing.minGapDurationSeconds >= 0)) invalid("minGapDuration must be >= 0");
    if (!(zeroVoteReembed.minDurationSeconds >= 0)) {
        invalid("zeroVoteReembed.minDurationSeconds must be >= 0, got " + numberText(zeroVoteReembed.minDurationSeconds));
    }
    if (!(s.minDurationOn >= 0)) invalid("segmentation.minDurationOn must be >= 0");
    if (!(s.minDurationOff >= 0)) invalid("segmentation.minDurationOff must be >= 0");
    if (!(s.speechOnsetThreshold >= 0 && s.speechOnsetThreshold <= 1)) {
        invalid("speechOnsetThreshold must be within [0, 1], got " + numberText(s.speechOnsetThreshold));
    }
    if (!(s.speechOffsetThreshold >= 0 && s.speechOffsetThreshold <= s.speechOnsetThreshold)) {
        invalid("speechOffsetThreshold must be within [0, speechOnsetThreshold], got " +
                numberText(s.speechOffsetThreshold));
    }
}

}  // namespace sonarith
