#include "speech/diarization/nemotron3/Nemotron3StateUpdater.hpp"

#include "speech/diarization/nemotron3/Nemotron3Error.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>

namespace sonarith {

namespace {

constexpr float nemotron3Ln2 = 0.6931472f;
constexpr float nemotron3NegativeInfinity = -std::numeric_limits<float>::infinity();
constexpr float nemotron3PositiveInfinity = std::numeric_limits<float>::infinity();

std::size_t rows(std::int64_t count, int width) { return std::size_t(count) * std::size_t(width); }

void requireSize(std::string_view name, std::size_t have, std::int64_t need) {
    if (std::int64_t(have) < need) {
        throw Nemotron3Error::inferenceFailed(std::string(name) + " holds " + std::to_string(have) + " values, " +
                                              std::to_string(need) + " needed");
    }
}

// Copies `count` rows of `width` starting at row `from` of `source` to the end of `target`.
void appendRows(std::vector<float>& target, std::span<const float> source, std::int64_t from, std::int64_t count,
                int width) {
    const auto begin = source.begin() + std::ptrdiff_t(rows(from, width));
    target.insert(target.end(), begin, begin + std::ptrdiff_t(rows(count, width)));
}

}  // namespace

Nemotron3StreamingState::Nemotron3StreamingState(const Nemotron3Config& config)
    : spkcache(rows(config.spkcacheLen, config.preEncoderDims), 0.0f),
      spkcachePreds(rows(config.spkcacheLen, config.numSpeakers), 0.0f),
      fifo(rows(config.fifoLen, config.preEncoderDims), 0.0f),
      fifoPreds(rows(config.fifoLen, config.numSpeakers), 0.0f) {}

Nemotron3StateUpdater::Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding)
    : config_(std::move(config)), silenceEmbedding_(std::move(silenceEmbedding)) {}

Nemotron3ChunkResult Nemotron3StateUpdater::update(Nemotron3StreamingState& state,
                                                   std::span<const float> chunkEmbeddings, int chunkEncLength,
                                                   std::span<const float> predictions,
                                                   std::span<const float> highResPredictions, int lc, int rc) const {
    const int e = config_.preEncoderDims;
    const int s = config_.numSpeakers;
    const int up = config_.upsampleFactor;
    if (lc < 0 || rc < 0) {
        throw Nemotron3Error::invalidState("negative chunk context (left " + std::to_string(lc) + ", right " +
                                           std::to_string(rc) + ")");
    }
    const std::int64_t lcache = state.spkcacheLength;
    const std::int64_t lfifo = state.fifoLength;
    const std::int64_t capacity = std::max<std::int64_t>(std::int64_t(config_.chunkEncFrames()) - lc - rc, 0);
    const std::int64_t v = std::clamp<std::int64_t>(std::int64_t(chunkEncLength) - lc, 0, capacity);
    const std::int64_t coreStart = lcache + lfifo + lc;

    // Everything read below must exist: the arrays come from a model file.
    requireSize("predictions", predictions.size(), (coreStart + v) * s);
    requireSize("highResPredictions", highResPredictions.size(), (coreStart + v) * up * s);
    requireSize("chunkEmbeddings", chunkEmbeddings.size(), (std::int64_t(lc) + v) * e);
    requireSize("silenceEmbedding", silenceEmbedding_.size(), e);
    if (std::int64_t(state.spkcache.size()) < lcache * e || std::int64_t(state.spkcachePreds.size()) < lcache * s ||
        std::int64_t(state.fifo.size()) < lfifo * e) {
        throw Nemotron3Error::invalidState("state arrays are shorter than their lengths");
    }

    Nemotron3ChunkResult result;
    result.numSpeakers = s;
    result.frameCount = int(v * up);
    appendRows(result.probabilities, highResPredictions, coreStart * up, v * up, s);

    // The new FIFO: the stored rows, then the chunk's core. Its predictions are
    // what the model just said about those frames.
    std::vector<float> fifo;
    std::vector<float> fifoPreds;
    appendRows(fifo, state.fifo, 0, lfifo, e);
    appendRows(fifo, chunkEmbeddings, lc, v, e);
    appendRows(fifoPreds, predictions, lcache, lfifo, s);
    appendRows(fifoPreds, predictions, coreStart, v, s);
    const std::int64_t n = lfifo + v;

    std::int64_t pop = 0;
    if (v == 0) {
        pop = n;
    } else if (n > config_.fifoLen) {
        pop = std::min<std::int64_t>(std::max<std::int64_t>(config_.spkcacheUpdatePeriod, n - config_.fifoLen), n);
    }

    const std::int64_t x = lcache + pop;
    if (x > config_.spkcacheLen) {
        std::vector<float> embs;
        std::vector<float> preds;
        appendRows(embs, state.spkcache, 0, lcache, e);
        appendRows(embs, fifo, 0, pop, e);
        if (state.spkcacheCompressed) {
            appendRows(preds, state.spkcachePreds, 0, lcache, s);
        } else {
            appendRows(preds, predictions, 0, lcache, s);
        }
        appendRows(preds, fifoPreds, 0, pop, s);
        auto [cache, cachePreds] = compressSpkcache(embs, preds, int(x));
        cache.resize(rows(config_.spkcacheLen, e), 0.0f);
        cachePreds.resize(rows(config_.spkcacheLen, s), 0.0f);
        state.spkcache = std::move(cache);
        state.spkcachePreds = std::move(cachePreds);
        state.spkcacheLength = config_.spkcacheLen;
        state.spkcacheCompressed = true;
    } else if (pop > 0) {
        std::copy_n(fifo.begin(), rows(pop, e), state.spkcache.begin() + std::ptrdiff_t(rows(lcache, e)));
        std::copy_n(fifoPreds.begin(), rows(pop, s), state.spkcachePreds.begin() + std::ptrdiff_t(rows(lcache, s)));
        state.spkcacheLength = int(x);
    }

    std::vector<float> keptFifo(rows(config_.fifoLen, e), 0.0f);
    std::vector<float> keptPreds(rows(config_.fifoLen, s), 0.0f);
    std::copy(fifo.begin() + std::ptrdiff_t(rows(pop, e)), fifo.end(), keptFifo.begin());
    std::copy(fifoPreds.begin() + std::ptrdiff_t(rows(pop, s)), fifoPreds.end(), keptPreds.begin());
    state.fifo = std::move(keptFifo);
    state.fifoPreds = std::move(keptPreds);
    state.fifoLength = int(n - pop);
    return result;
}

