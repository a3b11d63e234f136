// Offline speech segmentation: chunk probabilities to speech regions with a
// start and a lower end threshold, a minimum speech length, a minimum silence
// that ends speech, padding, and a cut at the best silence seen inside a
// region that grows past the maximum length. Positions are samples at 16 kHz;
// chunk i stands for position i × 4096.

#include <algorithm>
#include <cmath>

#include "speech/vad/VadManager.hpp"

namespace sonarith {

namespace {

struct Region {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// A silence inside speech, kept as a place to cut an overlong region.
struct CandidateSilence {
    std::int64_t start = 0;
    std::int64_t duration = 0;
    // The lowest speech probability seen during it.
    float minProbability = 1.0F;
};

// The clearly silent candidates first, the longest of them (the earliest of
// equals); else the longest of all or the latest, as configured.
std::optional<CandidateSilence> chooseCut(const std::vector<CandidateSilence>& candidates,
                                          const VadSegmentationConfig& config) {
    const auto longest = [&](auto qualifies) {
        std::optional<CandidateSilence> best;
        for (const CandidateSilence& candidate : candidates) {
            if (qualifies(candidate) && (!best || candidate.duration > best->duration)) best = candidate;
        }
        return best;
    };
    if (auto quiet = longest([&](const CandidateSilence& c) { return c.minProbability <= config.silenceThresholdForSplit; })) {
        return quiet;
    }
    if (candidates.empty()) return std::nullopt;
    if (config.useMaxPossibleSilenceAtMaxSpeech) return longest([](const CandidateSilence&) { return true; });
    return candidates.back();
}

class RegionDetector {
public:
    RegionDetector(std::int64_t audioLength, float startThreshold, const VadSegmentationConfig& config)
        : length_(audioLength),
          startThreshold_(startThreshold),
          endThreshold_(config.effectiveNegativeThreshold(startThreshold)),
          minSpeech_(vadSampleCount(config.minSpeechDuration)),
          pad_(vadSampleCount(config.speechPadding)),
          minSilence_(vadSampleCount(config.minSilenceDuration)),
          minSilenceAtMax_(vadSampleCount(config.minSilenceAtMaxSpeech)),
          config_(config) {
        if (!std::isinf(config.maxSpeechDuration)) {
            maxSpeech_ = std::max<std::int64_t>(0, vadSampleCount(config.maxSpeechDuration) - VadManager::chunkSize - 2 * pad_);
        }
    }

    std::vector<Region> run(std::span<const float> probabilities) {
        for (std::size_t i = 0; i < probabilities.size(); ++i) {
            step(probabilities[i], static_cast<std::int64_t>(i) * VadManager::chunkSize);
        }
        if (triggered_ && currentStart_ < length_ && length_ - currentStart_ >= minSpeech_) {
            regions_.push_back({currentStart_, length_});
        }
        pad();
        std::vector<Region> kept;
        for (Region region : regions_) {
            region.start = std::clamp<std::int64_t>(region.start, 0, length_);
            region.end = std::clamp<std::int64_t>(region.end, region.start, length_);
            if (region.start < region.end) kept.push_back(region);
        }
        return kept;
    }

private:
    void clearSilence() {
        tempEnd_.reset();
        lowest_.reset();
    }

    void addRegion(std::int64_t end) {
        if (end - currentStart_ >= minSpeech_) regions_.push_back({currentStart_, std::min(end, length_)});
    }

    void step(float p, std::int64_t pos) {
        if (p >= startThreshold_) {
            if (tempEnd_ && pos - *tempEnd_ > minSilenceAtMax_) {
                candidates_.push_back({*tempEnd_, pos - *tempEnd_, lowest_.value_or(1.0F)});
            }
            clearSilence();
            if (!triggered_) {
                triggered_ = true;
                currentStart_ = pos;
                return;
            }
        } else if (!triggered_) {
            return;
        }

        if (maxSpeech_ && pos - currentStart_ > *maxSpeech_) {
            const std::optional<CandidateSilence> chosen = chooseCut(candidates_, config_);
            addRegion(chosen ? chosen->start : pos);
            candidates_.clear();
            if (!chosen || chosen->start + chosen->duration >= pos) {
                triggered_ = false;
                clearSilence();
                return;
            }
            // Speech goes on from where the chosen silence ended.
            currentStart_ = chosen->start + chosen->duration;
            if (p >= endThreshold_) {
                clearSilence();
                return;
            }
            tempEnd_ = pos;
            lowest_ = p;
        } else {
            if (p >= endThreshold_) return;
            if (!tempEnd_) tempEnd_ = pos;
            lowest_ = lowest_ ? std::min(*lowest_, p) : p;
        }

        if (pos - *tempEnd_ < minSilence_) return;
        addRegion(*tempEnd_);
        candidates_.clear();
        clearSilence();
        triggered_ = false;
    }

