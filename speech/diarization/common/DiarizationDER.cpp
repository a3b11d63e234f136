#include "speech/diarization/common/DiarizationDER.hpp"

#include "speech/diarization/common/ClusterAssignment.hpp"
#include "speech/ml/DiarizerError.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

namespace sonarith {

namespace {

struct Labels {
    std::vector<std::string> names;
    std::unordered_map<std::string, std::size_t> index;

    explicit Labels(const std::vector<DERSpeakerSegment>& segments) {
        for (const auto& segment : segments) {
            if (index.emplace(segment.speaker, names.size()).second) names.push_back(segment.speaker);
        }
    }
};

// Frame index of a time, to the nearest frame with halves going down.
std::int64_t nearestFrame(double seconds, double frameStep) {
    return static_cast<std::int64_t>(std::ceil(seconds / frameStep - 0.5));
}

std::vector<bool> frameActivity(const std::vector<DERSpeakerSegment>& segments, const Labels& labels,
                                std::size_t frames, double frameStep) {
    const std::size_t count = labels.names.size();
    std::vector<bool> grid(count * frames, false);
    for (const auto& segment : segments) {
        if (!(segment.start < segment.end)) continue;
        const std::size_t label = labels.index.at(segment.speaker);
        const std::int64_t first = std::max<std::int64_t>(nearestFrame(segment.start, frameStep), 0);
        const std::int64_t end =
            std::min<std::int64_t>(static_cast<std::int64_t>(frames), nearestFrame(segment.end, frameStep));
        for (std::int64_t t = first; t < end; ++t) grid[label + count * static_cast<std::size_t>(t)] = true;
    }
    return grid;
}

}  // namespace

std::vector<bool> DiarizationDER::collarMask(const std::vector<DERSpeakerSegment>& ref, std::size_t numFrames,
                                             double frameStep, double collar) {
    std::vector<bool> mask(numFrames, true);
    if (!(collar > 0)) return mask;
    const double half = collar / 2;
    const auto clear = [&](double boundary) {
        const auto first = std::max<std::int64_t>(static_cast<std::int64_t>(std::floor((boundary - half) / frameStep)), 0);
        const auto end = std::min<std::int64_t>(static_cast<std::int64_t>(numFrames),
                                                static_cast<std::int64_t>(std::ceil((boundary + half) / frameStep)));
        for (std::int64_t t = first; t < end; ++t) mask[static_cast<std::size_t>(t)] = false;
    };
    for (const auto& segment : ref) {
        if (!(segment.start < segment.end)) continue;
        clear(segment.start);
        clear(segment.end);
    }
    return mask;
}

DERResult DiarizationDER::compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                                  double frameStep, double collar) {
    if (!(frameStep > 0)) throw DiarizerError::processingFailed("frameStep must be greater than 0");
    if (!(collar >= 0)) throw DiarizerError::processingFailed("collar must be at least 0");

    const Labels refLabels(ref);
    const Labels hypLabels(hyp);
    double horizon = 0;
    for (const auto& segment : ref) horizon = std::max(horizon, segment.end);
    for (const auto& segment : hyp) horizon = std::max(horizon, segment.end);
    const double frameCount = std::ceil(horizon / frameStep) + 1;
    if (frameCount < 1 || (refLabels.names.empty() && hypLabels.names.empty())) return {};
    const auto frames = static_cast<std::size_t>(frameCount);

    const std::size_t refCount = refLabels.names.size();
    const std::size_t hypCount = hypLabels.names.size();
    const std::vector<bool> refActive = frameActivity(ref, refLabels, frames, frameStep);
    const std::vector<bool> hypActive = frameActivity(hyp, hypLabels, frames, frameStep);

    std::vector<std::int64_t> together(hypCount * refCount, 0);
    for (std::size_t t = 0; t < frames; ++t) {
        for (std::size_t h = 0; h < hypCount; ++h) {
            if (!hypActive[h + hypCount * t]) continue;
            for (std::size_t r = 0; r < refCount; ++r) {
                if (refActive[r + refCount * t]) ++together[h * refCount + r];
            }
        }
    }

    const std::size_t n = std::max(hypCount, refCount);
    const std::int64_t most = together.empty() ? 0 : *std::max_element(together.begin(), together.end());
    std::vector<std::int64_t> costs(n * n, most);
    for (std::size_t h = 0; h < hypCount; ++h) {
        for (std::size_t r = 0; r < refCount; ++r) costs[h * n + r] = most - together[h * refCount + r];
    }
    const std::vector<int> columns = HungarianAssignment::solve(costs, static_cast<int>(n));
    std::vector<std::int64_t> mapped(hypCount, -1);
    DERResult result;
    for (std::size_t h = 0; h < hypCount; ++h) {
        const int r = columns[h];
        if (r >= 0 && static_cast<std::size_t>(r) < refCount && together[h * refCount + static_cast<std::size_t>(r)] > 0) {
            mapped[h] = r;
            result.mapping[hypLabels.names[h]] = refLabels.names[static_cast<std::size_t>(r)];
        }
    }

    const std::vector<bool> mask = collarMask(ref, frames, frameStep, collar);
    std::int64_t miss = 0;
    std::int64_t falseAlarm = 0;
    std::int64_t confusion = 0;
    std::int64_t reference = 0;
    for (std::size_t t = 0; t < frames; ++t) {
        if (!mask[t]) continue;
        std::int64_t nRef = 0;
        std::int64_t nHyp = 0;
        std::int64_t nCorrect = 0;
        for (std::size_t r = 0; r < refCount; ++r) nRef += refActive[r + refCount * t] ? 1 : 0;
        for (std::size_t h = 0; h < hypCount; ++h) {
            if (!hypActive[h + hypCount * t]) continue;
            ++nHyp;
            if (mapped[h] >= 0 && refActive[static_cast<std::size_t>(mapped[h]) + refCount * t]) ++nCorrect;
        }
        miss += std::max<std::int64_t>(nRef - nHyp, 0);
        falseAlarm += std::max<std::int64_t>(nHyp - nRef, 0);
        confusion += std::min(nRef, nHyp) - nCorrect;
        reference += nRef;
    }
    result.miss = static_cast<double>(miss) * frameStep;
    result.falseAlarm = static_cast<double>(falseAlarm) * frameStep;
    result.confusion = static_cast<double>(confusion) * frameStep;
    result.totalRefSpeech = static_cast<double>(reference) * frameStep;
    result.der = result.totalRefSpeech > 0 ? (result.confusion + result.falseAlarm + result.miss) / result.totalRefSpeech
                                           : 0;
    return result;
}

}  // namespace sonarith
