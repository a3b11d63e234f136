#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/log/LogSinks.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "tests/speech/nemotron/NemotronMultilingualTestSupport.hpp"
#include "tests/support/TempState.hpp"
#include "tools/nemotron_test_models/NemotronMultilingualTestModels.hpp"
#include "tools/nemotron_test_models/NemotronTestModels.hpp"

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using Manager = StreamingNemotronMultilingualAsrManager;
using platform::MLFeatureValue;
using platform::MLModel;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testing::ModelOutputs;
using testmodels::BandCodedMultilingualOptions;
using testmodels::BandCodedSpeech;
using testmodels::bandToken;
using namespace sonarith::testing;

class MultilingualChunkDecodingTests : public MultilingualDecodingTest {};

// ---------------------------------------------------------------- Helpers

TEST_F(MultilingualChunkDecodingTests, TheMelCacheFramesTheEncoderInputAndFollowsTheChunksTrueEnd) {
    // A 113-frame chunk mel, read through transposed strides: value 1000 b + j + 1.
    std::vector<float> storage(128 * 113);
    for (std::int64_t b = 0; b < 128; ++b) {
        for (std::int64_t j = 0; j < 113; ++j) storage[std::size_t(j * 128 + b)] = float(1000 * b + j + 1);
    }
    const MLMultiArray chunkMel(storage.data(), {1, 128, 113}, MLMultiArrayDataType::float32, {128 * 113, 1, 128});

    const auto first = Manager::prependMelCachePure(nullptr, chunkMel, 121, 128, 9);
    ASSERT_EQ(first->shape(), (std::vector<std::int64_t>{1, 128, 121}));
    for (const std::int64_t b : {0, 5, 127}) {
        for (std::int64_t j = 0; j < 121; ++j) {
            const std::int64_t at[] = {0, b, j};
            const double expected = j < 9 ? 0.0 : double(1000 * b + (j - 9) + 1);
            ASSERT_EQ(first->value(at), expected) << "band " << b << " frame " << j;
        }
    }

    const auto cache = Manager::extractMelCachePure(chunkMel, 128, 9);
    ASSERT_EQ(cache->shape(), (std::vector<std::int64_t>{1, 128, 9}));
    for (std::int64_t j = 0; j < 9; ++j) {
        const std::int64_t at[] = {0, 7, j};
        EXPECT_EQ(cache->value(at), double(7000 + 104 + j + 1)) << j;
    }

    // A short chunk: a 3-frame cache lands at frame 0, zeros up to the chunk's frames.
    const auto shortMel = floatsOfShape({1, 128, 3}, [](std::int64_t k) { return float(k % 3 + 1); });
    const auto shortCache = Manager::extractMelCachePure(*shortMel, 128, 9);
    EXPECT_EQ(shortCache->shape(), (std::vector<std::int64_t>{1, 128, 3}));
    const auto next = Manager::prependMelCachePure(shortCache.get(), chunkMel, 121, 128, 9);
    for (std::int64_t j = 0; j < 12; ++j) {
        const std::int64_t at[] = {0, 1, j};
        const double expected = j < 3 ? double(j + 1) : j < 9 ? 0.0 : double(1000 + (j - 9) + 1);
        EXPECT_EQ(next->value(at), expected) << j;
    }
}

