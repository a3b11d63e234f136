#include "speech/audio/AudioMelSpectrogram.hpp"
#include "speech/diarization/nemotron3/Nemotron3Config.hpp"
#include "speech/diarization/nemotron3/Nemotron3Error.hpp"
#include "speech/diarization/nemotron3/Nemotron3StateUpdater.hpp"
#include "speech/diarization/nemotron3/Nemotron3StreamingFrontend.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace sonarith {
namespace {

// Tones and noise, so every band and frame differs.
std::vector<float> recording(std::size_t samples) {
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> audio(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const float t = float(i) / 16000.0f;
        audio[i] = 0.3f * std::sin(2.0f * 3.14159265f * (220.0f + 40.0f * std::sin(t)) * t) + noise(random);
    }
    return audio;
}

// ---------------------------------------------------------------- presets

TEST(Nemotron3ConfigTests, PresetTableAndDerivedSizes) {
    struct Row {
        const char* name;
        int chunkEncFrames;
        int chunkMelFrames;
        int packedFrames;
        const char* subdirectory;
        double chunkSeconds;
        double latencySeconds;
    };
    const std::vector<Row> table = {
        {"offline", 380, 3040, 684, "monolithic/v2", 27.2, 30.4},
        {"low", 13, 104, 541, "monolithic/v2", 0.72, 1.04},
        {"verylow", 8, 64, 536, "monolithic/v2", 0.48, 0.64},
        {"ultra", 4, 32, 532, "monolithic/v2", 0.24, 0.32},
        {"fast", 13, 104, 317, "monolithic/v2", 0.72, 1.04},
        {"efficient", 52, 416, 580, "monolithic/v2", 3.84, 4.16},
        {"fast24", 28, 224, 332, "monolithic/v2", 1.92, 2.24},
        {"fast32", 36, 288, 340, "monolithic/v2", 2.56, 2.88},
        {"fast128", 132, 1056, 436, "monolithic/v2", 10.24, 10.56},
        {"fast32-split", 36, 288, 340, "split", 2.56, 2.88},
        {"fast32-split-w8a8", 36, 288, 340, "split", 2.56, 2.88},
        {"c128-split", 132, 1056, 436, "split", 10.24, 10.56},
        {"c128-split-w8a8", 132, 1056, 436, "split", 10.24, 10.56},
        {"c192-split", 196, 1568, 500, "split", 15.36, 15.68},
        {"c256-split", 260, 2080, 564, "split", 20.48, 20.8},
    };
    for (const Row& row : table) {
        const auto config = Nemotron3Config::preset(row.name);
        ASSERT_TRUE(config) << row.name;
        EXPECT_EQ(config->chunkEncFrames(), row.chunkEncFrames) << row.name;
        EXPECT_EQ(config->chunkMelFrames(), row.chunkMelFrames) << row.name;
        EXPECT_EQ(config->packedFrames(), row.packedFrames) << row.name;
        EXPECT_EQ(config->hubSubdirectory(), row.subdirectory) << row.name;
        EXPECT_NEAR(config->chunkSeconds(), row.chunkSeconds, 1e-9) << row.name;
        EXPECT_NEAR(config->latencySeconds(), row.latencySeconds, 1e-9) << row.name;
        EXPECT_EQ(config->chunkLeftContext, 0);
        EXPECT_EQ(config->spkcacheLen, 264);
        EXPECT_FLOAT_EQ(config->outputFrameSeconds(), 0.01f);
    }
    EXPECT_EQ(Nemotron3Config::preset("offline"), Nemotron3Config::offline());
    EXPECT_EQ(Nemotron3Config::preset("verylow"), Nemotron3Config::veryLow());
    EXPECT_EQ(Nemotron3Config::preset("ultra"), Nemotron3Config::ultraLow());
    EXPECT_EQ(Nemotron3Config::fast128().modelFileName, "Nemotron3Diarizer_fast128.mlmodelc");
}

TEST(Nemotron3ConfigTests, PresetNamesAndTheInt8Suffix) {
    EXPECT_EQ(Nemotron3Config::preset("fast128-int8")->modelFileName, "Nemotron3Diarizer_fast128_int8.mlmodelc");
    EXPECT_EQ(Nemotron3Config::preset("fast-int8-int8")->modelFileName, "Nemotron3Diarizer_fast_int8_int8.mlmodelc");
    const auto split = Nemotron3Config::preset("c128-split-w8a8-int8");
    ASSERT_TRUE(split);
    EXPECT_TRUE(split->splitGraph);
    EXPECT_EQ(split->modelFileName, "Nemotron3Diarizer_c128_split_w8a8_int8.mlmodelc");
    for (const char* unknown : {"-int8", "Offline", "offline ", "veryLow", "ultraLow", "", "fast128-INT8"}) {
        EXPECT_FALSE(Nemotron3Config::preset(unknown)) << unknown;
    }
}

// ---------------------------------------------------------------- front end

std::vector<Nemotron3Chunk> streamed(Nemotron3StreamingFrontend& frontend, const std::vector<float>& audio,
                                     std::size_t piece) {
    std::vector<Nemotron3Chunk> chunks;
    for (std::size_t at = 0; at < audio.size(); at += piece) {
        const std::size_t n = std::min(piece, audio.size() - at);
        frontend.append(std::span(audio).subspan(at, n));
        while (auto chunk = frontend.nextChunk(false)) chunks.push_back(std::move(*chunk));
    }
    while (auto chunk = frontend.nextChunk(true)) chunks.push_back(std::move(*chunk));
    return chunks;
}

TEST(Nemotron3FrontendTests, FramesAndChunksAppearExactlyWhenTheirSamplesExist) {
    Nemotron3StreamingFrontend frontend(Nemotron3Config::fast128());
    const auto audio = recording(169056);
    frontend.append(std::span(audio).first(255));
    EXPECT_FALSE(frontend.nextChunk(false));
    EXPECT_EQ(frontend.melFramesComputed(), 0);
    frontend.append(std::span(audio).subspan(255, 1));
    EXPECT_FALSE(frontend.nextChunk(false));
    EXPECT_EQ(frontend.melFramesComputed(), 1);

    frontend.append(std::span(audio).subspan(256, 169055 - 256));
    EXPECT_FALSE(frontend.nextChunk(false));
    frontend.append(std::span(audio).subspan(169055, 1));
    const auto chunk = frontend.nextChunk(false);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->length, 1056);
    EXPECT_EQ(chunk->leftOffset, 0);
    EXPECT_EQ(chunk->rightOffset, 32);
    EXPECT_EQ(chunk->features.size(), 1056u * 128u);

