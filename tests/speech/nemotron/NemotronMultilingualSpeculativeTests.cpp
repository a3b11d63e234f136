#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/log/LogSinks.hpp"
#include "platform/ml/Float16.hpp"
#include "speech/core/ASRError.hpp"
#include "tests/speech/nemotron/NemotronMultilingualTestSupport.hpp"

namespace sonarith {
namespace {

using namespace sonarith::testing;
using Manager = StreamingNemotronMultilingualAsrManager;

// An encoder answering `frames` frames at `level` in every band, except the
// bands that `hot` sets (frame → band) at 10; "encoder_proj" carries the same.
WatchedModel fabricatedEncoder(const std::shared_ptr<MLModel>& encoder, std::int64_t frames,
                               std::map<std::int64_t, std::int64_t> hot, float level = 1.0f) {
    const auto levelOf = [hot, level](std::int64_t frame, std::int64_t band) {
        const auto found = hot.find(frame);
        return found != hot.end() && found->second == band ? 10.0f : level;
    };
    return watched(
        encoder,
        [frames, levelOf](const platform::MLFeatureProvider&, ModelOutputs& outputs) {
            outputs["encoded"] = MLFeatureValue::fromMultiArray(floatsOfShape(
                {1, 128, frames}, [&](std::int64_t k) { return levelOf(k % frames, k / frames); }));
            outputs["encoder_proj"] = MLFeatureValue::fromMultiArray(floatsOfShape({1, frames, 640}, [&](std::int64_t k) {
                const std::int64_t band = k % 640;
                return band < 128 ? levelOf(k / 640, band) : 0.0f;
            }));
        },
        false);
}

class MultilingualSpeculativeTests : public MultilingualDecodingTest {
protected:
    struct Speculative {
        std::unique_ptr<Manager> session;
        WatchedModel decoder;
        WatchedModel batched;
    };
    // The speculative models over a fabricated encoder; the drain runs B2
    // (`argmax`, the folder's own unless given).
    Speculative speculative(std::int64_t frames, std::map<std::int64_t, std::int64_t> hot,
                            std::shared_ptr<MLModel> argmax = nullptr) const {
        const fs::path folder = bandFolder("band");
        Speculative result{nullptr, watched(bundle(folder, "decoder")), watched(bundle(folder, "joint_noencproj_batched"))};
        result.session = session({.encoder = fabricatedEncoder(bundle(folder, "encoder"), frames, std::move(hot)).model,
                                  .decoder = result.decoder.model,
                                  .decoderJointArgmax = argmax ? argmax : bundle(folder, "decoder_joint_argmax"),
                                  .jointNoEncProjBatched = result.batched.model});
        return result;
    }
    static Manager::Counters windowCounters(std::int64_t total, std::int64_t blank, std::int64_t hit) {
        Manager::Counters counters;
        counters.specWindowsTotal = total;
        counters.specWindowsAllBlank = blank;
        counters.specWindowsHitNonBlank = hit;
        return counters;
    }
    static Manager::Counters windowsOf(const Manager& session) {
        const Manager::Counters all = session.counters();
        return windowCounters(all.specWindowsTotal, all.specWindowsAllBlank, all.specWindowsHitNonBlank);
    }
    static void decodeOne(Manager& session) { session.processChunk(std::vector<float>(kChunk1120, 0.0f)); }
};

// ---------------------------------------------------------------- Windows

TEST_F(MultilingualSpeculativeTests, NoFramesEmitNothingButTheBatchArrayIsMade) {
    Speculative run = speculative(0, {});
    decodeOne(*run.session);
    EXPECT_EQ(windowsOf(*run.session), windowCounters(0, 0, 0));
    EXPECT_EQ(*run.decoder.calls, 0);
    const auto batch = run.session->sessionState().encProjBatchReusable;
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->shape(), (std::vector<std::int64_t>{1, 8, 640}));
}

TEST_F(MultilingualSpeculativeTests, AShortChunkIsOneWindowWithZeroRowsAfterIt) {
    Speculative run = speculative(3, {});
    decodeOne(*run.session);
    EXPECT_EQ(windowsOf(*run.session), windowCounters(1, 1, 0));
    EXPECT_EQ(*run.decoder.calls, 1);
    const std::vector<float> batch = tensorValues(*run.session->sessionState().encProjBatchReusable);
    for (std::int64_t row = 0; row < 8; ++row) {
        EXPECT_EQ(batch[std::size_t(row * 640)], row < 3 ? 1.0f : 0.0f) << row;
        EXPECT_EQ(batch[std::size_t(row * 640 + 127)], row < 3 ? 1.0f : 0.0f) << row;
        EXPECT_EQ(batch[std::size_t(row * 640 + 128)], 0.0f) << row;
    }
}

TEST_F(MultilingualSpeculativeTests, BlankFramesCostOneDecoderAndOneBatchedCallPerWindow) {
    Speculative run = speculative(20, {});
    const auto before = run.session->sessionState();
    decodeOne(*run.session);
    const auto after = run.session->sessionState();
    EXPECT_EQ(windowsOf(*run.session), windowCounters(3, 3, 0));
    EXPECT_EQ(*run.decoder.calls, 3);
    EXPECT_EQ(*run.batched.calls, 3);
    EXPECT_EQ(after.hState, before.hState);
    EXPECT_EQ(after.cState, before.cState);
    EXPECT_EQ(after.lastToken, before.lastToken);
    EXPECT_TRUE(after.accumulatedTokenIds.empty());
    EXPECT_EQ(after.absoluteFrameBase, 20);
}

TEST_F(MultilingualSpeculativeTests, AHitEmitsWithTheWindowStateDrainsItsFrameAndTheNextWindowFollowsIt) {
    const int hello = bandToken("hello");
    {
        Speculative run = speculative(24, {{21, hello}});
        decodeOne(*run.session);
        const auto state = run.session->sessionState();
        ASSERT_EQ(state.accumulatedTokenIds, (std::vector<std::int64_t>{hello}));
        EXPECT_NEAR(state.accumulatedTokenTimings[0].startTime, 21 * 0.08, 1e-12);
        // Windows at 0, 8, 16 (hit at row 5) and 22.
        EXPECT_EQ(windowsOf(*run.session), windowCounters(4, 3, 1));
        EXPECT_EQ(*run.decoder.calls, 4);
        EXPECT_EQ(*run.batched.calls, 4);
        // The cell state counts the decoder runs that were kept: only the hit window's.
        EXPECT_EQ(tensorValues(*state.cState), std::vector<float>(2 * 640, 1.0f));
        EXPECT_EQ(state.lastToken, hello);
    }
    {
        // A hit on the last frame ends the chunk after its drain.
        Speculative run = speculative(14, {{13, hello}});
        decodeOne(*run.session);
        EXPECT_EQ(windowsOf(*run.session), windowCounters(2, 1, 1));
        EXPECT_EQ(*run.decoder.calls, 2);
    }
    {
        // A per-frame model that never answers blank: ten tokens at the frame, then on.
        const fs::path folder = bandFolder("band");
        const WatchedModel neverBlank =
            watched(bundle(folder, "decoder_joint_argmax"), [](const platform::MLFeatureProvider&, ModelOutputs& outputs) {
                auto id = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
                id->setValue(std::int64_t{0}, 7);
                outputs["token_id"] = MLFeatureValue::fromMultiArray(id);
            });
        Speculative run = speculative(14, {{5, hello}}, neverBlank.model);
        decodeOne(*run.session);
        const auto state = run.session->sessionState();
        ASSERT_EQ(state.accumulatedTokenIds.size(), 10u);
        EXPECT_EQ(state.accumulatedTokenIds.front(), hello);
        EXPECT_EQ(state.accumulatedTokenIds.back(), 7);
        for (const TokenTiming& timing : state.accumulatedTokenTimings) EXPECT_NEAR(timing.startTime, 0.40, 1e-12);
        EXPECT_EQ(*neverBlank.calls, 9);
    }
}

// ---------------------------------------------------------------- Row choice

class MultilingualSpeculativeChoiceTests : public MultilingualSpeculativeTests {
protected:
    // The band variant with pieces 3, 4 and 5 renamed "▁ku", "ber" and "netes".
    fs::path kubernetesFolder() const {
        const fs::path folder = bandFolder("kubernetes");
        nlohmann::json pieces = nlohmann::json::parse(std::ifstream(folder / "tokenizer.json"));
        pieces["3"] = "\u2581ku";
        pieces["4"] = "ber";
        pieces["5"] = "netes";
        std::ofstream(folder / "tokenizer.json", std::ios::trunc) << pieces.dump();
        return folder;
    }
    // A session biased towards "Kubernetes" whose first batched answer has
    // row 0 at `blank` for the blank and 8 for "▁ku"; every frame is quiet.
    std::unique_ptr<Manager> biased(float blank) const {
        const fs::path folder = kubernetesFolder();
        auto first = std::make_shared<std::atomic<bool>>(true);
        const WatchedModel batched = watched(
            bundle(folder, "joint_noencproj_batched"), [first, blank](const platform::MLFeatureProvider&, ModelOutputs& outputs) {
                if (!first->exchange(false)) return;
                outputs["logits"] = MLFeatureValue::fromMultiArray(floatsOfShape({1, 8, 1, 129}, [blank](std::int64_t k) {
                    const std::int64_t row = k / 129;
                    const std::int64_t id = k % 129;
                    if (id == 128) return row == 0 ? blank : 20.0f;
                    return row == 0 && id == 3 ? 8.0f : -5.0f;
                }));
            });
        auto result = std::make_unique<Manager>();
        result->loadModels(folder);
        result->replaceModels({.encoder = fabricatedEncoder(bundle(folder, "encoder"), 14, {}, -20.0f).model,
                               .decoder = bundle(folder, "decoder"),
                               .joint = bundle(folder, "joint"),
                               .jointNoEncProjBatched = batched.model});
        result->setCustomVocabulary({CustomVocabularyTerm("Kubernetes")});
        return result;
    }
};

TEST_F(MultilingualSpeculativeChoiceTests, ABiasCandidateAboveTheBlankTurnsABlankRowIntoAHit) {
    auto flipped = biased(12.0f);
    decodeOne(*flipped);
    const auto ids = flipped->sessionState().accumulatedTokenIds;
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.front(), 3);
    EXPECT_EQ(flipped->counters().specWindowsHitNonBlank, 1);