TEST_F(MultilingualChunkDecodingTests, StepHelpersReadOneFrameThroughTheStrides) {
    // "encoded" [1, 3, 4] stored time-major: value 10 c + t.
    std::vector<float> encodedStorage(12);
    for (int c = 0; c < 3; ++c) {
        for (int t = 0; t < 4; ++t) encodedStorage[std::size_t(t * 3 + c)] = float(10 * c + t);
    }
    const MLMultiArray encoded(encodedStorage.data(), {1, 3, 4}, MLMultiArrayDataType::float32, {12, 1, 3});
    const auto step = Manager::extractEncoderStep(encoded, 2);
    EXPECT_EQ(step->shape(), (std::vector<std::int64_t>{1, 3, 1}));
    EXPECT_EQ(testing::tensorValues(*step), (std::vector<float>{2, 12, 22}));
    auto buffer = floatsOfShape({1, 5, 1}, [](std::int64_t) { return -1.0f; });
    Manager::fillEncoderStep(*buffer, encoded, 3);
    EXPECT_EQ(testing::tensorValues(*buffer), (std::vector<float>{3, 13, 23, -1, -1}));

    // "encoder_proj" [1, 2, 3]: value 10 t + k.
    const auto projected = floatsOfShape({1, 2, 3}, [](std::int64_t k) { return float(10 * (k / 3) + k % 3); });
    EXPECT_EQ(testing::tensorValues(*Manager::extractEncoderProjStep(*projected, 1)), (std::vector<float>{10, 11, 12}));
    Manager::fillEncoderProjStep(*buffer, *projected, 0);
    EXPECT_EQ(testing::tensorValues(*buffer), (std::vector<float>{0, 1, 2, -1, -1}));

    const auto decoderOut = floatsOfShape({1, 640, 2}, [](std::int64_t k) { return float(k); });
    const auto slice = Manager::sliceDecoderOutput(*decoderOut);
    ASSERT_EQ(slice->shape(), (std::vector<std::int64_t>{1, 640, 1}));
    EXPECT_EQ(slice->value(std::int64_t{0}), 0.0);
    EXPECT_EQ(slice->value(std::int64_t{639}), 1278.0);
}

TEST_F(MultilingualChunkDecodingTests, TokenTimingsCountFramesFromTheStreamStartAndSkipLanguageTags) {
    auto decoding = session();
    const std::vector<float> silence(4 * kChunk1120, 0.0f);
    feedChunks(*decoding, silence, false);
    ASSERT_EQ(decoding->sessionState().absoluteFrameBase, 56);

    decoding->appendTokenTiming(7, 3);
    decoding->appendTokenTiming(testmodels::kBandGermanTagId, 4);
    decoding->appendTokenTiming(5000, 5);
    const auto timings = decoding->sessionState().accumulatedTokenTimings;
    ASSERT_EQ(timings.size(), 2u);
    EXPECT_EQ(timings[0], (TokenTiming{.token = "<unused_7>", .tokenId = 7, .startTime = 59 * 0.08,
                                       .endTime = 59 * 0.08 + 0.08, .confidence = 1.0f}));
    EXPECT_NEAR(timings[0].startTime, 4.72, 1e-9);
    EXPECT_NEAR(timings[0].endTime, 4.80, 1e-9);
    EXPECT_EQ(timings[1].token, "");
    EXPECT_EQ(timings[1].tokenId, 5000);
}

TEST_F(MultilingualChunkDecodingTests, TokenizerPieceNamesLanguagesAndDropsEmptyText) {
    const fs::path file = state_.root() / "pieces.json";
    std::ofstream(file) << R"({"0": "\u2581", "1": "<de>", "2": "\u2581ku", "3": "<xx>"})";
    const NemotronMultilingualTokenizer tokenizer(file, {1, 3});
    EXPECT_EQ(Manager::tokenizerPiece(1, tokenizer), "<de>");
    EXPECT_EQ(Manager::tokenizerPiece(0, tokenizer), std::nullopt);
    EXPECT_EQ(Manager::tokenizerPiece(2, tokenizer), "ku");
    EXPECT_EQ(Manager::tokenizerPiece(9, tokenizer), std::nullopt);
}

// ---------------------------------------------------------------- Token loop

