#include "speech/diarization/sortformer/SortformerStateUpdater.hpp"

#include "base/Error.hpp"
#include "speech/diarization/sortformer/SortformerError.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

namespace sonarith {

namespace {

constexpr float sortformerNegativeInfinity = -std::numeric_limits<float>::infinity();
constexpr float sortformerPositiveInfinity = std::numeric_limits<float>::infinity();
constexpr float sortformerLn2 = 0.6931472F;
constexpr float sortformerLn4 = 1.3862944F;

std::size_t valuesOfFrames(std::int64_t frames, int width) {
    return std::size_t(std::max<std::int64_t>(frames, 0)) * std::size_t(std::max(width, 0));
}

std::string shortfall(const char* what, std::size_t needed, std::size_t got) {
    return std::string("Not enough ") + what + " in streaming update: " + std::to_string(needed) + " > " +
           std::to_string(got);
}

void appendValues(std::vector<float>& to, std::span<const float> from) {
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

StreamingUpdateResult SortformerStateUpdater::streamingUpdate(SortformerStreamingState& state,
                                                              std::span<const float> chunk,
                                                              std::span<const float> preds, int leftContext,
                                                              int rightContext) const {
    if (leftContext < 0 || rightContext < 0) tolvane::fatal("Sortformer streaming update with a negative context");
    const int s = config_.numSpeakers;
    const int d = config_.preEncoderDims;
    const std::int64_t lc = leftContext;
    const std::int64_t rc = rightContext;
    const std::int64_t cacheLength = state.spkcacheLength;
    const std::int64_t fifoLength = state.fifoLength;

    // Every size is checked before the state changes.
    const std::size_t fifoEnd = valuesOfFrames(cacheLength + fifoLength, s);
    if (fifoLength > 0 && preds.size() < fifoEnd) {
        throw SortformerError::insufficientPredsLength(shortfall("predictions for FIFO", fifoEnd, preds.size()));
    }
    const std::int64_t frames = d > 0 ? std::int64_t(chunk.size() / std::size_t(d)) : 0;
    const std::int64_t core = frames - lc - rc;
    if (core < 0) {
        throw SortformerError::insufficientChunkLength(
            "Not enough chunk embeddings for streaming update: " + std::to_string(valuesOfFrames(lc + rc, d)) + " > " +
            std::to_string(chunk.size()));
    }
    const std::int64_t base = cacheLength + fifoLength;
    const std::size_t coreBegin = valuesOfFrames(base + lc, s);
    const std::size_t coreEnd = valuesOfFrames(base + lc + core, s);
    const std::size_t chunkEnd = valuesOfFrames(base + frames, s);
    if (preds.size() < chunkEnd) {
        throw SortformerError::insufficientPredsLength(
            preds.size() >= coreEnd ? shortfall("predictions for tentative predictions", chunkEnd, preds.size())
                                    : shortfall("predictions for chunk", coreEnd, preds.size()));
    }

    if (fifoLength > 0) {
        state.fifoPreds = std::vector<float>(preds.begin() + std::ptrdiff_t(valuesOfFrames(cacheLength, s)),
                                             preds.begin() + std::ptrdiff_t(fifoEnd));
    }
    const auto corePreds = preds.subspan(coreBegin, coreEnd - coreBegin);
    appendValues(state.fifo, chunk.subspan(valuesOfFrames(lc, d), valuesOfFrames(core, d)));
    state.fifoLength = int(fifoLength + core);
    if (!state.fifoPreds) state.fifoPreds.emplace();
    appendValues(*state.fifoPreds, corePreds);

    if (state.fifoLength > config_.fifoLen) {
        const int n = std::min(state.fifoLength, std::max(config_.spkcacheUpdatePeriod,
                                                          state.fifoLength - config_.fifoLen));
        const std::size_t poppedValues = std::min(valuesOfFrames(n, d), state.fifo.size());
        const std::size_t poppedPredValues = std::min(valuesOfFrames(n, s), state.fifoPreds->size());
        const std::vector<float> poppedEmbs(state.fifo.begin(), state.fifo.begin() + std::ptrdiff_t(poppedValues));
        const std::vector<float> poppedPreds(state.fifoPreds->begin(),
                                             state.fifoPreds->begin() + std::ptrdiff_t(poppedPredValues));
        updateSilenceProfile(state, poppedEmbs, poppedPreds, n);
        state.fifo.erase(state.fifo.begin(), state.fifo.begin() + std::ptrdiff_t(poppedValues));
        state.fifoPreds->erase(state.fifoPreds->begin(), state.fifoPreds->begin() + std::ptrdiff_t(poppedPredValues));
        state.fifoLength -= n;

        appendValues(state.spkcache, poppedEmbs);
        state.spkcacheLength = int(cacheLength + n);
        if (state.spkcachePreds) appendValues(*state.spkcachePreds, poppedPreds);
        if (state.spkcacheLength > config_.spkcacheLen) {
            if (!state.spkcachePreds) {
                // The model's latest view of the old cache frames, then the popped ones.
                std::vector<float> cachePreds(preds.begin(),
                                              preds.begin() + std::ptrdiff_t(valuesOfFrames(cacheLength, s)));
                appendValues(cachePreds, poppedPreds);
                state.spkcachePreds = std::move(cachePreds);
            }
            compressSpkcache(state);
        }
    }

    const auto tentative = preds.subspan(coreEnd, chunkEnd - coreEnd);
    return StreamingUpdateResult(std::vector<float>(corePreds.begin(), corePreds.end()),
                                 std::vector<float>(tentative.begin(), tentative.end()), s);
}

std::vector<float> SortformerStateUpdater::applySigmoid(std::span<const float> input) {
    std::vector<float> out(input.size());
    std::transform(input.begin(), input.end(), out.begin(), [](float x) { return 1.0F / (1.0F + std::exp(-x)); });
    return out;
}

void SortformerStateUpdater::updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embs,
                                                  std::span<const float> preds, int frameCount) const {
    const std::size_t s = std::size_t(std::max(config_.numSpeakers, 0));
    const std::size_t d = std::size_t(std::max(config_.preEncoderDims, 0));
    for (std::size_t i = 0; i < std::size_t(std::max(frameCount, 0)); ++i) {
        float sum = 0;
        for (std::size_t k = 0; k < s && i * s + k < preds.size(); ++k) sum += preds[i * s + k];
        if (!(sum < config_.silenceThreshold)) continue;
        const float m = float(state.silenceFrameCount);
        for (std::size_t j = 0; j < state.meanSilenceEmbedding.size() && i * d + j < embs.size(); ++j) {
            float& mean = state.meanSilenceEmbedding[j];
            mean = (mean * m + embs[i * d + j]) / (m + 1);
        }
        ++state.silenceFrameCount;
    }
}

void SortformerStateUpdater::compressSpkcache(SortformerStreamingState& state) const {
    const int s = config_.numSpeakers;
    const int d = config_.preEncoderDims;
    const int length = state.spkcacheLength;
    const int target = config_.spkcacheLen;
    if (length <= target || !state.spkcachePreds || s < 1) return;
    if (state.spkcachePreds->size() < valuesOfFrames(length, s) || state.spkcache.size() < valuesOfFrames(length, d)) {
        tolvane::fatal("Sortformer speaker cache shorter than its length");
    }
    const std::span<const float> preds(state.spkcachePreds->data(), valuesOfFrames(length, s));

    const int perSpeaker = target / s - config_.spkcacheSilFramesPerSpk;
    const int strong = int(config_.strongBoostRate * float(perSpeaker));
    const int weak = int(config_.weakBoostRate * float(perSpeaker));
    const int minPos = int(config_.minPosScoresRate * float(perSpeaker));

    std::vector<float> scores = getLogPredScores(preds, length);
    disableLowScores(preds, scores, length, minPos);
    for (std::size_t i = valuesOfFrames(target, s); i < scores.size(); ++i) scores[i] += config_.scoresBoostLatest;
    if (length >= 1) {
        if (strong >= 1) scores = boostTopKScores(std::move(scores), length, std::min(strong, length), sortformerLn4);
        if (weak >= 1) scores = boostTopKScores(std::move(scores), length, std::min(weak, length), sortformerLn2);
    }
    const int silence = std::max(config_.spkcacheSilFramesPerSpk, 0);
    scores.insert(scores.end(), valuesOfFrames(silence, s), sortformerPositiveInfinity);
    const TopK top = getTopKIndices(scores, length + silence, target);

    std::vector<float> cache;
    std::vector<float> cachePreds;
    cache.reserve(valuesOfFrames(target, d));
    cachePreds.reserve(valuesOfFrames(target, s));
    std::vector<float> silenceFrame(state.meanSilenceEmbedding);
    silenceFrame.resize(std::size_t(d), 0.0F);
    for (std::size_t j = 0; j < top.indices.size(); ++j) {
        if (top.isDisabled[j]) {
            appendValues(cache, silenceFrame);
            cachePreds.insert(cachePreds.end(), std::size_t(s), 0.0F);
        } else {
            const std::size_t frame = std::size_t(top.indices[j]);
            appendValues(cache, std::span<const float>(state.spkcache).subspan(frame * std::size_t(d), std::size_t(d)));
            appendValues(cachePreds, preds.subspan(frame * std::size_t(s), std::size_t(s)));
        }
    }
    state.spkcache = std::move(cache);
    state.spkcachePreds = std::move(cachePreds);
    state.spkcacheLength = target;
}

std::vector<float> SortformerStateUpdater::getLogPredScores(std::span<const float> preds, int frameCount) const {
    const std::size_t s = std::size_t(std::max(config_.numSpeakers, 0));
    const float threshold = config_.predScoreThreshold;
    std::vector<float> scores(valuesOfFrames(frameCount, config_.numSpeakers));
    const std::size_t count = std::min(scores.size(), preds.size());
    std::vector<float> absent(count);
    for (std::size_t i = 0; i < count; ++i) {
        absent[i] = std::log1p(-std::clamp(preds[i], 0.0F, 1.0F - threshold));
    }
    for (std::size_t frame = 0; frame * s < count; ++frame) {
        float absentSum = 0;
        for (std::size_t k = 0; k < s && frame * s + k < count; ++k) absentSum += absent[frame * s + k];
        for (std::size_t k = 0; k < s && frame * s + k < count; ++k) {
            const std::size_t at = frame * s + k;
            const float present = std::log(std::clamp(preds[at], threshold, std::numeric_limits<float>::max()));
            scores[at] = present - absent[at] + sortformerLn2 + absentSum;
        }
    }
    return scores;
}

void SortformerStateUpdater::disableLowScores(std::span<const float> preds, std::vector<float>& scores,
                                              int frameCount, int minPosScores) const {
    const std::size_t s = std::size_t(std::max(config_.numSpeakers, 0));
    const std::size_t count = std::min({valuesOfFrames(frameCount, config_.numSpeakers), preds.size(), scores.size()});
    std::vector<int> positive(s, 0);
    for (std::size_t at = 0; at < count; ++at) {
        if (preds[at] > 0.5F && scores[at] > 0.0F) ++positive[at % s];
    }
    for (std::size_t at = 0; at < count; ++at) {
        if (preds[at] <= 0.5F || (scores[at] <= 0.0F && positive[at % s] >= minPosScores)) {
            scores[at] = sortformerNegativeInfinity;
        }
    }
}

std::vector<float> SortformerStateUpdater::boostTopKScores(std::vector<float> scores, int frameCount, int k,
                                                           float scaleFactor) const {
    const int s = config_.numSpeakers;
    if (k <= 0 || frameCount <= 0 || s <= 0 || scores.size() < valuesOfFrames(frameCount, s)) return scores;
    std::vector<int> frames;
    for (int speaker = 0; speaker < s; ++speaker) {
        const auto score = [&](int frame) -> float& {
            return scores[valuesOfFrames(frame, s) + std::size_t(speaker)];
        };
        frames.clear();
        for (int i = 0; i < frameCount; ++i) {
            if (score(i) != sortformerNegativeInfinity) frames.push_back(i);
        }
        const std::size_t take = std::min(std::size_t(k), frames.size());
        std::partial_sort(frames.begin(), frames.begin() + std::ptrdiff_t(take), frames.end(),
                          [&](int a, int b) { return score(a) != score(b) ? score(a) > score(b) : a < b; });
        for (std::size_t i = 0; i < take; ++i) score(frames[i]) += scaleFactor;
    }
    return scores;
}

SortformerStateUpdater::TopK SortformerStateUpdater::getTopKIndices(const std::vector<float>& scores, int frameCount,
                                                                    int k) const {
    TopK top;
    if (k < 1) return top;
    const std::int64_t s = config_.numSpeakers;
    const std::int64_t candidates = frameCount > 0 && s > 0 ? std::int64_t(frameCount) * s : 0;
    if (scores.size() < std::size_t(candidates)) tolvane::fatal("Sortformer top-k scores shorter than their frames");
    // Speaker-major keys: speaker j, frame t -> j x frameCount + t.
    const auto scoreOf = [&](std::int64_t key) { return scores[std::size_t((key % frameCount) * s + key / frameCount)]; };
    std::vector<std::int64_t> keys(static_cast<std::size_t>(candidates));
    std::iota(keys.begin(), keys.end(), std::int64_t{0});
    const std::size_t picks = std::min(std::size_t(k), keys.size());
    std::partial_sort(keys.begin(), keys.begin() + std::ptrdiff_t(picks), keys.end(), [&](std::int64_t a, std::int64_t b) {
        const float sa = scoreOf(a);
        const float sb = scoreOf(b);
        return sa != sb ? sa > sb : a < b;
    });

    // An entry without a usable candidate (the marker `maxIndex`) sorts after every flat index.
    struct Entry {
        bool isMax;
        std::int64_t key;
        bool operator<(const Entry& other) const {
            return isMax != other.isMax ? !isMax : key < other.key;
        }
    };
    std::vector<Entry> list(std::size_t(k), Entry{true, config_.maxIndex});
    for (std::size_t i = 0; i < picks; ++i) {
        if (scoreOf(keys[i]) != sortformerNegativeInfinity) list[i] = Entry{false, keys[i]};
    }
    std::sort(list.begin(), list.end());

    top.indices.assign(list.size(), 0);
    top.isDisabled.assign(list.size(), false);
    for (std::size_t j = 0; j < list.size(); ++j) {
        if (list[j].isMax) {
            top.isDisabled[j] = true;
            continue;
        }
        const int frame = int(list[j].key % frameCount);
        if (frame >= frameCount - config_.spkcacheSilFramesPerSpk) {
            top.isDisabled[j] = true;
        } else {
            top.indices[j] = frame;
        }
    }
    return top;
}

}  // namespace sonarith