    // 8 + 4.5 equals 12.5: the arg-max stays.
    auto kept = biased(12.5f);
    decodeOne(*kept);
    EXPECT_TRUE(kept->sessionState().accumulatedTokenIds.empty());
}

TEST_F(MultilingualSpeculativeChoiceTests, TheBiasLogNamesTheFlip) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto flip = [&] {
        ::setenv("SONARITH_BIAS_LOG", "1", 1);
        auto session = biased(12.0f);
        decodeOne(*session);
        std::exit(0);
    };
    EXPECT_EXIT(flip(), ::testing::ExitedWithCode(0), ::testing::HasSubstr("bias-flip: '<blank>'(12.0) -> '\u2581ku'(8.0)\n"));
}

TEST_F(MultilingualSpeculativeTests, HalfPrecisionFramesAndLogitsAreWidenedExactly) {
    const fs::path folder = bandFolder("fp16", {.fp16Projection = true, .fp16BatchedLogits = true});
    auto lastProjection = std::make_shared<std::shared_ptr<MLMultiArray>>();
    const WatchedModel encoder = watched(bundle(folder, "encoder"),
                                         [lastProjection](const platform::MLFeatureProvider&, ModelOutputs& outputs) {
                                             *lastProjection = outputs.at("encoder_proj").multiArrayValue();
                                         });
    Manager half;
    half.loadModels(folder);
    Manager::Models models = half.models();
    models.encoder = encoder.model;
    half.replaceModels(models);
    decodeOne(half);
    // Windows at 0 and 8: rows 0 to 5 hold frames 8 to 13, widened.
    const auto& projection = **lastProjection;
    ASSERT_EQ(projection.dataType(), MLMultiArrayDataType::float16);
    const std::vector<float> batch = tensorValues(*half.sessionState().encProjBatchReusable);
    const auto* halves = static_cast<const std::uint16_t*>(projection.dataPointer());
    for (std::int64_t row = 0; row < 6; ++row) {
        for (const std::int64_t j : {0, 50, 127, 128}) {
            const float widened = platform::halfToFloat(halves[(8 + row) * 640 + j]);
            EXPECT_EQ(batch[std::size_t(row * 640 + j)], widened) << row << "," << j;
        }
    }
    EXPECT_EQ(batch[6 * 640], 0.0f);

    // The words come out as from the 32-bit variant.
    const std::vector<float> samples = tenSecondStream();
    half.reset();
    feedChunks(half, samples, true);
    auto full = session();
    feedChunks(*full, samples, true);
    EXPECT_EQ(decodedBy(half), decodedBy(*full));
    EXPECT_GT(half.counters().specWindowsHitNonBlank, 0);
}