TEST_F(MultilingualChunkDecodingTests, TheTokenLoopTakesTheFastestPathForTheBias) {
    const fs::path folder = bandFolder("band");
    BandCodedSpeech speech;
    speech.say("hello", 0.30);
    const std::vector<float> samples = speech.render(kChunk1120);

    {
        // Without a bias the arg-max model wins over the fused logits.
        const WatchedModel argmax = watched(bundle(folder, "decoder_joint_argmax"));
        const WatchedModel fused = watched(bundle(folder, "decoder_joint"));
        auto decoding = session({.decoderJoint = fused.model, .decoderJointArgmax = argmax.model});
        const int warmup = *argmax.calls;
        decoding->processChunk(samples);
        EXPECT_GT(*argmax.calls, warmup);
        EXPECT_EQ(*fused.calls, 0);
        EXPECT_EQ(decodedBy(*decoding).ids, wordIds({"hello"}));
    }
    {
        // With a bias: B3+B1 where the chunk has "encoder_proj", else B2 without the bias.
        const WatchedModel argmax = watched(bundle(folder, "decoder_joint_argmax"));
        const WatchedModel projected = watched(bundle(folder, "decoder_joint_noencproj"));
        auto withoutProjection = std::make_shared<std::atomic<bool>>(false);
        const WatchedModel encoder = watched(
            bundle(folder, "encoder"),
            [withoutProjection](const platform::MLFeatureProvider&, ModelOutputs& outputs) {
                if (*withoutProjection) outputs.erase("encoder_proj");
            },
            false);
        auto decoding = session(
            {.encoder = encoder.model, .decoderJointArgmax = argmax.model, .decoderJointNoEncProj = projected.model});
        decoding->setCustomVocabulary({CustomVocabularyTerm("streaming")});
        ASSERT_TRUE(decoding->sessionState().hasVocabularyBias);
        const int argmaxBefore = *argmax.calls;
        decoding->processChunk(samples);
        EXPECT_EQ(*argmax.calls, argmaxBefore);
        EXPECT_EQ(*projected.calls, 15);  // 14 frames, one emission
        *withoutProjection = true;
        decoding->processChunk(samples);
        EXPECT_EQ(*projected.calls, 15);
        EXPECT_EQ(*argmax.calls, argmaxBefore + 14);  // "hello" cannot follow itself
        EXPECT_EQ(decodedBy(*decoding).ids, wordIds({"hello"}));
    }
}

TEST_F(MultilingualChunkDecodingTests, AnEncoderWithoutFramesCallsNoDecoderEvenWithoutAPath) {
    const fs::path folder = bandFolder("band");
    const WatchedModel encoder = watched(
        bundle(folder, "encoder"),
        [](const platform::MLFeatureProvider&, ModelOutputs& outputs) {
            outputs["encoded"] = MLFeatureValue::fromMultiArray(
                std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 128, 0}, MLMultiArrayDataType::float32));
            outputs.erase("encoder_proj");
        },
        false);
    auto decoding = session({.encoder = encoder.model});
    int callbacks = 0;
    decoding->setPartialCallback([&](const std::string&) { ++callbacks; });
    const auto before = decoding->sessionState();
    BandCodedSpeech speech;
    speech.say("hello", 0.30);
    decoding->processChunk(speech.render(kChunk1120));
    const auto after = decoding->sessionState();
    EXPECT_EQ(callbacks, 0);
    EXPECT_EQ(after.processedChunks, before.processedChunks + 1);
    EXPECT_EQ(after.absoluteFrameBase, 0);
    EXPECT_EQ(after.hState, before.hState);
    EXPECT_EQ(after.lastToken, before.lastToken);
    EXPECT_TRUE(after.accumulatedTokenIds.empty());
}

TEST_F(MultilingualChunkDecodingTests, AFrameEmitsAtMostTenTokensAndKeepsTheStateAfterTheTenth) {
    const fs::path folder = bandFolder("band");
    // Never blank: token 7 always wins, whatever was fed.
    auto cellInputs = std::make_shared<std::vector<float>>();
    const WatchedModel fused = watched(
        bundle(folder, "decoder_joint"),
        [cellInputs](const platform::MLFeatureProvider& input, ModelOutputs& outputs) {
            cellInputs->push_back(float(input.featureValue("c_in")->multiArrayValue()->value(std::int64_t{0})));
            outputs["logits"] = MLFeatureValue::fromMultiArray(
                floatsOfShape({1, 1, 1, 129}, [](std::int64_t k) { return k == 7 ? 50.0f : 0.0f; }));
        });
    auto decoding = session({.decoderJoint = fused.model});
    cellInputs->clear();
    decoding->processChunk(std::vector<float>(kChunk1120, 0.0f));
    const Decoded decoded = decodedBy(*decoding);
    ASSERT_EQ(decoded.ids.size(), 140u);
    EXPECT_EQ(decoded.timings[9].startTime, 0.0);
    EXPECT_NEAR(decoded.timings[10].startTime, 0.08, 1e-12);
    // The eleventh step starts from the cell state after ten emissions.
    ASSERT_GE(cellInputs->size(), 11u);
    EXPECT_EQ((*cellInputs)[9], 9.0f);
    EXPECT_EQ((*cellInputs)[10], 10.0f);
    EXPECT_EQ(decoding->sessionState().lastToken, 7);
}

