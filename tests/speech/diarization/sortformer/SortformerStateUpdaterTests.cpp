// The streaming Sortformer memory update: FIFO and cache growth, pops,
// compression, silence profile, scores and top-k selection, and the checks of
// the model's output sizes. Embeddings carry their global frame index in
// value 0, so the tests see which frames sit where.

#include "speech/diarization/sortformer/SortformerError.hpp"
#include "speech/diarization/sortformer/SortformerStateUpdater.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace sonarith {
namespace {

constexpr std::size_t embeddingDims = 512;
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// Speaker (frame / 10) % 4 talks in every frame.
std::vector<float> probabilities(float globalFrame) {
    std::vector<float> p(4, 0.05F);
    p[std::size_t(int(globalFrame) / 10 % 4)] = 0.9F;
    return p;
}

std::vector<float> embedding(float globalFrame) {
    std::vector<float> e(embeddingDims, 0.0F);
    e[0] = globalFrame;
    return e;
}

// Feeds chunk after chunk of `config`'s geometry; the model's predictions for
// every frame follow the frame's embedded index.
class Stream {
public:
    explicit Stream(const SortformerConfig& config) : config_(config), updater_(config), state_(config) {}

    StreamingUpdateResult next() {
        const int lc = chunks_ == 0 ? 0 : config_.chunkLeftContext;
        const int rc = config_.chunkRightContext;
        const int first = chunks_ * config_.chunkLen - lc;
        const int frames = lc + config_.chunkLen + rc;
        std::vector<float> chunk;
        std::vector<float> preds;
        const auto addPreds = [&](const std::vector<float>& store, int count) {
            for (int i = 0; i < count; ++i) {
                const auto p = probabilities(store[std::size_t(i) * embeddingDims]);
                preds.insert(preds.end(), p.begin(), p.end());
            }
        };
        addPreds(state_.spkcache, state_.spkcacheLength);
        addPreds(state_.fifo, state_.fifoLength);
        for (int i = 0; i < frames; ++i) {
            const auto e = embedding(float(first + i));
            chunk.insert(chunk.end(), e.begin(), e.end());
            const auto p = probabilities(float(first + i));
            preds.insert(preds.end(), p.begin(), p.end());
        }
        ++chunks_;
        return updater_.streamingUpdate(state_, chunk, preds, lc, rc);
    }