TEST_F(MultilingualSpeculativeTests, ALanguageTagIsANewTokenAndSetsTheLanguageOnce) {
    auto decoding = session();
    std::vector<std::string> texts;
    decoding->setPartialCallback([&](const std::string& text) { texts.push_back(text); });
    std::vector<float> samples(kChunk1120, 0.0f);
    addBandTone(samples, int(testmodels::kBandGermanTagId), 0.10, 0.24);
    addBandTone(samples, int(testmodels::kBandEnglishTagId), 0.60, 0.24);
    decoding->processChunk(samples);
    EXPECT_EQ(decoding->sessionState().accumulatedTokenIds,
              (std::vector<std::int64_t>{testmodels::kBandGermanTagId, testmodels::kBandEnglishTagId}));
    EXPECT_EQ(decoding->detectedLanguage(), "de");
    EXPECT_EQ(texts, (std::vector<std::string>{""}));
    EXPECT_GT(decoding->counters().specWindowsHitNonBlank, 0);
}

TEST_F(MultilingualSpeculativeTests, ANewBatchSizeRemakesTheBatchArray) {
    auto decoding = session();
    decodeOne(*decoding);
    EXPECT_EQ(decoding->sessionState().encProjBatchReusable->shape(), (std::vector<std::int64_t>{1, 8, 640}));
    const std::int64_t windows = decoding->counters().specWindowsTotal;
    decoding->loadModels(bandFolder("k4", {.batchedFrames = 4}));
    EXPECT_EQ(decoding->sessionState().jointNoEncProjBatchedK, 4);
    decodeOne(*decoding);
    EXPECT_EQ(decoding->sessionState().encProjBatchReusable->shape(), (std::vector<std::int64_t>{1, 4, 640}));
    EXPECT_EQ(decoding->counters().specWindowsTotal - windows, 4);  // 4 + 4 + 4 + 2 frames
}