TEST_F(MultilingualChunkDecodingTests, ABlankFirstStepLeavesTheDecoderStateAlone) {
    auto decoding = session();
    const auto before = decoding->sessionState();
    decoding->processChunk(std::vector<float>(kChunk1120, 0.0f));
    const auto after = decoding->sessionState();
    EXPECT_EQ(after.hState, before.hState);
    EXPECT_EQ(after.cState, before.cState);
    EXPECT_EQ(after.lastToken, testmodels::kBandBlankId);
    EXPECT_EQ(after.absoluteFrameBase, 14);
}

// ---------------------------------------------------------------- Errors

TEST_F(MultilingualChunkDecodingTests, EachDecodingStepNamesItsFailure) {
    const fs::path folder = bandFolder("band");
    const auto dropping = [&](const std::string& stem, const std::string& output) {
        return watched(
                   bundle(folder, stem),
                   [output](const platform::MLFeatureProvider&, ModelOutputs& outputs) { outputs.erase(output); },
                   false)
            .model;
    };
    struct Case {
        Manager::Models models;
        std::string message;
    };
    const std::vector<Case> cases{
        {{.decoderJointNoEncProj = dropping("decoder_joint_noencproj", "c_out")},
         "B3+B1 fused decoder_joint_noencproj failed"},
        {{.decoderJointArgmax = dropping("decoder_joint_argmax", "token_id")},
         "Triple-fused decoder_joint_argmax failed"},
        {{.decoderJoint = dropping("decoder_joint", "logits")}, "Fused decoder_joint failed"},
        {{.decoder = dropping("decoder", "h_out"), .joint = bundle(folder, "joint")}, "Decoder failed"},
        {{.decoder = bundle(folder, "decoder"), .joint = dropping("joint", "logits")}, "Joint failed"},
        {{.encoder = bundle(folder, "encoder")},
         "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint"},
        {{.encoder = dropping("encoder", "encoded"), .decoderJoint = bundle(folder, "decoder_joint")},
         "Encoder failed to produce output"},
    };
    for (const Case& c : cases) {
        auto decoding = session(c.models);
        try {
            decoding->processChunk(std::vector<float>(kChunk1120, 0.0f));
            ADD_FAILURE() << c.message;
        } catch (const ASRError& error) {
            EXPECT_EQ(error.description(), "ASR processing failed: " + c.message);
        }
    }
}

TEST_F(MultilingualChunkDecodingTests, MalformedModelOutputsFailTheChunkInsteadOfReadingPastThem) {
    const fs::path folder = bandFolder("band");
    struct Case {
        std::vector<std::int64_t> encodedShape;
        std::vector<std::int64_t> projectedShape;
        std::string message;
    };
    const std::vector<Case> cases{
        {{128, 14}, {1, 14, 640}, "Encoder output has unexpected shape"},
        {{1, 4096, 14}, {1, 14, 640}, "Encoder output has unexpected shape"},
        {{1, 128, 14}, {1, 13, 640}, "Encoder projection has unexpected shape"},
    };
    for (const Case& c : cases) {
        const WatchedModel encoder = watched(
            bundle(folder, "encoder"),
            [c](const platform::MLFeatureProvider&, ModelOutputs& outputs) {
                outputs["encoded"] = MLFeatureValue::fromMultiArray(
                    std::make_shared<MLMultiArray>(c.encodedShape, MLMultiArrayDataType::float32));
                outputs["encoder_proj"] = MLFeatureValue::fromMultiArray(
                    std::make_shared<MLMultiArray>(c.projectedShape, MLMultiArrayDataType::float32));
            },
            false);
        auto decoding = session({.encoder = encoder.model,
                                 .decoderJointNoEncProj = bundle(folder, "decoder_joint_noencproj")});
        try {
            decoding->processChunk(std::vector<float>(kChunk1120, 0.0f));
            ADD_FAILURE() << c.message;
        } catch (const ASRError& error) {
            EXPECT_EQ(error.description(), "ASR processing failed: " + c.message);
        }
        EXPECT_EQ(decoding->sessionState().processedChunks, 0);
    }
}

TEST_F(MultilingualChunkDecodingTests, ASessionWithoutModelsChangesNothing) {
    Manager unloaded;
    try {
        unloaded.processChunk(std::vector<float>(kChunk1120, 0.0f));
        ADD_FAILURE();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.description(), "AsrManager not initialized. Call initialize() first.");
    }
    EXPECT_EQ(unloaded.counters(), Manager::Counters{});

    auto decoding = session();
    decoding->cleanup();
    EXPECT_THROW(decoding->processChunk(std::vector<float>(kChunk1120, 0.0f)), ASRError);
    EXPECT_EQ(decoding->counters().chunkCount, 0);
}