    Nemotron3StreamingFrontend shortOne(Nemotron3Config::fast128());
    const auto second = recording(16000);
    shortOne.append(second);
    const auto last = shortOne.nextChunk(true);
    ASSERT_TRUE(last);
    EXPECT_EQ(shortOne.melFramesComputed(), 101);
    EXPECT_EQ(last->length, 101);
    EXPECT_EQ(last->leftOffset, 0);
    EXPECT_EQ(last->rightOffset, 0);
    EXPECT_EQ(last->features[101 * 128], 0.0f);  // zero past the real frames
    EXPECT_FALSE(shortOne.nextChunk(true));
}

TEST(Nemotron3FrontendTests, ChunksDoNotDependOnHowTheAudioIsSplitAndMatchTheWholeRecording) {
    // fast32 keeps the recording short: 2.56 s chunks with 0.32 s look-ahead.
    const Nemotron3Config config = Nemotron3Config::fast32();
    const auto audio = recording(16000 * 7 + 123);

    Nemotron3StreamingFrontend frontend(config);
    const auto whole = streamed(frontend, audio, audio.size());
    frontend.reset();
    EXPECT_EQ(streamed(frontend, audio, 1), whole);
    frontend.reset();
    EXPECT_EQ(streamed(frontend, audio, 16000), whole);
    frontend.reset();
    EXPECT_EQ(streamed(frontend, audio, 16000), whole);  // reset reproduces the chunks

    // The cores, laid end to end, are the centre-padded mel of the recording.
    AudioMelSpectrogram reference;
    const auto mel = reference.computeFlatTransposed(audio);
    std::vector<float> cores;
    for (const auto& chunk : whole) {
        const int coreFrames = chunk.length - chunk.leftOffset - chunk.rightOffset;
        cores.insert(cores.end(), chunk.features.begin() + chunk.leftOffset * 128,
                     chunk.features.begin() + (chunk.leftOffset + coreFrames) * 128);
    }
    ASSERT_EQ(cores.size(), std::size_t(mel.melLength) * 128u);
    float worst = 0;
    for (std::size_t i = 0; i < cores.size(); ++i) worst = std::max(worst, std::abs(cores[i] - mel.mel[i]));
    EXPECT_LE(worst, 1e-6f);

    // The same chunks from the feature loader over the whole mel.
    Nemotron3FeatureLoader loader(config, mel.mel, mel.melLength, mel.melLength);
    std::size_t index = 0;
    while (auto chunk = loader.next()) {
        ASSERT_LT(index, whole.size());
        EXPECT_EQ(chunk->length, whole[index].length);
        EXPECT_EQ(chunk->rightOffset, whole[index].rightOffset);
        ++index;
    }
    EXPECT_EQ(index, whole.size());
}

