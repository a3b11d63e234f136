#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "speech/core/ASRError.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/speech/nemotron/NemotronTestSupport.hpp"
#include "tests/support/TempState.hpp"

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testing::bandCodedFolder;
using testing::bandCodedModels;
using testing::kSamples2240;
using testing::ModelOutputs;
using testing::pcmBuffer;
using testing::tensorValues;
using testing::wrapped;
using testmodels::BandCodedSpeech;

using ModelChange = std::function<void(const platform::MLFeatureProvider&, ModelOutputs&)>;

// The same model description, answered by `answer`.
std::shared_ptr<platform::MLModel> answeredBy(const platform::MLModel& model,
                                              std::function<ModelOutputs(const platform::MLFeatureProvider&)> answer) {
    return platform::MLModel::makeFunctionModel(
        model.modelDescription(),
        [answer](const platform::MLFeatureProvider& input, platform::MLState*) { return answer(input); });
}

// `change` for every prediction after the load-time encoder probe.
ModelChange afterTheProbe(ModelChange change) {
    auto probed = std::make_shared<bool>(false);
    return [change, probed](const platform::MLFeatureProvider& input, ModelOutputs& outputs) {
        if (!*probed) {
            *probed = true;
            return;
        }
        change(input, outputs);
    };
}

class NemotronChunkDecodingTests : public ::testing::Test {
protected:
    // The band-coded 2240 ms set, with or without the fused network.
    NemotronModelSet models(bool fused = true) {
        return bandCodedModels(
            bandCodedFolder(state_, fused ? "fused" : "separate", {.writeDecoderJoint = fused}));
    }

    static std::vector<float> chunksOf(const BandCodedSpeech& speech, int chunks) {
        return speech.render(kSamples2240 * chunks);
    }

    tolvane::testing::TempState state_;
};

TEST_F(NemotronChunkDecodingTests, AnEncoderWithoutFramesEmitsNothingButTheStreamAdvances) {
    NemotronModelSet set = models();
    set.encoder = wrapped(set.encoder, afterTheProbe([](const platform::MLFeatureProvider&, ModelOutputs& outputs) {
        outputs["encoded"] = MLFeatureValue::fromMultiArray(
            std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 128, 0}, MLMultiArrayDataType::float32));
    }));
    StreamingNemotronAsrManager manager;
    manager.loadModels(set);
    BandCodedSpeech speech;
    speech.say("hello", 0.4);
    (void)manager.process(pcmBuffer(chunksOf(speech, 1)));

    const auto state = manager.streamState();
    EXPECT_EQ(state.accumulatedTokenIds, std::vector<int>{});
    EXPECT_EQ(state.absoluteFrameBase, 0);
    EXPECT_EQ(state.processedChunks, 1);
    EXPECT_EQ(state.cacheLen->value(0), 2.0);
    EXPECT_EQ(state.cacheTime->value(0), 1.0);
    ASSERT_NE(state.melCache, nullptr);
    EXPECT_EQ(state.melCache->shape(), (std::vector<std::int64_t>{1, 128, 9}));
}

TEST_F(NemotronChunkDecodingTests, BlankFramesLeaveTheDecoderStateAlone) {
    StreamingNemotronAsrManager manager;
    manager.loadModels(models());
    int callbacks = 0;
    manager.setPartialCallback([&](const std::string&) { ++callbacks; });
    const auto before = manager.streamState();
    (void)manager.process(pcmBuffer(std::vector<float>(kSamples2240, 0.0f)));

    const auto after = manager.streamState();
    EXPECT_EQ(callbacks, 0);
    EXPECT_EQ(after.lastToken, testmodels::kBandBlankId);
    EXPECT_EQ(after.hState, before.hState);
    EXPECT_EQ(after.cState, before.cState);
    EXPECT_EQ(tensorValues(*after.cState), std::vector<float>(2 * 640, 0.0f));
    EXPECT_EQ(after.absoluteFrameBase, 28);
    EXPECT_NE(after.cacheChannel, before.cacheChannel);
}