// ---------------------------------------------------------------- Callback

TEST_F(MultilingualChunkDecodingTests, TheCallbackGetsTheWholeTextOncePerChunkAlsoForALanguageTag) {
    auto decoding = session();
    std::vector<std::string> texts;
    decoding->setPartialCallback([&](const std::string& text) { texts.push_back(text); });
    std::vector<float> samples(3 * kChunk1120, 0.0f);
    addBandTone(samples, int(testmodels::kBandGermanTagId), 0.30, 0.32);
    BandCodedSpeech speech;
    speech.say("hello", 1.40).say("world", 1.90);
    const std::vector<float> words = speech.render(3 * kChunk1120);
    for (std::size_t k = 0; k < samples.size(); ++k) samples[k] += words[k];
    feedChunks(*decoding, samples, true);
    EXPECT_EQ(texts, (std::vector<std::string>{"", "hello world"}));
    EXPECT_EQ(decoding->detectedLanguage(), "de");
    const Decoded decoded = decodedBy(*decoding);
    EXPECT_EQ(decoded.ids, (std::vector<std::int64_t>{testmodels::kBandGermanTagId, bandToken("hello"),
                                                      bandToken("world")}));
    EXPECT_EQ(decoded.timings.size(), 2u);
}

// ---------------------------------------------------------------- Prefetch

TEST_F(MultilingualChunkDecodingTests, PrefetchingTheNextChunkChangesNothingButTheWork) {
    const std::vector<float> samples = tenSecondStream();
    auto reference = session();
    feedChunks(*reference, samples, false);
    const Decoded expected = decodedBy(*reference);
    ASSERT_EQ(expected.ids, wordIds({"hello", "world", "this", "is", "a", "test", "of", "streaming", "speech", "end"}));

    auto prefetching = session();
    prefetching->processChunk(chunkAt(samples, 0), chunkAt(samples, 1));
    const auto afterFirst = prefetching->sessionState();
    ASSERT_NE(afterFirst.prefetchedEncoded, nullptr);
    const auto& backings = afterFirst.predictionOptions[0];
    ASSERT_TRUE(backings && backings->outputBackings.contains("encoded"));
    EXPECT_NE(afterFirst.prefetchedEncoded, backings->outputBackings.at("encoded"));
    EXPECT_NE(afterFirst.prefetchedEncoderProj, backings->outputBackings.at("encoder_proj"));
    for (std::size_t k = 1; k < 9; ++k) {
        std::optional<std::span<const float>> next;
        if (k + 1 < 9) next = chunkAt(samples, k + 1);
        prefetching->processChunk(chunkAt(samples, k), next);
    }
    EXPECT_EQ(decodedBy(*prefetching), expected);
    EXPECT_EQ(prefetching->sessionState().prefetchedEncoded, nullptr);

    state_.setEnv("SONARITH_DISABLE_TRIPLE_STAGE", "0");
    auto switchedOff = session();
    switchedOff->processChunk(chunkAt(samples, 0), chunkAt(samples, 1));
    EXPECT_EQ(switchedOff->sessionState().prefetchedEncoded, nullptr);
    switchedOff->reset();
    feedChunks(*switchedOff, samples, true);
    EXPECT_EQ(decodedBy(*switchedOff), expected);
    state_.setEnv("SONARITH_DISABLE_TRIPLE_STAGE", std::nullopt);

    const fs::path statefulFolder = bandFolder("stateful", {.statefulEncoder = true});
    Manager stateful;
    stateful.loadModels(statefulFolder);
    ASSERT_NE(stateful.sessionState().encoderState, nullptr);
    stateful.processChunk(chunkAt(samples, 0), chunkAt(samples, 1));
    EXPECT_EQ(stateful.sessionState().prefetchedEncoded, nullptr);
    stateful.reset();
    feedChunks(stateful, samples, true);
    EXPECT_EQ(decodedBy(stateful), expected);
}

// ---------------------------------------------------------------- Mended faults