    // Moves starts earlier and ends later; neighbours closer than twice the
    // padding meet halfway.
    void pad() {
        if (regions_.empty()) return;
        regions_.front().start = std::max<std::int64_t>(0, regions_.front().start - pad_);
        for (std::size_t k = 0; k < regions_.size(); ++k) {
            Region& region = regions_[k];
            if (k + 1 == regions_.size()) {
                region.end = std::min(region.end + pad_, length_);
                break;
            }
            Region& next = regions_[k + 1];
            const std::int64_t gap = next.start - region.end;
            const std::int64_t shift = gap < 2 * pad_ ? gap / 2 : pad_;
            region.end = std::min(region.end + shift, length_);
            next.start = std::max<std::int64_t>(0, next.start - shift);
        }
    }

    const std::int64_t length_;
    const float startThreshold_;
    const float endThreshold_;
    const std::int64_t minSpeech_;
    const std::int64_t pad_;
    const std::int64_t minSilence_;
    const std::int64_t minSilenceAtMax_;
    std::optional<std::int64_t> maxSpeech_;
    const VadSegmentationConfig& config_;

    bool triggered_ = false;
    std::int64_t currentStart_ = 0;
    std::optional<std::int64_t> tempEnd_;
    std::optional<float> lowest_;
    std::vector<CandidateSilence> candidates_;
    std::vector<Region> regions_;
};

}  // namespace

float VadManager::speechStartThreshold(const VadSegmentationConfig& config) const {
    if (!config.negativeThreshold) return config_.defaultThreshold;
    return std::min(*config.negativeThreshold + config.negativeThresholdOffset, 1.0F);
}

std::vector<VadSegment> VadManager::segmentSpeech(std::span<const float> samples, const VadSegmentationConfig& config) {
    config.checkPreconditions();
    std::lock_guard lock(mutex_);
    const std::vector<VadResult> results = scoreSignal(samples);
    return segmentResults(results, static_cast<std::int64_t>(samples.size()), config);
}

std::vector<VadSegment> VadManager::segmentSpeech(std::span<const VadResult> results, std::int64_t totalSamples,
                                                  const VadSegmentationConfig& config) {
    config.checkPreconditions();
    std::lock_guard lock(mutex_);
    return segmentResults(results, totalSamples, config);
}

std::vector<VadSegment> VadManager::segmentResults(std::span<const VadResult> results, std::int64_t totalSamples,
                                                   const VadSegmentationConfig& config) const {
    if (results.empty() || totalSamples < 1) return {};
    const float startThreshold = speechStartThreshold(config);
    std::vector<float> probabilities;
    probabilities.reserve(results.size());
    for (const VadResult& result : results) probabilities.push_back(result.probability);

    std::vector<VadSegment> segments;
    for (const Region& region : RegionDetector(totalSamples, startThreshold, config).run(probabilities)) {
        const std::int64_t start = std::clamp<std::int64_t>(region.start, 0, totalSamples);
        const std::int64_t end = std::clamp<std::int64_t>(region.end, start, totalSamples);
        segments.push_back({static_cast<double>(start) / sampleRate, static_cast<double>(end) / sampleRate});
    }
    return segments;
}

std::vector<std::vector<float>> VadManager::segmentSpeechAudio(std::span<const float> samples,
                                                               const VadSegmentationConfig& config) {
    const std::vector<VadSegment> segments = segmentSpeech(samples, config);
    const auto count = static_cast<std::int64_t>(samples.size());
    std::vector<std::vector<float>> pieces;
    pieces.reserve(segments.size());
    for (const VadSegment& segment : segments) {
        const std::int64_t start = std::clamp<std::int64_t>(segment.startSample(sampleRate), 0, count);
        const std::int64_t end = std::clamp<std::int64_t>(segment.endSample(sampleRate), start, count);
        pieces.emplace_back(samples.begin() + start, samples.begin() + end);
    }
    return pieces;
}

}  // namespace sonarith