TEST_F(NemotronChunkDecodingTests, AFrameThatNeverFavoursTheBlankEmitsTenTokens) {
    NemotronModelSet set = models(false);
    const int band = testmodels::bandToken("hello");
    set.joint = answeredBy(*set.joint, [band](const platform::MLFeatureProvider& input) {
        const bool tone = input.featureValue("encoder")->multiArrayValue()->value(band) > testmodels::kBandBlankLogit;
        auto logits = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 1, 129}, MLMultiArrayDataType::float32);
        logits->setValue(tone ? 7 : testmodels::kBandBlankId, 10);
        return ModelOutputs{{"logits", MLFeatureValue::fromMultiArray(logits)}};
    });
    StreamingNemotronAsrManager manager;
    manager.loadModels(set);
    BandCodedSpeech speech;
    speech.say("hello", 0.4, 0.08);
    (void)manager.process(pcmBuffer(chunksOf(speech, 1)));

    const auto state = manager.streamState();
    EXPECT_EQ(state.accumulatedTokenIds, std::vector<int>(10, 7));
    for (const TokenTiming& timing : state.accumulatedTokenTimings) {
        EXPECT_NEAR(timing.startTime, 0.4, 1e-9);
        EXPECT_NEAR(timing.endTime, 0.48, 1e-9);
        EXPECT_EQ(timing.confidence, 1.0f);
        EXPECT_EQ(timing.token, "<unused_7>");
    }
    EXPECT_EQ(state.lastToken, 7);
    // The tenth token advanced the state like the others.
    EXPECT_EQ(tensorValues(*state.cState), std::vector<float>(2 * 640, 10.0f));
}

TEST_F(NemotronChunkDecodingTests, TokenTimesCountEncoderFramesFromTheStreamStart) {
    StreamingNemotronAsrManager manager;
    manager.loadModels(models());
    BandCodedSpeech speech;
    speech.say("world", 2 * 2.24 + 3 * 0.08, 0.24);
    (void)manager.process(pcmBuffer(chunksOf(speech, 3)));

    const auto state = manager.streamState();
    EXPECT_EQ(state.processedChunks, 3);
    ASSERT_EQ(state.accumulatedTokenTimings.size(), 1U);
    const TokenTiming& timing = state.accumulatedTokenTimings[0];
    EXPECT_EQ(timing.token, "\xE2\x96\x81world");
    EXPECT_EQ(timing.tokenId, testmodels::bandToken("world"));
    EXPECT_NEAR(timing.startTime, 4.72, 1e-9);
    EXPECT_NEAR(timing.endTime, 4.80, 1e-9);
}

TEST_F(NemotronChunkDecodingTests, AnIdWithoutAPieceAddsNoTextButIsFedBack) {
    NemotronModelSet set = models(false);
    const int silent = testmodels::bandToken("test");
    nlohmann::json pieces = nlohmann::json::object();
    for (std::size_t id = 0; id < testmodels::bandPieces().size(); ++id) {
        if (int(id) != silent) pieces[std::to_string(id)] = testmodels::bandPieces()[id];
    }
    const fs::path vocabulary = state_.root() / "tokenizer.json";
    testing::writeText(vocabulary, pieces.dump());
    set.tokenizer = std::make_shared<const Tokenizer>(vocabulary);
    auto fed = std::make_shared<std::vector<int>>();
    set.decoder = wrapped(set.decoder, [fed](const platform::MLFeatureProvider& input, ModelOutputs&) {
        fed->push_back(int(input.featureValue("token")->multiArrayValue()->value(0)));
    });
    StreamingNemotronAsrManager manager;
    manager.loadModels(set);
    std::vector<std::string> partials;
    manager.setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    BandCodedSpeech speech;
    speech.say("test", 0.4).say("hello", 1.2);
    (void)manager.process(pcmBuffer(chunksOf(speech, 1)));

    const auto state = manager.streamState();
    EXPECT_EQ(state.accumulatedTokenIds, (std::vector<int>{silent, testmodels::bandToken("hello")}));
    ASSERT_EQ(state.accumulatedTokenTimings.size(), 2U);
    EXPECT_EQ(state.accumulatedTokenTimings[0].token, "");
    EXPECT_EQ(manager.getPartialTranscript(), "hello");
    EXPECT_EQ(partials, std::vector<std::string>{"hello"});
    EXPECT_NE(std::find(fed->begin(), fed->end(), silent), fed->end());
}