TEST(Nemotron3FrontendTests, BuffersStayBoundedOverTenMinutes) {
    Nemotron3StreamingFrontend frontend(Nemotron3Config::fast128());
    const auto second = recording(16000);
    std::size_t chunks = 0;
    std::size_t mostSamples = 0;
    std::size_t mostFrames = 0;
    for (int i = 0; i < 600; ++i) {
        frontend.append(second);
        while (frontend.nextChunk(false)) ++chunks;
        mostSamples = std::max(mostSamples, frontend.bufferedSamples());
        mostFrames = std::max(mostFrames, frontend.cachedMelFrames());
    }
    EXPECT_GE(chunks, 58u);
    EXPECT_LE(mostSamples, 16000u + 512u);
    EXPECT_LE(mostFrames, 1056u + 100u);
}

TEST(Nemotron3FrontendTests, FeatureLoaderCutsCoreAndContext) {
    Nemotron3Config config = Nemotron3Config::fast();  // core 72 mel frames, right 32
    config.chunkLeftContext = 2;                        // left 16 mel frames
    struct Case {
        int featLength;
        int featSeqLength;
        std::vector<std::vector<int>> chunks;  // {length, left, right}
    };
    const std::vector<Case> cases = {
        {0, 0, {}},
        {50, 50, {{50, 0, 0}}},
        {100, 100, {{100, 0, 28}, {44, 16, 0}}},
        {200, 150, {{104, 0, 32}, {94, 16, 32}, {22, 16, 0}}},
        {200, 100, {{100, 0, 32}, {44, 16, 32}, {0, 16, 0}}},
    };
    for (const Case& c : cases) {
        std::vector<float> seq(std::size_t(c.featLength) * 128);
        for (std::size_t i = 0; i < seq.size(); ++i) seq[i] = float(i / 128 + 1);
        Nemotron3FeatureLoader loader(config, seq, c.featLength, c.featSeqLength);
        std::vector<std::vector<int>> got;
        int coreStart = 0;
        while (auto chunk = loader.next()) {
            got.push_back({chunk->length, chunk->leftOffset, chunk->rightOffset});
            EXPECT_EQ(chunk->features[std::size_t(chunk->leftOffset) * 128], float(coreStart + 1));
            coreStart += 72;
        }
        EXPECT_EQ(got, c.chunks) << c.featLength << "/" << c.featSeqLength;
    }
}

// ---------------------------------------------------------------- state update

struct Nemotron3ModelOutputs {
    std::vector<float> embeddings;
    std::vector<float> predictions;
    std::vector<float> highRes;
};

// Outputs for a state and a chunk whose rows are all `p` (high-resolution row
// r holds r in speaker 0, so the cut can be checked).
Nemotron3ModelOutputs outputsFor(const Nemotron3Config& config, const Nemotron3StreamingState& state, int chunkFrames,
                                 float p) {
    const int seen = state.spkcacheLength + state.fifoLength + chunkFrames;
    Nemotron3ModelOutputs out;
    out.embeddings.assign(std::size_t(chunkFrames) * 512, 0.5f);
    out.predictions.assign(std::size_t(seen) * 8, p);
    out.highRes.assign(std::size_t(seen) * 8 * 8, p);
    for (int r = 0; r < seen * 8; ++r) out.highRes[std::size_t(r) * 8] = float(r);
    (void)config;
    return out;
}