TEST_F(MultilingualSpeculativeTests, OddlyShapedAnswersSendTheChunkToTheTokenLoop) {
    const std::vector<float> samples = tenSecondStream();
    state_.setEnv("SONARITH_ENABLE_SMART_SPECULATIVE", "FALSE");
    auto reference = session();
    feedChunks(*reference, samples, true);
    state_.setEnv("SONARITH_ENABLE_SMART_SPECULATIVE", std::nullopt);
    const fs::path folder = bandFolder("band");

    struct Case {
        std::string stem;
        ModelChange change;
        std::string warning;
    };
    const std::vector<Case> cases{
        {"encoder",
         [](const platform::MLFeatureProvider&, ModelOutputs& outputs) {
             const auto projected = outputs.at("encoder_proj").multiArrayValue();
             outputs["encoder_proj"] = MLFeatureValue::fromMultiArray(floatsOfShape(
                 {projected->shape()[1], 640}, [&](std::int64_t k) { return float(projected->value(k)); }));
         },
         "encoder_proj has shape [14, 640]; expected [1, frames, 640] of 16- or 32-bit floats. Decoding without it."},
        {"joint_noencproj_batched",
         [](const platform::MLFeatureProvider&, ModelOutputs& outputs) {
             const auto logits = outputs.at("logits").multiArrayValue();
             outputs["logits"] = MLFeatureValue::fromMultiArray(
                 floatsOfShape({1, 8, 129}, [&](std::int64_t k) { return float(logits->value(k)); }));
         },
         "joint_noencproj_batched logits have shape [1, 8, 129]; expected [1, K, 1, vocabulary]. Decoding frame by "
         "frame."},
    };
    for (const Case& c : cases) {
        platform::ScopedLogCapture log;
        Manager decoding;
        decoding.loadModels(folder);
        Manager::Models models = decoding.models();
        (c.stem == "encoder" ? models.encoder : models.jointNoEncProjBatched) =
            watched(bundle(folder, c.stem), c.change, false).model;
        decoding.replaceModels(models);
        feedChunks(decoding, samples, true);
        EXPECT_EQ(decodedBy(decoding), decodedBy(*reference)) << c.stem;
        EXPECT_EQ(decoding.counters().specWindowsTotal, 0) << c.stem;
        int warnings = 0;
        for (const auto& record : log.records()) warnings += record.message == c.warning ? 1 : 0;
        EXPECT_EQ(warnings, 1) << c.stem;
    }
}

