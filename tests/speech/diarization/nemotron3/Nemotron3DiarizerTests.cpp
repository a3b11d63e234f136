#include "platform/log/LogSinks.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLFeatureValue.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/diarization/nemotron3/Nemotron3Diarizer.hpp"
#include "speech/diarization/nemotron3/Nemotron3Error.hpp"
#include "speech/hub/ModelNames.hpp"
#include "tests/speech/diarization/Nemotron3TestModels.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/support/FailureText.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <string>

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using platform::MLComputeUnits;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testing::toneRecording;

using tolvane::testing::failureOf;

// The model of `models` with its outputs changed by `change` (by name).
using Outputs = std::map<std::string, MLFeatureValue>;
std::shared_ptr<platform::MLModel> wrapped(const std::shared_ptr<platform::MLModel>& model,
                                           std::function<void(Outputs&)> change) {
    return platform::MLModel::makeFunctionModel(
        model->modelDescription(), [model, change](const platform::MLFeatureProvider& input, platform::MLState*) {
            const auto result = model->prediction(input);
            Outputs outputs;
            for (const auto& name : result->featureNames()) outputs[name] = *result->featureValue(name);
            change(outputs);
            return outputs;
        });
}

// The first `rows` rows of a [1, n, w] output, as a new array.
MLFeatureValue firstRows(const MLFeatureValue& value, std::int64_t rows) {
    const auto& array = *value.multiArrayValue();
    const std::int64_t width = array.shape()[2];
    auto cut = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, rows, width}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < rows * width; ++i) cut->setValue(i, array[i]);
    return MLFeatureValue::fromMultiArray(cut);
}

class Nemotron3DiarizerTests : public ::testing::Test {
protected:
    void SetUp() override {
        state.setEnv("TOLVANE_LOG_PRIVATE", "1");  // log texts in the clear
        AppLogger::setMirrorsToConsole(false);
    }
    void TearDown() override { AppLogger::setMirrorsToConsole(true); }

    // The tone-coded fast128 folder, written once per test.
    const fs::path& folder() {
        if (!fs::exists(folder_)) testing::writeModelFolder(folder_, config);
        return folder_;
    }
    Nemotron3Models models() { return Nemotron3Models::load(config, folder(), MLComputeUnits::cpuOnly); }

    // The application's feeding: 1-s blocks, then finishStream.
    static std::vector<Nemotron3ChunkResult> feed(Nemotron3Diarizer& diarizer, const std::vector<float>& audio,
                                                  std::vector<std::size_t>* appendedAtResult = nullptr) {
        std::vector<Nemotron3ChunkResult> results;
        for (std::size_t at = 0; at < audio.size(); at += 16000) {
            const std::size_t n = std::min<std::size_t>(16000, audio.size() - at);
            diarizer.appendAudio(std::span(audio).subspan(at, n));
            auto block = diarizer.processBufferedAudio();
            EXPECT_LE(block.size(), 1u);
            for (auto& result : block) {
                EXPECT_EQ(result.frameCount, 1024);
                if (appendedAtResult) appendedAtResult->push_back(at + n);
                results.push_back(std::move(result));
            }
        }
        for (auto& result : diarizer.finishStream()) results.push_back(std::move(result));
        return results;
    }

    static std::vector<float> joined(const std::vector<Nemotron3ChunkResult>& results, int* frames = nullptr) {
        std::vector<float> all;
        int count = 0;
        for (const auto& result : results) {
            all.insert(all.end(), result.probabilities.begin(), result.probabilities.end());
            count += result.frameCount;
        }
        if (frames) *frames = count;
        return all;
    }

    tolvane::testing::TempState state;
    Nemotron3Config config = Nemotron3Config::fast128();
    fs::path folder_ = state.root() / "models";
};