std::pair<std::vector<float>, std::vector<float>> Nemotron3StateUpdater::compressSpkcache(
    std::span<const float> embs, std::span<const float> preds, int frameCount) const {
    const int s = config_.numSpeakers;
    const int e = config_.preEncoderDims;
    const int silence = config_.spkcacheSilFramesPerSpk;
    const int slots = config_.spkcacheLen / s;
    const int base = slots - silence;
    const int strong = int(float(base) * config_.strongBoostRate);
    const int weak = int(float(base) * config_.weakBoostRate);
    const int minimumPositive = int(float(base) * config_.minPosScoresRate);

    std::vector<float> scores = logPredScores(preds, frameCount);
    disableLowScores(preds, scores, frameCount, minimumPositive);
    if (config_.scoresBoostLatest > 0 && frameCount > config_.spkcacheLen) {
        for (std::size_t i = rows(config_.spkcacheLen, s); i < scores.size(); ++i) {
            if (scores[i] != nemotron3NegativeInfinity) scores[i] += config_.scoresBoostLatest;
        }
    }
    boostTopKScores(scores, frameCount, strong, 2.0f);
    boostTopKScores(scores, frameCount, weak, 1.0f);
    scores.resize(rows(std::int64_t(frameCount) + silence, s), nemotron3PositiveInfinity);

    const auto [indices, disabled] = topKIndices(scores, frameCount + silence, config_.spkcacheLen);
    std::vector<float> cache;
    std::vector<float> cachePreds;
    cache.reserve(rows(config_.spkcacheLen, e));
    cachePreds.reserve(rows(config_.spkcacheLen, s));
    for (std::size_t j = 0; j < indices.size(); ++j) {
        if (disabled[j]) {
            cache.insert(cache.end(), silenceEmbedding_.begin(), silenceEmbedding_.begin() + e);
            cachePreds.insert(cachePreds.end(), std::size_t(s), 0.0f);
        } else {
            appendRows(cache, embs, indices[j], 1, e);
            appendRows(cachePreds, preds, indices[j], 1, s);
        }
    }
    return {std::move(cache), std::move(cachePreds)};
}