TEST_F(NemotronChunkDecodingTests, WithoutATokenizerTokensAccumulateWithoutACallback) {
    NemotronModelSet set = models();
    set.tokenizer = nullptr;
    StreamingNemotronAsrManager manager;
    manager.loadModels(set);
    int callbacks = 0;
    manager.setPartialCallback([&](const std::string&) { ++callbacks; });
    BandCodedSpeech speech;
    speech.say("hello", 0.4);
    (void)manager.process(pcmBuffer(chunksOf(speech, 1)));
    EXPECT_EQ(manager.streamState().accumulatedTokenIds, std::vector<int>{testmodels::bandToken("hello")});
    EXPECT_EQ(manager.streamState().accumulatedTokenTimings.at(0).token, "");
    EXPECT_EQ(callbacks, 0);
    EXPECT_EQ(manager.getPartialTranscript(), "");
}

TEST_F(NemotronChunkDecodingTests, TheEncoderSeesTheLastNineMelFramesOfThePreviousChunk) {
    NemotronModelSet set = models();
    auto inputs = std::make_shared<std::vector<std::vector<float>>>();
    set.encoder = wrapped(set.encoder, [inputs](const platform::MLFeatureProvider& input, ModelOutputs&) {
        inputs->push_back(tensorValues(*input.featureValue("mel")->multiArrayValue()));
    });
    StreamingNemotronAsrManager manager;
    manager.loadModels(set);
    BandCodedSpeech speech;
    speech.say("quick", 1.0, 2.0).say("brown", 3.5, 1.0);
    const std::vector<float> samples = chunksOf(speech, 2);
    (void)manager.process(pcmBuffer(samples));
    manager.reset();
    inputs->clear();
    (void)manager.process(pcmBuffer(samples));
    ASSERT_EQ(inputs->size(), 2U);

    const auto firstMel = NemotronMelExtractor::make(128).melSpectrogram(
        std::span<const float>(samples.data(), std::size_t(kSamples2240)));
    const auto at = [](const std::vector<float>& input, std::int64_t band, std::int64_t frame) {
        return input[std::size_t(band * 233 + frame)];
    };
    for (std::int64_t m = 0; m < 128; ++m) {
        for (std::int64_t j = 0; j < 9; ++j) {
            ASSERT_EQ(at((*inputs)[0], m, j), 0.0f) << m << " " << j;
            ASSERT_FLOAT_EQ(at((*inputs)[1], m, j), float(firstMel->value(m * 225 + 216 + j))) << m << " " << j;
        }
        for (std::int64_t j = 0; j < 224; ++j) {
            ASSERT_FLOAT_EQ(at((*inputs)[0], m, 9 + j), float(firstMel->value(m * 225 + j))) << m << " " << j;
        }
    }
    EXPECT_EQ(manager.finish(), "quick brown");
}