TEST_F(MultilingualSpeculativeTests, SpeculativeAndPerFrameDecodingAgree) {
    const std::vector<float> samples = tenSecondStream();
    state_.setEnv("SONARITH_ENABLE_SMART_SPECULATIVE", "FALSE");
    auto perFrame = session();
    feedChunks(*perFrame, samples, true);
    EXPECT_EQ(perFrame->counters().specWindowsTotal, 0);
    state_.setEnv("SONARITH_ENABLE_SMART_SPECULATIVE", std::nullopt);
    auto speculativeRun = session();
    feedChunks(*speculativeRun, samples, true);
    EXPECT_EQ(decodedBy(*speculativeRun), decodedBy(*perFrame));
    const Manager::Counters counters = speculativeRun->counters();
    EXPECT_EQ(counters.specWindowsHitNonBlank, 10);
    EXPECT_EQ(counters.specWindowsTotal, counters.specWindowsAllBlank + counters.specWindowsHitNonBlank);
}

// ---------------------------------------------------------------- Errors

TEST_F(MultilingualSpeculativeTests, EachSpeculativeStepNamesItsFailureAndLeavesNoToken) {
    const fs::path folder = bandFolder("band");
    const auto dropping = [&](const std::string& stem, const std::string& output, int fromCall = 1) {
        auto calls = std::make_shared<int>(0);
        return watched(
                   bundle(folder, stem),
                   [output, fromCall, calls](const platform::MLFeatureProvider&, ModelOutputs& outputs) {
                       if (++*calls >= fromCall) outputs.erase(output);
                   },
                   false)
            .model;
    };
    const auto batched = [&] { return bundle(folder, "joint_noencproj_batched"); };
    const auto decoder = [&] { return bundle(folder, "decoder"); };
    struct Case {
        Manager::Models models;
        std::string message;
    };
    const std::vector<Case> cases{
        {{.decoder = dropping("decoder", "decoder_out"), .decoderJointArgmax = bundle(folder, "decoder_joint_argmax"),
          .jointNoEncProjBatched = batched()},
         "Speculative decoder failed"},
        {{.decoder = decoder(), .decoderJointArgmax = bundle(folder, "decoder_joint_argmax"),
          .jointNoEncProjBatched = dropping("joint_noencproj_batched", "logits")},
         "Speculative joint_noencproj_batched failed"},
        {{.decoder = decoder(), .decoderJointNoEncProj = dropping("decoder_joint_noencproj", "c_out"),
          .jointNoEncProjBatched = batched()},
         "Drain B3+B1 failed"},
        {{.decoder = decoder(), .decoderJointArgmax = dropping("decoder_joint_argmax", "token_id"),
          .jointNoEncProjBatched = batched()},
         "Drain B2 failed"},
        {{.decoder = decoder(), .decoderJoint = dropping("decoder_joint", "logits"), .jointNoEncProjBatched = batched()},
         "Drain B1 failed"},
        // The window's decoder step is the first call, the drain's the second.
        {{.decoder = dropping("decoder", "h_out", 2), .joint = bundle(folder, "joint"),
          .jointNoEncProjBatched = batched()},
         "Drain decoder failed"},
        {{.decoder = decoder(), .joint = dropping("joint", "logits"), .jointNoEncProjBatched = batched()},
         "Drain joint failed"},
    };
    BandCodedSpeech speech;
    speech.say("hello", 0.30);
    const std::vector<float> samples = speech.render(kChunk1120);
    for (const Case& c : cases) {
        auto decoding = session(c.models);
        try {
            decoding->processChunk(samples);
            ADD_FAILURE() << c.message;
        } catch (const ASRError& error) {
            EXPECT_EQ(error.description(), "ASR processing failed: " + c.message);
        }
        // The window's token of a failed drain goes with the chunk.
        EXPECT_TRUE(decoding->sessionState().accumulatedTokenIds.empty()) << c.message;
        EXPECT_TRUE(decoding->sessionState().accumulatedTokenTimings.empty()) << c.message;
    }
}

}  // namespace
}  // namespace sonarith