TEST_F(MultilingualChunkDecodingTests, AFailedPrefetchIsDroppedAndTheNextChunkEncodesItself) {
    const std::vector<float> samples = tenSecondStream();
    auto reference = session();
    feedChunks(*reference, samples, false);

    const fs::path folder = bandFolder("band");
    auto once = std::make_shared<std::atomic<int>>(0);
    const WatchedModel flaky = watched(bundle(folder, "encoder"), [once](const platform::MLFeatureProvider&, ModelOutputs&) {
        if (++*once == 3) throw std::runtime_error("the encoder is busy");
    });
    auto decoding = session({.encoder = flaky.model, .decoderJointArgmax = bundle(folder, "decoder_joint_argmax")});
    platform::ScopedLogCapture log;
    decoding->processChunk(chunkAt(samples, 0), chunkAt(samples, 1));  // call 1 own, call 2 prefetch
    decoding->processChunk(chunkAt(samples, 1), chunkAt(samples, 2));  // call 3: prefetch of chunk 3 fails
    EXPECT_EQ(decoding->sessionState().prefetchedEncoded, nullptr);
    for (std::size_t k = 2; k < 9; ++k) {
        std::optional<std::span<const float>> next;
        if (k + 1 < 9) next = chunkAt(samples, k + 1);
        decoding->processChunk(chunkAt(samples, k), next);
    }
    EXPECT_EQ(decodedBy(*decoding), decodedBy(*reference));
    bool warned = false;
    for (const auto& record : log.records()) {
        warned = warned || record.message == "Prefetch of the next chunk failed: the encoder is busy";
    }
    EXPECT_TRUE(warned);
}

TEST_F(MultilingualChunkDecodingTests, AChunkThatFailsLeavesNoTraceAndItsRetryGivesEachWordOnce) {
    const std::vector<float> samples = tenSecondStream();
    auto reference = session();
    feedChunks(*reference, samples, false);

    const fs::path folder = bandFolder("band");
    auto armed = std::make_shared<std::atomic<bool>>(false);
    // Fails the step after "this" was emitted (chunk 3, frame 2).
    const WatchedModel fused = watched(
        bundle(folder, "decoder_joint"), [armed](const platform::MLFeatureProvider& input, ModelOutputs&) {
            const auto token = input.featureValue("token")->multiArrayValue()->value(std::int64_t{0});
            if (*armed && token == bandToken("this")) throw std::runtime_error("the decoder is busy");
        });
    auto decoding = session({.decoderJoint = fused.model});
    std::vector<std::string> texts;
    decoding->setPartialCallback([&](const std::string& text) { texts.push_back(text); });
    decoding->processChunk(chunkAt(samples, 0), chunkAt(samples, 1));
    decoding->processChunk(chunkAt(samples, 1), chunkAt(samples, 2));
    const auto before = decoding->sessionState();
    ASSERT_NE(before.prefetchedEncoded, nullptr);

    *armed = true;
    EXPECT_THROW(decoding->processChunk(chunkAt(samples, 2), chunkAt(samples, 3)), std::runtime_error);
    const auto failed = decoding->sessionState();
    EXPECT_EQ(failed.accumulatedTokenIds, before.accumulatedTokenIds);
    EXPECT_EQ(failed.accumulatedTokenTimings, before.accumulatedTokenTimings);
    EXPECT_EQ(failed.prefetchedEncoded, before.prefetchedEncoded);
    EXPECT_EQ(failed.cacheChannel, before.cacheChannel);
    EXPECT_EQ(failed.melCache, before.melCache);
    EXPECT_EQ(failed.hState, before.hState);
    EXPECT_EQ(failed.absoluteFrameBase, before.absoluteFrameBase);
    EXPECT_EQ(failed.processedChunks, before.processedChunks);

    *armed = false;
    for (std::size_t k = 2; k < 9; ++k) {
        std::optional<std::span<const float>> next;
        if (k + 1 < 9) next = chunkAt(samples, k + 1);
        decoding->processChunk(chunkAt(samples, k), next);
    }
    EXPECT_EQ(decodedBy(*decoding), decodedBy(*reference));
    EXPECT_EQ(texts.back(), "hello world this is a test of streaming speech end");
}

// ---------------------------------------------------------------- Gate and switches (child processes)