TEST_F(Nemotron3DiarizerTests, LoadingNamesWhatIsMissingOrMalformed) {
    const fs::path empty = state.root() / "empty";
    fs::create_directories(empty);
    EXPECT_EQ(failureOf([&] { (void)Nemotron3Models::load(config, empty, MLComputeUnits::cpuOnly); }),
              "Failed to load Nemotron 3 diarization model: Neither Nemotron3Diarizer_fast128.mlmodelc nor its "
              ".mlpackage found at " +
                  empty.string());

    fs::create_directories(empty / "Nemotron3Diarizer_fast128.mlpackage");
    try {
        (void)Nemotron3Models::load(config, empty, MLComputeUnits::cpuOnly);
        ADD_FAILURE() << "a package loaded";
    } catch (const platform::MLModelError& error) {
        EXPECT_EQ(error.errorCase(), platform::MLModelError::Case::compilationUnavailable);
        EXPECT_NE(error.description().find("Nemotron3Diarizer_fast128.mlpackage"), std::string::npos);
    }

    const fs::path silence = folder() / std::string(ModelNames::Nemotron3::silenceEmbeddingFile);
    for (const std::size_t bytes : {2048u, 2051u}) {
        fs::resize_file(silence, bytes);
        EXPECT_EQ(models().silenceEmbedding().size(), 512u) << bytes;
    }
    fs::resize_file(silence, 2044);
    EXPECT_EQ(failureOf([&] { (void)models(); }),
              "Failed to load Nemotron 3 diarization model: learnable_sil_emb.bin has 511 floats, expected 512");
    fs::remove(silence);
    EXPECT_EQ(failureOf([&] { (void)models(); }),
              "Failed to load Nemotron 3 diarization model: Missing learnable_sil_emb.bin in " + folder().string());

    // A split preset whose projection is 4 bytes short.
    const auto split = *Nemotron3Config::preset("c128-split");
    const fs::path splitFolder = state.root() / "split";
    testing::writeModelFolder(splitFolder, split);
    fs::resize_file(splitFolder / "pre_encode_proj_t.bin", 2097148);
    EXPECT_EQ(failureOf([&] { (void)Nemotron3Models::load(split, splitFolder, MLComputeUnits::cpuOnly); }),
              "Failed to load Nemotron 3 diarization model: Split-graph mode requires pre_encode_proj_t.bin "
              "([1024,512] fp32) in " +
                  splitFolder.string());
    // A missing projection fails the same way, as the diarizer's own error.
    fs::remove(splitFolder / "pre_encode_proj_t.bin");
    try {
        (void)Nemotron3Models::load(split, splitFolder, MLComputeUnits::cpuOnly);
        ADD_FAILURE() << "loaded without a projection";
    } catch (const Nemotron3Error& error) {
        EXPECT_EQ(error.errorCase(), Nemotron3Error::Case::modelLoadFailed);
        EXPECT_EQ(error.payload(),
                  "Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " + splitFolder.string());
    }
}

TEST_F(Nemotron3DiarizerTests, TheHubRouteKeepsACurrentCacheAndReplacesAnOldOne) {
    testing::FakeHub hub(state, "Ketterby/nemotron-3-diarization-coreml");
    hub.putFolder("monolithic/v2/Nemotron3Diarizer_fast128.mlmodelc", folder() / config.modelFileName);
    hub.put("learnable_sil_emb.bin", testing::readText(folder() / "learnable_sil_emb.bin"));
    hub.put("other-preset.bin", "not needed");
    hub.publish();

    const fs::path cache = state.root() / "cache";
    const fs::path repository = cache / "nemotron-3-diarization";
    const platform::ScopedLogCapture log;
    const auto loaded = Nemotron3Models::loadFromHuggingFace(config, cache, MLComputeUnits::cpuOnly);
    EXPECT_EQ(loaded.silenceEmbedding().size(), 512u);
    EXPECT_EQ(testing::readText(repository / ".sonarith-nemotron3-weights"), "ga-2026-09-23\n");
    EXPECT_FALSE(fs::exists(repository / "other-preset.bin"));
    EXPECT_EQ(hub.fileRequestCount("other-preset.bin"), 0u);

    // A current marker, even with blanks around it: no request at all.
    testing::writeText(repository / ".sonarith-nemotron3-weights", "ga-2026-09-23  \n\n");
    const std::size_t before = hub.fileRequestCount();
    (void)Nemotron3Models::loadFromHuggingFace(config, cache, MLComputeUnits::cpuOnly);
    EXPECT_EQ(hub.fileRequestCount(), before);

    // No marker: the folder is an earlier release and is fetched again.
    fs::remove(repository / ".sonarith-nemotron3-weights");
    testing::writeText(repository / "stale.bin", "old");
    (void)Nemotron3Models::loadFromHuggingFace(config, cache, MLComputeUnits::cpuOnly);
    EXPECT_GT(hub.fileRequestCount(), before);
    EXPECT_FALSE(fs::exists(repository / "stale.bin"));
    EXPECT_TRUE(fs::exists(repository / ".sonarith-nemotron3-weights"));
    const auto messages = log.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Cached Nemotron 3 models are from an earlier release; replacing with ga-2026-09-23."),
              messages.end());
}