    const SortformerStreamingState& state() const { return state_; }
    float frameOf(const std::vector<float>& store, int i) const { return store[std::size_t(i) * embeddingDims]; }

private:
    SortformerConfig config_;
    SortformerStateUpdater updater_;
    SortformerStreamingState state_;
    int chunks_ = 0;
};

int silentRows(const SortformerStreamingState& state) {
    int count = 0;
    for (int i = 0; i < state.spkcacheLength; ++i) {
        bool zero = true;
        for (int k = 0; k < 4; ++k) zero = zero && (*state.spkcachePreds)[std::size_t(i * 4 + k)] == 0.0F;
        count += zero ? 1 : 0;
    }
    return count;
}

TEST(SortformerStateUpdaterTests, DefaultFifoFillsThenPopsThenCompresses) {
    Stream stream(SortformerConfig::defaultConfig());
    for (int chunk = 1; chunk <= 6; ++chunk) {
        const auto result = stream.next();
        EXPECT_EQ(result.confirmedFrameCount(), 6);
        EXPECT_EQ(result.tentativeFrameCount(), 7);
        EXPECT_EQ(stream.state().fifoLength, 6 * chunk);
        EXPECT_EQ(stream.state().fifoPreds->size(), std::size_t(24 * chunk));
    }
    EXPECT_EQ(stream.state().spkcacheLength, 0);
    (void)stream.next();
    EXPECT_EQ(stream.state().spkcacheLength, 31);
    EXPECT_EQ(stream.state().fifoLength, 11);
    EXPECT_EQ(stream.state().fifo.size(), 11 * embeddingDims);
    EXPECT_EQ(stream.frameOf(stream.state().fifo, 0), 31.0F);
    EXPECT_EQ(stream.frameOf(stream.state().spkcache, 30), 30.0F);
    EXPECT_FALSE(stream.state().spkcachePreds.has_value());

    // Pops of 31 frames: the seventh would make 217 cached frames.
    int pops = 1;
    while (pops < 7) {
        const int before = stream.state().spkcacheLength;
        (void)stream.next();
        if (stream.state().spkcacheLength != before) {
            ++pops;
            if (pops < 7) {
                EXPECT_EQ(stream.state().spkcacheLength, 31 * pops);
                EXPECT_FALSE(stream.state().spkcachePreds.has_value());
            }
        }
        ASSERT_LE(stream.state().fifoLength, 40);
    }
    const auto& state = stream.state();
    EXPECT_EQ(state.spkcacheLength, 188);
    EXPECT_EQ(state.spkcache.size(), 188 * embeddingDims);
    ASSERT_TRUE(state.spkcachePreds.has_value());
    EXPECT_EQ(state.spkcachePreds->size(), 188U * 4);
    EXPECT_EQ(silentRows(state), 12);
    // Kept frames carry their own probabilities; speaker groups come in slot order.
    int previousSpeaker = -1;
    for (int i = 0; i < 188; ++i) {
        const float frame = stream.frameOf(state.spkcache, i);
        const auto* row = state.spkcachePreds->data() + i * 4;
        if (row[0] == 0 && row[1] == 0 && row[2] == 0 && row[3] == 0) continue;
        const auto expected = probabilities(frame);
        EXPECT_EQ(std::vector<float>(row, row + 4), expected) << i;
        const int speaker = int(frame) / 10 % 4;
        EXPECT_GE(speaker, previousSpeaker) << i;
        previousSpeaker = speaker;
        EXPECT_LT(frame, 217.0F);
    }
}

TEST(SortformerStateUpdaterTests, HighContextPopsEverythingAndCompressesAtOnce) {
    Stream stream(SortformerConfig::highContextV2());
    const auto result = stream.next();
    EXPECT_EQ(result.confirmedFrameCount(), 340);
    EXPECT_EQ(result.tentativeFrameCount(), 40);
    const auto& state = stream.state();
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_TRUE(state.fifo.empty());
    EXPECT_TRUE(state.fifoPreds->empty());
    EXPECT_EQ(state.spkcacheLength, 188);
    ASSERT_TRUE(state.spkcachePreds.has_value());
    EXPECT_EQ(state.spkcachePreds->size(), 188U * 4);
    EXPECT_EQ(silentRows(state), 12);
}

TEST(SortformerStateUpdaterTests, SilenceProfileTakesFramesBelowTheThreshold) {
    const SortformerConfig config = SortformerConfig::defaultConfig();
    const SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    std::vector<float> embs(3 * embeddingDims);
    for (std::size_t j = 0; j < embeddingDims; ++j) {
        embs[j] = 2.0F + float(j);
        embs[embeddingDims + j] = 100.0F;
        embs[2 * embeddingDims + j] = 4.0F + float(j);
    }
    // Sums 0.19 (silent), 0.2 (not: the threshold is strict), 0.1 (silent).
    const std::vector<float> preds = {0.1F, 0.09F, 0, 0, 0.05F, 0.05F, 0.05F, 0.05F, 0.1F, 0, 0, 0};
    updater.updateSilenceProfile(state, std::span(embs).first(embeddingDims), preds, 1);
    EXPECT_EQ(state.silenceFrameCount, 1);
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(embs.begin(), embs.begin() + embeddingDims));
    updater.updateSilenceProfile(state, std::span(embs).subspan(embeddingDims), std::span(preds).subspan(4), 2);
    EXPECT_EQ(state.silenceFrameCount, 2);
    EXPECT_FLOAT_EQ(state.meanSilenceEmbedding[0], 3.0F);
    EXPECT_FLOAT_EQ(state.meanSilenceEmbedding[511], 514.0F);
    updater.updateSilenceProfile(state, embs, preds, 0);
    EXPECT_EQ(state.silenceFrameCount, 2);
}

// A cache of `frames` frames over the target whose probabilities come from `slots(frame)`.
SortformerStreamingState overfullCache(int frames, const std::function<std::vector<float>(int)>& slots) {
    SortformerStreamingState state(SortformerConfig::defaultConfig());
    state.spkcachePreds.emplace();
    for (int i = 0; i < frames; ++i) {
        const auto e = embedding(float(i));
        state.spkcache.insert(state.spkcache.end(), e.begin(), e.end());
        const auto p = slots(i);
        state.spkcachePreds->insert(state.spkcachePreds->end(), p.begin(), p.end());
    }
    state.spkcacheLength = frames;
    state.meanSilenceEmbedding.assign(embeddingDims, -7.0F);
    return state;
}