TEST(Nemotron3StateUpdaterTests, FifoAndCacheGrowThenTheCacheIsCompressedOnEveryPop) {
    const Nemotron3Config config = Nemotron3Config::fast128();
    const Nemotron3StateUpdater updater(config, std::vector<float>(512, -1.0f));
    Nemotron3StreamingState state(config);
    std::vector<std::pair<int, int>> lengths;
    for (int i = 0; i < 4; ++i) {
        const Nemotron3StreamingState before = state;
        auto out = outputsFor(config, state, 132, 0.9f);
        const auto result = updater.update(state, out.embeddings, 132, out.predictions, out.highRes, 0, 4);
        lengths.emplace_back(state.fifoLength, state.spkcacheLength);
        EXPECT_EQ(result.frameCount, 1024);
        EXPECT_EQ(result.numSpeakers, 8);
        // High-resolution rows [(Lc + Lf) x 8, (Lc + Lf + 128) x 8).
        EXPECT_EQ(result.probabilities[0], float((before.spkcacheLength + before.fifoLength) * 8));
        EXPECT_EQ(result.probabilities[1023 * 8], float((before.spkcacheLength + before.fifoLength + 128) * 8 - 1));
        EXPECT_EQ(state.spkcacheCompressed, i >= 2);
        EXPECT_EQ(state.fifo.size(), 40u * 512u);
        EXPECT_EQ(state.spkcache.size(), 264u * 512u);
    }
    EXPECT_EQ(lengths, (std::vector<std::pair<int, int>>{{40, 88}, {40, 216}, {40, 264}, {40, 264}}));
}

TEST(Nemotron3StateUpdaterTests, AChunkWithoutCoreMovesTheWholeFifoIntoTheCache) {
    const Nemotron3Config config = Nemotron3Config::fast128();
    const Nemotron3StateUpdater updater(config, std::vector<float>(512, -1.0f));
    Nemotron3StreamingState state(config);
    auto out = outputsFor(config, state, 132, 0.9f);
    (void)updater.update(state, out.embeddings, 132, out.predictions, out.highRes, 0, 4);
    ASSERT_EQ(state.fifoLength, 40);
    out = outputsFor(config, state, 4, 0.9f);
    const auto result = updater.update(state, out.embeddings, 0, out.predictions, out.highRes, 0, 4);
    EXPECT_EQ(result.frameCount, 0);
    EXPECT_TRUE(result.probabilities.empty());
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_EQ(state.spkcacheLength, 128);
}

TEST(Nemotron3StateUpdaterTests, ShortModelOutputsFailAndLeaveTheStateAlone) {
    const Nemotron3Config config = Nemotron3Config::fast128();
    const Nemotron3StateUpdater updater(config, std::vector<float>(512, -1.0f));
    Nemotron3StreamingState state(config);
    auto out = outputsFor(config, state, 132, 0.9f);
    (void)updater.update(state, out.embeddings, 132, out.predictions, out.highRes, 0, 4);
    const Nemotron3StreamingState before = state;

    out = outputsFor(config, state, 132, 0.9f);
    // One value fewer than the rows the update reads (cache 88, FIFO 40, core 128).
    const auto cut = [](std::vector<float> values, std::size_t needed) {
        values.resize(needed - 1);
        return values;
    };
    const std::size_t seen = 88 + 40 + 128;
    const std::vector<Nemotron3ModelOutputs> broken = {{cut(out.embeddings, 128 * 512), out.predictions, out.highRes},
                                                       {out.embeddings, cut(out.predictions, seen * 8), out.highRes},
                                                       {out.embeddings, out.predictions, cut(out.highRes, seen * 64)}};
    for (const auto& bad : broken) {
        try {
            (void)updater.update(state, bad.embeddings, 132, bad.predictions, bad.highRes, 0, 4);
            ADD_FAILURE() << "no error";
        } catch (const Nemotron3Error& error) {
            EXPECT_EQ(error.errorCase(), Nemotron3Error::Case::inferenceFailed);
            EXPECT_EQ(error.description().rfind("Nemotron 3 diarization inference failed: ", 0), 0u);
        }
        EXPECT_EQ(state, before);
    }
    const Nemotron3StateUpdater noSilence(config, std::vector<float>(511, 0.0f));
    EXPECT_THROW((void)noSilence.update(state, out.embeddings, 132, out.predictions, out.highRes, 0, 4),
                 Nemotron3Error);
    EXPECT_EQ(state, before);
}