TEST_F(Nemotron3DiarizerTests, RunSplitRefusalBackingFallbackAndChunkLength) {
    auto loaded = models();
    Nemotron3StreamingState streaming(config);
    const Nemotron3StreamingState before = streaming;
    const std::vector<float> chunk(std::size_t(config.chunkMelFrames()) * 128, 0.0f);
    EXPECT_EQ(failureOf([&] { (void)loaded.runSplit(chunk, 3, streaming, config); }),
              "Invalid Nemotron 3 diarization state: runSplit called on a non-split configuration");
    EXPECT_EQ(streaming, before);
    EXPECT_EQ(loaded.run(chunk, 3, streaming, config).chunkLength, 1);

    // A model whose outputs do not fit the buffers: one warning, then none.
    const int packed = config.packedFrames();
    auto refusing = wrapped(loaded.model(), [&](Outputs& outputs) {
        outputs["speaker_preds"] = firstRows(outputs["speaker_preds"], packed - 1);
    });
    Nemotron3Models degraded(config, refusing, loaded.silenceEmbedding(), std::nullopt, 0);
    const platform::ScopedLogCapture log;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(degraded.run(chunk, 1056, streaming, config).chunkLength, 132);
    int warnings = 0;
    for (const auto& message : log.messages()) {
        if (message.starts_with("Output backings rejected (")) {
            ++warnings;
            EXPECT_TRUE(message.ends_with("); retrying without them")) << message;
        }
    }
    EXPECT_EQ(warnings, 1);
}

TEST_F(Nemotron3DiarizerTests, AShortModelOutputIsRefusedAndTheStateIsKept) {
    auto loaded = models();
    auto shortOne = wrapped(loaded.model(), [&](Outputs& outputs) {
        outputs["speaker_preds_10ms"] = firstRows(outputs["speaker_preds_10ms"], 100);
    });
    Nemotron3Diarizer diarizer(config, Nemotron3Models(config, shortOne, loaded.silenceEmbedding(), std::nullopt, 0));
    diarizer.appendAudio(toneRecording({{0, 1.0}}));
    const std::string message = failureOf([&] { (void)diarizer.finishStream(); });
    EXPECT_EQ(message.rfind("Nemotron 3 diarization inference failed: speaker_preds_10ms", 0), 0u) << message;
    EXPECT_EQ(diarizer.streamedFrameCount(), 0);
}

TEST_F(Nemotron3DiarizerTests, TheStreamingContractOfTheApplication) {
    Nemotron3Diarizer diarizer(config, models());
    const auto audio = toneRecording({{0, 6.0}, {3, 8.5}, {-1, 1.2}, {5, 7.3}});  // 23 s
    std::vector<std::size_t> appended;
    const auto results = feed(diarizer, audio, &appended);
    ASSERT_FALSE(appended.empty());
    EXPECT_GE(appended.front(), 169056u);
    EXPECT_LT(appended.front() - 16000, 169056u);
    int frames = 0;
    const auto first = joined(results, &frames);
    EXPECT_EQ(frames, int((audio.size() + 112) / 160 + 1));
    EXPECT_EQ(diarizer.streamedFrameCount(), frames);
    EXPECT_TRUE(diarizer.finishStream().empty());

    // No more audio until reset; the buffer is unchanged.
    EXPECT_EQ(failureOf([&] { diarizer.appendAudio(audio); }),
              "Invalid Nemotron 3 diarization state: appendAudio called after finishStream; call reset() first");

    diarizer.reset();
    int again = 0;
    EXPECT_EQ(joined(feed(diarizer, audio), &again), first);
    EXPECT_EQ(again, frames);

    // The tones' changes to within one encoder frame.
    const auto segments = Nemotron3Diarizer::segments(first, frames, 8, 0.5f, 0.01f, 0);
    ASSERT_EQ(segments.size(), 3u);
    const std::vector<std::tuple<int, float, float>> expected = {{0, 0.0f, 6.0f}, {3, 6.0f, 14.5f}, {5, 15.7f, 23.0f}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(segments[i].speakerIndex, std::get<0>(expected[i]));
        EXPECT_NEAR(segments[i].startSeconds, std::get<1>(expected[i]), 0.08f) << i;
        EXPECT_NEAR(segments[i].endSeconds, std::get<2>(expected[i]), 0.08f) << i;
    }

    // A second of audio: everything comes from finishStream.
    diarizer.reset();
    int shortFrames = 0;
    (void)joined(feed(diarizer, toneRecording({{1, 1.0}})), &shortFrames);
    EXPECT_EQ(shortFrames, 101);
}

TEST_F(Nemotron3DiarizerTests, TheSplitGraphGivesTheMonolithicAnswers) {
    // c128-split has the geometry of fast128; the host does the projection.
    const auto split = *Nemotron3Config::preset("c128-split");
    const fs::path splitFolder = state.root() / "split";
    testing::writeModelFolder(splitFolder, split);
    const auto audio = toneRecording({{4, 7.0}, {7, 9.0}});
    Nemotron3Diarizer monolithic(config, models());
    Nemotron3Diarizer host(split, Nemotron3Models::load(split, splitFolder, MLComputeUnits::cpuOnly));
    int frames = 0;
    int splitFrames = 0;
    const auto expected = joined(feed(monolithic, audio), &frames);
    const auto got = joined(feed(host, audio), &splitFrames);
    ASSERT_EQ(splitFrames, frames);
    ASSERT_EQ(got.size(), expected.size());
    float worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - expected[i]));
    EXPECT_LE(worst, 1e-5f);
}