TEST(SortformerStateUpdaterTests, ASlotThatNeverSpeaksKeepsOnlyItsSilencePlaceholders) {
    const SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    // Slots 0 to 2 take turns; slot 3 stays at 0.4.
    auto state = overfullCache(200, [](int i) {
        std::vector<float> p = {0.1F, 0.1F, 0.1F, 0.4F};
        p[std::size_t(i % 3)] = 0.9F;
        return p;
    });
    updater.compressSpkcache(state);
    EXPECT_EQ(state.spkcacheLength, 188);
    EXPECT_EQ(silentRows(state), 12);
    for (int i = 0; i < 188; ++i) {
        const auto* row = state.spkcachePreds->data() + i * 4;
        if (row[0] == 0 && row[1] == 0 && row[2] == 0 && row[3] == 0) {
            EXPECT_EQ(state.spkcache[std::size_t(i) * embeddingDims], -7.0F);  // the silence mean
        }
    }

    // Only 100 speaking frames: the rest of the places are silence.
    auto sparse = overfullCache(190, [](int i) {
        std::vector<float> p(4, 0.1F);
        if (i < 100) p[std::size_t(i % 3)] = 0.9F;
        return p;
    });
    updater.compressSpkcache(sparse);
    EXPECT_EQ(silentRows(sparse), 88);
}

TEST(SortformerStateUpdaterTests, TiesFavourTheEarlierFrame) {
    const SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    std::vector<float> scores(5 * 4, minusInfinity);
    scores[0 * 4 + 1] = 1.0F;
    scores[1 * 4 + 1] = 2.0F;
    scores[2 * 4 + 1] = 2.0F;
    scores[3 * 4 + 1] = 0.5F;
    const auto boosted = updater.boostTopKScores(scores, 5, 1, 10.0F);
    EXPECT_FLOAT_EQ(boosted[1 * 4 + 1], 12.0F);
    EXPECT_FLOAT_EQ(boosted[2 * 4 + 1], 2.0F);
    EXPECT_EQ(boosted[0], minusInfinity);

    // Eight frames, the last three of them silence placeholders.
    std::vector<float> tie(8 * 4, minusInfinity);
    tie[0 * 4 + 1] = 1.0F;
    tie[2 * 4 + 1] = 1.0F;
    const auto top = updater.getTopKIndices(tie, 8, 1);
    EXPECT_EQ(top.indices, std::vector<int>{0});
    EXPECT_EQ(top.isDisabled, std::vector<bool>{false});
    const auto three = updater.getTopKIndices(tie, 8, 3);
    EXPECT_EQ(three.indices, (std::vector<int>{0, 2, 0}));
    EXPECT_EQ(three.isDisabled, (std::vector<bool>{false, false, true}));
    EXPECT_TRUE(updater.getTopKIndices(tie, 8, 0).indices.empty());
}

TEST(SortformerStateUpdaterTests, ShortModelOutputsFailBeforeAnythingChanges) {
    const SortformerConfig config = SortformerConfig::defaultConfig();
    const SortformerStateUpdater updater(config);
    const SortformerStreamingState fresh(config);
    const std::vector<float> chunk(13 * embeddingDims, 0.5F);
    const auto failure = [&](std::span<const float> embs, std::size_t predCount, int lc, int rc,
                             SortformerStreamingState state) {
        const SortformerStreamingState before = state;
        try {
            (void)updater.streamingUpdate(state, embs, std::vector<float>(predCount, 0.5F), lc, rc);
        } catch (const SortformerError& error) {
            EXPECT_EQ(state, before);
            return error.description();
        }
        return std::string("no error");
    };
    EXPECT_EQ(failure(chunk, 51, 0, 7, fresh),
              "Insufficient preds length: Not enough predictions for tentative predictions in streaming update: "
              "52 > 51");
    EXPECT_EQ(failure(chunk, 23, 0, 7, fresh),
              "Insufficient preds length: Not enough predictions for chunk in streaming update: 24 > 23");
    EXPECT_EQ(failure(std::span(chunk).first(7 * embeddingDims), 100, 1, 7, fresh),
              "Insufficient chunk length: Not enough chunk embeddings for streaming update: 4096 > 3584");
    SortformerStreamingState withFifo(config);
    withFifo.fifo.assign(2 * embeddingDims, 0.0F);
    withFifo.fifoLength = 2;
    withFifo.fifoPreds = std::vector<float>(8, 0.5F);
    EXPECT_EQ(failure(chunk, 7, 0, 7, withFifo),
              "Insufficient preds length: Not enough predictions for FIFO in streaming update: 8 > 7");

    EXPECT_EQ(SortformerStateUpdater::applySigmoid(std::vector<float>{0.0F, 100.0F}), (std::vector<float>{0.5F, 1.0F}));
}

}  // namespace
}  // namespace sonarith