TEST(Nemotron3StateUpdaterTests, ScoresAndTheirBoosts) {
    const Nemotron3StateUpdater updater(Nemotron3Config::fast128(), std::vector<float>(512, 0.0f));
    std::vector<float> preds(16, 0.0f);
    preds[8 + 3] = 1.0f;
    const auto scores = updater.logPredScores(preds, 2);
    for (int k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(scores[std::size_t(k)], -0.6931472f);
    EXPECT_FLOAT_EQ(scores[8 + 3], 0.6931472f);
    EXPECT_TRUE(std::isfinite(scores[8]));

    // Two frames of equal score, room for one: the earlier frame is boosted.
    std::vector<float> equal(24, 1.0f);
    updater.boostTopKScores(equal, 3, 1, 2.0f);
    EXPECT_FLOAT_EQ(equal[0], 1.0f + 2.0f * 0.6931472f);
    EXPECT_FLOAT_EQ(equal[8], 1.0f);
    EXPECT_FLOAT_EQ(equal[16], 1.0f);

    // Low scores are disabled: p <= 0.5 always, a non-positive score once the
    // speaker has enough positive frames.
    std::vector<float> p = {0.9f, 0.4f, 0, 0, 0, 0, 0, 0, 0.9f, 0.9f, 0, 0, 0, 0, 0, 0};
    std::vector<float> s = {1.0f, 1.0f, 0, 0, 0, 0, 0, 0, -1.0f, -1.0f, 0, 0, 0, 0, 0, 0};
    updater.disableLowScores(p, s, 2, 1);
    const float off = -std::numeric_limits<float>::infinity();
    EXPECT_EQ(s[0], 1.0f);
    EXPECT_EQ(s[1], off);   // p <= 0.5
    EXPECT_EQ(s[8], off);   // speaker 0 has one positive frame
    EXPECT_EQ(s[9], -1.0f); // speaker 1 has none
}

TEST(Nemotron3StateUpdaterTests, CompressionOrdersBySpeakerThenTimeWithSilenceSlots) {
    Nemotron3Config config = Nemotron3Config::fast128();
    const std::vector<float> silence(512, -1.0f);
    const Nemotron3StateUpdater updater(config, silence);

    // Every score disabled: only the silence frames are picked.
    {
        const int frames = 300;
        std::vector<float> embs(std::size_t(frames) * 512, 0.5f);
        std::vector<float> preds(std::size_t(frames) * 8, 0.1f);  // p <= 0.5 everywhere
        const auto [cache, cachePreds] = updater.compressSpkcache(embs, preds, frames);
        ASSERT_EQ(cache.size(), 264u * 512u);
        EXPECT_EQ(cache, std::vector<float>(264u * 512u, -1.0f));
        EXPECT_EQ(cachePreds, std::vector<float>(264u * 8u, 0.0f));
    }

    // Indices: speaker 0's frames ascending, its silence slot, speaker 1's, ...
    // with unfilled slots last; a frame active for two speakers appears twice.
    const int frames = 6;
    std::vector<float> scores(std::size_t(frames + 1) * 8, -std::numeric_limits<float>::infinity());
    const auto set = [&](int frame, int speaker, float value) { scores[std::size_t(frame) * 8 + speaker] = value; };
    set(4, 0, 2.0f);
    set(1, 0, 3.0f);
    set(1, 1, 1.0f);
    for (int k = 0; k < 8; ++k) set(frames, k, std::numeric_limits<float>::infinity());
    const auto [indices, disabled] = updater.topKIndices(scores, frames + 1, 12);
    EXPECT_EQ(indices, (std::vector<int>{1, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(disabled, (std::vector<bool>{false, false, true, false, true, true, true, true, true, true, true, true}));
}

}  // namespace
}  // namespace sonarith