std::vector<float> Nemotron3StateUpdater::logPredScores(std::span<const float> preds, int frameCount) const {
    const int s = config_.numSpeakers;
    const float floor = config_.predScoreThreshold;
    const float ceiling = std::numeric_limits<float>::max();
    const auto clampedLog = [&](float value) { return std::log(std::clamp(value, floor, ceiling)); };
    std::vector<float> scores(rows(frameCount, s));
    for (int i = 0; i < frameCount; ++i) {
        const float* p = preds.data() + rows(i, s);
        float absent = 0.0f;
        for (int j = 0; j < s; ++j) absent += clampedLog(1.0f - p[j]);
        for (int k = 0; k < s; ++k) {
            scores[rows(i, s) + std::size_t(k)] = absent + clampedLog(p[k]) - clampedLog(1.0f - p[k]) + nemotron3Ln2;
        }
    }
    return scores;
}

void Nemotron3StateUpdater::disableLowScores(std::span<const float> preds, std::vector<float>& scores,
                                             int frameCount, int minPosScores) const {
    const int s = config_.numSpeakers;
    std::vector<int> positive(std::size_t(s), 0);
    for (int i = 0; i < frameCount; ++i) {
        for (int k = 0; k < s; ++k) {
            const std::size_t at = rows(i, s) + std::size_t(k);
            if (preds[at] > 0.5f && scores[at] > 0.0f) ++positive[std::size_t(k)];
        }
    }
    for (int i = 0; i < frameCount; ++i) {
        for (int k = 0; k < s; ++k) {
            const std::size_t at = rows(i, s) + std::size_t(k);
            if (preds[at] <= 0.5f || (scores[at] <= 0.0f && positive[std::size_t(k)] >= minPosScores)) {
                scores[at] = nemotron3NegativeInfinity;
            }
        }
    }
}

void Nemotron3StateUpdater::boostTopKScores(std::vector<float>& scores, int frameCount, int k,
                                            float scaleFactor) const {
    if (k <= 0 || frameCount <= 0) return;
    const int s = config_.numSpeakers;
    std::vector<int> frames;
    for (int speaker = 0; speaker < s; ++speaker) {
        const auto score = [&](int frame) -> float& { return scores[rows(frame, s) + std::size_t(speaker)]; };
        frames.clear();
        for (int i = 0; i < frameCount; ++i) {
            if (score(i) != nemotron3NegativeInfinity) frames.push_back(i);
        }
        const auto take = std::min<std::size_t>(std::size_t(std::min(frameCount, k)), frames.size());
        std::partial_sort(frames.begin(), frames.begin() + std::ptrdiff_t(take), frames.end(), [&](int a, int b) {
            return score(a) != score(b) ? score(a) > score(b) : a < b;
        });
        for (std::size_t i = 0; i < take; ++i) score(frames[i]) += scaleFactor * nemotron3Ln2;
    }
}

std::pair<std::vector<int>, std::vector<bool>> Nemotron3StateUpdater::topKIndices(const std::vector<float>& scores,
                                                                                 int frameCount, int k) const {
    const int s = config_.numSpeakers;
    const std::int64_t candidates = std::int64_t(frameCount) * s;
    const std::size_t picks = std::size_t(std::clamp<std::int64_t>(std::min<std::int64_t>(candidates, k), 0, candidates));
    // Speaker-major keys: speaker j, frame t -> j x frameCount + t.
    const auto scoreOf = [&](std::int64_t key) {
        return scores[rows(key % frameCount, s) + std::size_t(key / frameCount)];
    };
    std::vector<std::int64_t> keys(static_cast<std::size_t>(candidates));
    std::iota(keys.begin(), keys.end(), std::int64_t(0));
    std::partial_sort(keys.begin(), keys.begin() + std::ptrdiff_t(picks), keys.end(),
                      [&](std::int64_t a, std::int64_t b) {
                          const float sa = scoreOf(a);
                          const float sb = scoreOf(b);
                          return sa != sb ? sa > sb : a < b;
                      });
    std::vector<std::int64_t> list(std::size_t(std::max(k, 0)), config_.maxIndex);
    for (std::size_t i = 0; i < picks; ++i) {
        if (scoreOf(keys[i]) != nemotron3NegativeInfinity) list[i] = keys[i];
    }
    std::sort(list.begin(), list.end());

    std::vector<int> indices(list.size(), 0);
    std::vector<bool> disabled(list.size(), false);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] == config_.maxIndex) {
            disabled[i] = true;
            continue;
        }
        const auto frame = int(list[i] % frameCount);
        if (frame >= frameCount - config_.spkcacheSilFramesPerSpk) {
            disabled[i] = true;
        } else {
            indices[i] = frame;
        }
    }
    return {std::move(indices), std::move(disabled)};
}

}  // namespace sonarith