TEST_F(Nemotron3DiarizerTests, SegmentRules) {
    const std::vector<float> none;
    EXPECT_TRUE(Nemotron3Diarizer::segments(none, 0, 8, 0.5f, 0.01f, 0).empty());
    const std::vector<float> two = {0.9f, 0.9f, 0.5f, 0.9f, 0.1f, 0.9f};  // 3 frames of 2 speakers
    EXPECT_TRUE(Nemotron3Diarizer::segments(two, 3, 0, 0.5f, 0.01f, 0).empty());
    EXPECT_TRUE(Nemotron3Diarizer::segments(two, -1, 2, 0.5f, 0.01f, 0).empty());
    EXPECT_EQ(Nemotron3Diarizer::segments(two, 3, 2, 0.5f, 0.01f, 0),
              (std::vector<Nemotron3Segment>{{0, 0.0f, 0.01f}, {1, 0.0f, 0.03f}}));
    // A minimum duration drops the short run; too few values count whole frames.
    EXPECT_EQ(Nemotron3Diarizer::segments(two, 3, 2, 0.5f, 0.01f, 0.02f),
              (std::vector<Nemotron3Segment>{{1, 0.0f, 0.03f}}));
    EXPECT_EQ(Nemotron3Diarizer::segments(std::span(two).first(5), 3, 2, 0.5f, 0.01f, 0),
              (std::vector<Nemotron3Segment>{{0, 0.0f, 0.01f}, {1, 0.0f, 0.02f}}));
}

TEST_F(Nemotron3DiarizerTests, WholeRecordingsWithAndWithoutASpeechMask) {
    Nemotron3Diarizer diarizer(config, models());
    const auto audio = toneRecording({{2, 12.0}, {6, 11.0}});
    int streamedFrames = 0;
    const auto streamed = joined(feed(diarizer, audio), &streamedFrames);

    const auto whole = diarizer.processComplete(audio);
    ASSERT_EQ(whole.frameCount, streamedFrames);
    ASSERT_EQ(whole.probabilities.size(), streamed.size());
    float worst = 0;
    for (std::size_t i = 0; i < streamed.size(); ++i) worst = std::max(worst, std::abs(whole.probabilities[i] - streamed[i]));
    EXPECT_LE(worst, 1e-6f);
    const auto profile = diarizer.lastProfile();
    EXPECT_EQ(profile.chunkCount, 3);
    EXPECT_EQ(profile.skippedChunks, 0);
    EXPECT_GT(profile.totalSeconds, 0);

    const std::size_t melFrames = audio.size() / 160 + 1;
    const auto silent = diarizer.processComplete(audio, std::vector<bool>(melFrames, false));
    EXPECT_EQ(silent.frameCount, whole.frameCount);
    EXPECT_EQ(silent.probabilities, std::vector<float>(whole.probabilities.size(), 0.0f));
    EXPECT_EQ(diarizer.lastProfile().chunkCount, 0);
    EXPECT_EQ(diarizer.lastProfile().skippedChunks, 3);

    // A mask that ends inside the first chunk: later chunks are skipped.
    const auto partial = diarizer.processComplete(audio, std::vector<bool>(500, true));
    EXPECT_EQ(diarizer.lastProfile().chunkCount, 1);
    EXPECT_EQ(diarizer.lastProfile().skippedChunks, 2);
    EXPECT_EQ(std::vector<float>(partial.probabilities.begin(), partial.probabilities.begin() + 1024 * 8),
              std::vector<float>(whole.probabilities.begin(), whole.probabilities.begin() + 1024 * 8));

    // A failing run leaves the last profile as it was.
    auto loaded = models();
    auto broken = wrapped(loaded.model(), [](Outputs& outputs) {
        outputs["speaker_preds_10ms"] = firstRows(outputs["speaker_preds_10ms"], 100);
    });
    Nemotron3Models brokenModels(config, broken, loaded.silenceEmbedding(), std::nullopt, 0);
    Nemotron3Diarizer failing(config, brokenModels);
    (void)failing.processComplete(audio, std::vector<bool>(melFrames, false));
    const auto kept = failing.lastProfile();
    EXPECT_EQ(kept.skippedChunks, 3);
    EXPECT_NE(failureOf([&] { (void)failing.processComplete(audio); }), "no error");
    EXPECT_EQ(failing.lastProfile().skippedChunks, kept.skippedChunks);
    EXPECT_EQ(failing.lastProfile().totalSeconds, kept.totalSeconds);
}

}  // namespace
}  // namespace sonarith
