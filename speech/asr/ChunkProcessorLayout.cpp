// Planning the windows of a long recording: their layout, where each one
// starts, and where the speech ends.

#include <algorithm>
#include <cmath>
#include <limits>

#include "speech/asr/ASRConstants.hpp"
#include "speech/asr/ChunkProcessor.hpp"

namespace sonarith {

namespace {

constexpr std::int64_t layoutFrame = ASRConstants::samplesPerEncoderFrame;
constexpr std::int64_t kSampleRate = ASRConstants::sampleRate;
// Samples of the mel front end's hop kept free at the end of a window.
constexpr std::int64_t kMelHop = ASRConstants::melHopSize;

// Silence-aligned starts: a start overlaps the previous window by at least
// 0.48 s; candidates lie within 4 s (wide) or 0.48 s (narrow) of the stride
// position and win when their energy is this small a share of the median.
constexpr std::int64_t kMinimumOverlapSamples = 6 * layoutFrame;
constexpr std::int64_t kWideSearchFrames = 50;
constexpr std::int64_t kNarrowSearchFrames = 6;
constexpr float kWideAcceptance = 0.05f;
constexpr float kNarrowAcceptance = 0.35f;
constexpr float kWarmupLoudnessFactor = 0.8f;
// Warm-up test: 20 ms blocks over the first 200 ms after a start.
constexpr std::int64_t kWarmupBlockSamples = 320;
constexpr std::int64_t kWarmupScanSamples = 3200;
constexpr float kWarmupBlockLevel = 0.003f;
constexpr float kSpeechEndLevel = 0.0005f;

std::int64_t wholeFrames(std::int64_t samples) { return samples / layoutFrame * layoutFrame; }

float sumOfSquares(const std::vector<float>& samples) {
    float sum = 0;
    for (const float sample : samples) sum += sample * sample;
    return sum;
}

float rootMeanSquare(const std::vector<float>& samples) {
    if (samples.empty()) return 0;
    return std::sqrt(sumOfSquares(samples) / static_cast<float>(samples.size()));
}

}  // namespace

// ---------------------------------------------------------------- Reading

std::vector<float> ChunkProcessor::readSamples(std::int64_t begin, std::int64_t end) const {
    std::vector<float> samples(static_cast<std::size_t>(std::max<std::int64_t>(end - begin, 0)), 0.0f);
    if (!samples.empty()) sampleSource->copySamples(samples.data(), begin, end - begin);
    return samples;
}

float ChunkProcessor::meanSquare(std::int64_t begin, std::int64_t end) const {
    if (begin >= end) return 0;
    const std::vector<float> samples = readSamples(begin, end);
    return sumOfSquares(samples) / static_cast<float>(samples.size());
}

// ---------------------------------------------------------------- Layout

std::int64_t ChunkProcessor::strideSamples(std::int64_t chunkSamples) const {
    std::int64_t overlap = static_cast<std::int64_t>(overlapSeconds * static_cast<double>(kSampleRate));
    overlap = wholeFrames(std::min(chunkSamples / 2, overlap));
    std::int64_t stride = chunkSamples - overlap;
    if (stride <= layoutFrame) stride = layoutFrame;
    return wholeFrames(stride);
}

ChunkProcessor::ChunkLayout ChunkProcessor::chunkLayout(bool melChunkContext,
                                                        std::optional<AsrModelVersion> modelVersion) const {
    const std::int64_t context = melChunkContext ? melContextSamples : 0;
    const std::int64_t raw = std::max<std::int64_t>(ASRConstants::maxModelSamples - kMelHop - context, layoutFrame);
    ChunkLayout layout;
    layout.chunkSamples = wholeFrames(raw);
    layout.warmupPrefixSamples =
        !melChunkContext && modelVersion && isV3Family(*modelVersion) ? noMelWarmupPrefixFrames * layoutFrame : 0;
    layout.strideSamples = strideSamples(layout.chunkSamples);
    layout.melContextSamples = context;
    return layout;
}

// ---------------------------------------------------------------- Starts

std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::regularChunkStarts(std::int64_t stride) const {
    std::vector<ChunkStartDecision> starts{{0, false}};
    for (std::int64_t start = stride; start < totalSamples; start += stride) starts.push_back({start, false});
    return starts;
}

std::int64_t ChunkProcessor::speechEndSamples() const {
    if (totalSamples < 1) return totalSamples;
    std::int64_t end = totalSamples;
    while (true) {
        const std::int64_t begin = std::max<std::int64_t>(end - layoutFrame, 0);
        if (rootMeanSquare(readSamples(begin, end)) >= kSpeechEndLevel) return end;
        if (end <= layoutFrame) return totalSamples;
        end = begin;
    }
}

float ChunkProcessor::boundaryEnergyScore(std::int64_t center, std::int64_t halfWindowSamples) const {
    return meanSquare(std::max<std::int64_t>(center - halfWindowSamples, 0),
                      std::min(center + halfWindowSamples, totalSamples));
}

bool ChunkProcessor::shouldUseWarmupPrefix(std::int64_t start) const {
    std::int64_t scanned = 0;
    while (true) {
        const std::int64_t position = start + scanned;
        if (position >= totalSamples) return true;
        const std::int64_t count = std::min(kWarmupBlockSamples, totalSamples - position);
        if (rootMeanSquare(readSamples(position, position + count)) >= kWarmupBlockLevel) return true;
        scanned += count;
        if (scanned >= kWarmupScanSamples) return false;
    }
}

std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::silenceAlignedChunkStarts(
    std::int64_t chunkSamples, std::int64_t stride, bool canUseWarmupPrefix) const {
    std::vector<ChunkStartDecision> starts{{0, false}};
    std::int64_t previous = 0;
    const std::int64_t lastFrame = (totalSamples - 1) / layoutFrame;

    struct Search {
        std::int64_t best = 0;
        float bestEnergy = 0;
        std::optional<float> median;  // none when no candidate was measured
    };
    // The quietest frame boundary within `radius` frames of `targetFrame`
    // that lies after the previous start and no later than `maxStart`.
    const auto search = [&](std::int64_t targetFrame, std::int64_t radius, std::int64_t maxStart,
                            std::int64_t fallback) {
        Search result{fallback, std::numeric_limits<float>::max(), std::nullopt};
        std::vector<float> energies;
        const std::int64_t last = std::min(lastFrame, targetFrame + radius);
        for (std::int64_t k = std::max<std::int64_t>(1, targetFrame - radius); k <= last; ++k) {
            const std::int64_t candidate = k * layoutFrame;
            if (candidate <= previous || candidate > maxStart) continue;
            const float energy = boundaryEnergyScore(candidate, layoutFrame);
            energies.push_back(energy);
            if (energy < result.bestEnergy) {
                result.bestEnergy = energy;
                result.best = candidate;
            }
        }
        if (!energies.empty()) {
            std::sort(energies.begin(), energies.end());
            result.median = energies[energies.size() / 2];
        }
        return result;
    };
    const auto accepted = [](const Search& found, float factor) {
        if (!found.median) return false;
        if (*found.median <= 0) return found.bestEnergy <= 0;
        return found.bestEnergy <= factor * *found.median;
    };

    for (std::int64_t target = stride; target < totalSamples; target += stride) {
        const std::int64_t targetFrame = target / layoutFrame;
        const std::int64_t minStart = previous + layoutFrame;
        const std::int64_t maxStart = previous + chunkSamples - kMinimumOverlapSamples;
        const std::int64_t fallback = std::min(maxStart, std::max(minStart, targetFrame * layoutFrame));

        std::int64_t start = fallback;
        bool useWarmupPrefix = false;
        const Search wide = search(targetFrame, kWideSearchFrames, maxStart, fallback);
        if (accepted(wide, kWideAcceptance)) {
            start = wide.best;
            useWarmupPrefix = canUseWarmupPrefix && shouldUseWarmupPrefix(start);
            // A warm-up prefix is worth little when both the stride position
            // and the end of the overlap are loud: keep the stride position.
            const std::int64_t overlapEnd = start + chunkSamples - kMinimumOverlapSamples;
            if (useWarmupPrefix && *wide.median > 0 && start < fallback && overlapEnd < totalSamples) {
                const float threshold = kWarmupLoudnessFactor * *wide.median;
                if (boundaryEnergyScore(fallback, layoutFrame) > threshold &&
                    boundaryEnergyScore(overlapEnd, layoutFrame) > threshold) {
                    start = fallback;
                    useWarmupPrefix = false;
                }
            }
        } else {
            const Search narrow = search(targetFrame, kNarrowSearchFrames, maxStart, fallback);
            if (accepted(narrow, kNarrowAcceptance)) start = narrow.best;
        }
        if (start <= previous) start = std::min(previous + stride, totalSamples);
        starts.push_back({start, useWarmupPrefix});
        previous = start;
    }
    return starts;
}

}  // namespace sonarith