TEST_F(NemotronChunkDecodingTests, AMissingOutputFailsTheChunkAndLeavesNothingBehind) {
    struct Case {
        std::string model;
        std::string output;
        bool fused;
        std::string message;
    };
    const std::vector<Case> cases{
        {"encoder", "encoded", true, "Encoder failed to produce output"},
        {"decoderJoint", "logits", true, "Fused decoder_joint failed"},
        {"decoderJoint", "h_out", true, "Fused decoder_joint failed"},
        {"decoderJoint", "c_out", true, "Fused decoder_joint failed"},
        {"decoder", "decoder_out", false, "Decoder failed"},
        {"decoder", "c_out", false, "Decoder failed"},
        {"joint", "logits", false, "Joint failed"},
    };
    BandCodedSpeech speech;
    speech.say("hello", 0.4);
    const std::vector<float> samples = chunksOf(speech, 1);
    for (const Case& c : cases) {
        NemotronModelSet set = models(c.fused);
        ModelChange drop = [output = c.output](const platform::MLFeatureProvider&, ModelOutputs& outputs) {
            outputs.erase(output);
        };
        auto& model = c.model == "encoder" ? set.encoder
                      : c.model == "decoder" ? set.decoder
                      : c.model == "joint"   ? set.joint
                                             : set.decoderJoint;
        // The load-time probe reads "encoded": the encoder loses it afterwards.
        model = wrapped(model, c.model == "encoder" ? afterTheProbe(drop) : drop);
        StreamingNemotronAsrManager manager;
        manager.loadModels(set);
        const auto before = manager.streamState();
        try {
            (void)manager.process(pcmBuffer(samples));
            ADD_FAILURE() << c.model << " without " << c.output << " decoded";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.description(), "ASR processing failed: " + c.message) << c.model << " " << c.output;
        }
        const auto after = manager.streamState();
        EXPECT_EQ(after.processedChunks, 0);
        EXPECT_EQ(after.bufferedSamples, std::size_t(kSamples2240));
        EXPECT_EQ(after.accumulatedTokenIds, std::vector<int>{});
        EXPECT_EQ(after.cacheChannel, before.cacheChannel) << c.model << " " << c.output;
        EXPECT_EQ(after.cacheTime, before.cacheTime);
        EXPECT_EQ(after.cacheLen, before.cacheLen);
        EXPECT_EQ(after.melCache, before.melCache);
        EXPECT_EQ(after.hState, before.hState);
    }
}

TEST_F(NemotronChunkDecodingTests, AChunkThatFailsMidwayIsDecodedWhollyOnTheNextTry) {
    NemotronModelSet set = models(false);
    auto calls = std::make_shared<int>(0);
    set.joint = wrapped(set.joint, [calls](const platform::MLFeatureProvider&, ModelOutputs&) {
        // After "hello" on frame 5 (the 6th and 7th runs), before "world" on frame 20.
        if (++*calls == 15) throw std::runtime_error("the joint network stalled");
    });
    StreamingNemotronAsrManager manager;
    manager.loadModels(set);
    BandCodedSpeech speech;
    speech.say("hello", 0.4).say("world", 1.6);
    EXPECT_THROW((void)manager.process(pcmBuffer(chunksOf(speech, 1))), std::runtime_error);
    EXPECT_EQ(manager.getPartialTranscript(), "");
    EXPECT_EQ(manager.streamState().bufferedSamples, std::size_t(kSamples2240));
    EXPECT_EQ(manager.streamState().lastToken, testmodels::kBandBlankId);

    manager.processBufferedAudio();
    const auto result = manager.finishWithTokenTimings();
    EXPECT_EQ(result.text, "hello world");
    ASSERT_EQ(result.timings.size(), 2U);
    EXPECT_NEAR(result.timings[0].startTime, 0.4, 1e-9);
    EXPECT_NEAR(result.timings[1].startTime, 1.6, 1e-9);
    EXPECT_EQ(manager.streamState().processedChunks, 1);
}

TEST_F(NemotronChunkDecodingTests, FinishDecodesEveryChunkAppendedBeforeIt) {
    StreamingNemotronAsrManager manager;
    manager.loadModels(models());
    BandCodedSpeech speech;
    speech.say("hello", 0.4).say("world", 2.24 + 0.4).say("test", 2 * 2.24 + 0.4);
    manager.appendAudio(pcmBuffer(speech.render(3 * kSamples2240 + 1000)));
    const auto result = manager.finishWithTokenTimings();
    EXPECT_EQ(result.text, "hello world test");
    EXPECT_EQ(manager.streamState().processedChunks, 4);
    ASSERT_EQ(result.timings.size(), 3U);
    EXPECT_NEAR(result.timings[2].startTime, 2 * 2.24 + 0.4, 1e-9);
}

}  // namespace
}  // namespace sonarith