// Runs `scenario` in a child process with the environment set; the child
// exits 0 when the scenario returns no complaint and prints it otherwise.
class MultilingualSwitchTests : public MultilingualChunkDecodingTests {
protected:
    void SetUp() override {
        MultilingualChunkDecodingTests::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    [[noreturn]] static void finishChild(const std::string& complaints) {
        if (!complaints.empty()) std::fputs(complaints.c_str(), stderr);
        std::exit(complaints.empty() ? 0 : 1);
    }
};

TEST_F(MultilingualSwitchTests, TheGateSkipsQuietChunksAfterTheHangover) {
    const fs::path folder = bandFolder("band");
    const auto scenario = [&](const char* hangover) {
        ::setenv("SONARITH_VAD_RMS_THRESHOLD", "0.01", 1);
        ::setenv("SONARITH_VAD_HANGOVER_CHUNKS", hangover, 1);
        std::ostringstream complaints;
        Manager session;
        session.loadModels(folder);
        std::vector<float> samples(5 * kChunk1120, 0.0f);
        BandCodedSpeech speech;
        speech.say("hello", 0.30).say("world", 4 * 1.12 + 3 * 0.08);
        const auto words = speech.render(5 * kChunk1120);
        for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = words[k];
        // A loud chunk before a quiet one prefetches nothing.
        session.processChunk(chunkAt(samples, 0), chunkAt(samples, 1));
        if (session.sessionState().prefetchedEncoded) complaints << "a quiet chunk was prefetched\n";
        for (std::size_t k = 1; k < 5; ++k) session.processChunk(chunkAt(samples, k));
        const auto state = session.sessionState();
        const std::int64_t skips = std::string(hangover) == "1" ? 3 : 2;
        if (session.counters().vadSkipCount != skips) complaints << "skips " << session.counters().vadSkipCount << "\n";
        if (state.processedChunks != 5 - skips) complaints << "processed " << state.processedChunks << "\n";
        if (state.absoluteFrameBase != 70) complaints << "frame base " << state.absoluteFrameBase << "\n";
        if (state.accumulatedTokenTimings.size() != 2 ||
            std::abs(state.accumulatedTokenTimings[1].startTime - 4.72) > 1e-9) {
            complaints << "timings wrong\n";
        }
        finishChild(complaints.str());
    };
    EXPECT_EXIT(scenario("2"), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(scenario("1"), ::testing::ExitedWithCode(0), "");
}

TEST_F(MultilingualSwitchTests, TheGateSwitchesReadTheirWholeValueOnce) {
    const auto threshold = [](const char* value, float expected) {
        ::setenv("SONARITH_VAD_RMS_THRESHOLD", value, 1);
        const float first = Manager::vadRmsThreshold();
        ::setenv("SONARITH_VAD_RMS_THRESHOLD", "0.5", 1);
        std::exit(first == expected && Manager::vadRmsThreshold() == expected ? 0 : 1);
    };
    EXPECT_EXIT(threshold("0.01", 0.01f), ::testing::ExitedWithCode(0), "");
    for (const char* off : {"1", "0", "-0.5", " 0.01", "0.01 ", "abc", "nan"}) {
        EXPECT_EXIT(threshold(off, 0.0f), ::testing::ExitedWithCode(0), "") << off;
    }
    const auto hangover = [](const char* value, std::int64_t expected) {
        if (value == nullptr) {
            ::unsetenv("SONARITH_VAD_HANGOVER_CHUNKS");
        } else {
            ::setenv("SONARITH_VAD_HANGOVER_CHUNKS", value, 1);
        }
        std::exit(Manager::vadHangoverChunks() == expected ? 0 : 1);
    };
    EXPECT_EXIT(hangover(nullptr, 2), ::testing::ExitedWithCode(0), "");
    for (const char* fallback : {"0", "-2", "x", "3 "}) {
        EXPECT_EXIT(hangover(fallback, 2), ::testing::ExitedWithCode(0), "") << fallback;
    }
    EXPECT_EXIT(hangover("+3", 3), ::testing::ExitedWithCode(0), "");

    EXPECT_TRUE(Manager::smartSpeculativeSwitchedOff("FALSE"));
    EXPECT_TRUE(Manager::smartSpeculativeSwitchedOff("No"));
    EXPECT_TRUE(Manager::smartSpeculativeSwitchedOff("0"));
    for (const char* on : {"off", "", "1", "true"}) EXPECT_FALSE(Manager::smartSpeculativeSwitchedOff(on)) << on;
    EXPECT_FALSE(Manager::smartSpeculativeSwitchedOff(std::nullopt));
}

}  // namespace
}  // namespace sonarith
