#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "speech/core/ASRError.hpp"
#include "speech/parakeet_streaming/UnifiedBatchLayout.hpp"
#include "speech/parakeet_streaming/UnifiedConfig.hpp"
#include "speech/parakeet_streaming/UnifiedFeatureProviders.hpp"
#include "speech/parakeet_streaming/UnifiedMelExtractor.hpp"
#include "speech/parakeet_streaming/UnifiedRnntDecoder.hpp"
#include "speech/parakeet_streaming/UnifiedStreamingWindower.hpp"
#include "tests/speech/parakeet_streaming/UnifiedTestSupport.hpp"

namespace sonarith {
namespace {

using Plan = UnifiedStreamingWindower::WindowPlan;
using testing::encoderFrames;
using testing::wrapped;

TEST(UnifiedConfigTests, TheFourBuildsHaveTheirWindowsAndLatencies) {
    struct Row {
        UnifiedConfig config;
        std::string suffix;
        std::int64_t windowSamples, chunkSamples, rightSamples, latencyMs, melFrames;
    };
    const std::vector<Row> rows{
        {UnifiedConfig::context(70, 13, 13), "70_13_13", 122880, 16640, 16640, 2080, 769},
        {UnifiedConfig::context(70, 7, 7), "70_7_7", 107520, 8960, 8960, 1120, 673},
        {UnifiedConfig::context(70, 7, 1), "70_7_1", 99840, 8960, 1280, 640, 625},
        {UnifiedConfig::context(70, 2, 2), "70_2_2", 94720, 2560, 2560, 320, 593},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.suffix);
        EXPECT_EQ(row.config.contextSuffix(), row.suffix);
        EXPECT_EQ(row.config.windowSamples(), row.windowSamples);
        EXPECT_EQ(row.config.chunkSamples(), row.chunkSamples);
        EXPECT_EQ(row.config.rightSamples(), row.rightSamples);
        EXPECT_EQ(row.config.latencyMs(), row.latencyMs);
        EXPECT_EQ(UnifiedMelExtractor::make(128, row.config.windowSamples()).totalFrames, row.melFrames);
    }
    EXPECT_EQ(UnifiedConfig{}, UnifiedConfig::context(70, 13, 13));
    EXPECT_EQ(UnifiedMelExtractor::make(128, 240000).totalFrames, 1501);
}

TEST(UnifiedConfigTests, PrecisionReadsOnlyItsExactRawTexts) {
    EXPECT_EQ(fromRaw<UnifiedEncoderPrecision>("int8"), UnifiedEncoderPrecision::int8);
    EXPECT_EQ(fromRaw<UnifiedEncoderPrecision>("fp16"), UnifiedEncoderPrecision::fp16);
    EXPECT_EQ(fromRaw<UnifiedEncoderPrecision>("INT8"), std::nullopt);
    EXPECT_EQ(fromRaw<UnifiedEncoderPrecision>("fp32"), std::nullopt);
    EXPECT_EQ(rawValue(UnifiedEncoderPrecision::fp16), "fp16");
    EXPECT_EQ(allCases<UnifiedEncoderPrecision>.size(), 2U);
}

TEST(UnifiedConfigDeathTests, AConfigThatCannotStreamIsAProgrammingError) {
    EXPECT_DEATH(UnifiedConfig::context(70, 0, 13).validateForStreaming(), "cannot drive a recognizer");
    EXPECT_DEATH(UnifiedConfig::context(70, 13, -1).validateForStreaming(), "cannot drive a recognizer");
    UnifiedConfig noFrames;
    noFrames.frameSamples = 0;
    EXPECT_DEATH(noFrames.validateForStreaming(), "cannot drive a recognizer");
}

TEST(UnifiedWindowerTests, WindowsGrowToFullWidthThenSlideByOneChunk) {
    UnifiedStreamingWindower windower;
    std::vector<Plan> plans;
    while (auto plan = windower.nextWindow(200000, false)) plans.push_back(*plan);
    const std::vector<std::int64_t> growingEnds{33280, 49920, 66560, 83200, 99840, 116480};
    ASSERT_GE(plans.size(), 9U);
    for (std::size_t k = 0; k < growingEnds.size(); ++k) {
        EXPECT_EQ(plans[k], (Plan{0, growingEnds[k], 0, 13})) << k;
    }
    EXPECT_EQ(plans[6], (Plan{10240, 133120, 8, 13}));
    for (std::size_t k = 7; k < plans.size(); ++k) {
        EXPECT_EQ(plans[k].endSample, plans[k - 1].endSample + 16640);
        EXPECT_EQ(plans[k].startSample, plans[k - 1].startSample + 16640);
    }
    EXPECT_LE(plans.back().endSample, 200000);
}

TEST(UnifiedWindowerTests, TheFinalWindowEndsAtTheLastSampleWithoutLookAhead) {
    // Received audio ends exactly where the last window ended: one more window.
    UnifiedStreamingWindower windower;
    ASSERT_TRUE(windower.nextWindow(33280, false));
    EXPECT_EQ(windower.nextWindow(33280, true), (Plan{0, 33280, 0, 0}));
    EXPECT_EQ(windower.nextWindow(33280, true), std::nullopt);
    EXPECT_EQ(windower.nextWindow(500000, true), std::nullopt);
    EXPECT_EQ(windower.nextWindow(500000, false), std::nullopt);

    // A final end off the frame grid; the start stays on it.
    UnifiedStreamingWindower late;
    while (late.nextWindow(140000, false)) {
    }
    const auto last = late.nextWindow(140001, true);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->endSample, 140001);
    EXPECT_EQ(last->startSample % 1280, 0);
    EXPECT_EQ(last->startSample, (140001 - 122880 + 1279) / 1280 * 1280);
    EXPECT_EQ(last->rightContextFrames, 0);

    UnifiedStreamingWindower empty;
    EXPECT_EQ(empty.nextWindow(0, true), std::nullopt);
    EXPECT_FALSE(empty.finalFlushEmitted);
}

TEST(UnifiedMelExtractorTests, ShortWindowsGiveZerosAndBandsAreNormalisedOverTheValidFrames) {
    const UnifiedMelExtractor extractor = UnifiedMelExtractor::make(128, 122880);
    testmodels::BurstScript bursts;
    bursts.burstAt(3);
    std::vector<float> window = bursts.render(122880);
    for (const std::int64_t validCount : {0, 159}) {
        std::vector<float> shortWindow(window.begin(), window.begin() + validCount);
        shortWindow.resize(122880, 0.0f);
        const auto features = extractor.features(shortWindow, validCount);
        EXPECT_EQ(features.length->value(0), 0);
        for (std::int64_t k = 0; k < features.mel->count(); k += 97) ASSERT_EQ(features.mel->value(k), 0) << k;
    }

    // 6400 valid samples: 40 frames; the burst band is loud at frame 3 only.
    std::vector<float> partial(window.begin(), window.begin() + 6400);
    partial.resize(122880, 0.0f);
    const auto features = extractor.features(partial, 6400);
    EXPECT_EQ(features.length->value(0), 40);
    EXPECT_EQ((features.mel->shape()), (std::vector<std::int64_t>{1, 128, 769}));
    double loudest = 0;
    int unitBands = 0;
    for (std::int64_t m = 0; m < 128; ++m) {
        double sum = 0;
        double squares = 0;
        for (std::int64_t f = 0; f < 40; ++f) {
            const double x = features.mel->value(std::vector<std::int64_t>{0, m, f});
            sum += x;
            squares += x * x;
            loudest = std::max(loudest, x);
        }
        // Bands that hardly change are scaled by the 0.00001 floor of σ and
        // keep float noise; the others have mean 0 and deviation 1.
        EXPECT_LE(squares / 39, 1 + 1e-3) << m;
        if (std::abs(squares / 39 - 1) < 1e-3) {
            ++unitBands;
            EXPECT_NEAR(sum / 40, 0, 1e-4) << m;
        }
        for (std::int64_t f = 40; f < 769; f += 50) EXPECT_EQ(features.mel->value(std::vector<std::int64_t>{0, m, f}), 0);
    }
    EXPECT_GT(loudest, 2.0);
    EXPECT_GT(unitBands, 10);
}

TEST(UnifiedMelExtractorTests, OneValidFrameDividesByOneAndBecomesZero) {
    std::vector<float> buffer{3.0f, -2.0f, 7.0f, 9.0f, 5.0f, 1.0f};  // 2 frames × 3 bands
    UnifiedMelExtractor::normalizePerFeature(buffer, 3, 2, 1);
    EXPECT_EQ(buffer, (std::vector<float>(6, 0.0f)));

    std::vector<float> two{1.0f, 4.0f, 3.0f, 4.0f};  // 2 frames × 2 bands
    UnifiedMelExtractor::normalizePerFeature(two, 2, 2, 2);
    // Band 0: mean 2, variance 2 over 1, σ = √2 + 0.00001; band 1 constant.
    const float sigma = std::sqrt(2.0f) + 0.00001f;
    EXPECT_FLOAT_EQ(two[0], -1.0f / sigma);
    EXPECT_FLOAT_EQ(two[2], 1.0f / sigma);
    EXPECT_EQ(two[1], 0.0f);
    EXPECT_EQ(two[3], 0.0f);
}

TEST(UnifiedFeatureProviderTests, ProvidersAnswerTheirDeclaredNamesOnly) {
    const auto value = [](double number) { return platform::MLFeatureValue::fromDouble(number); };
    const UnifiedEncoderFeatureProvider encoder(value(1), value(2));
    EXPECT_EQ(encoder.featureValue("mel")->doubleValue(), 1);
    EXPECT_EQ(encoder.featureValue("mel_length")->doubleValue(), 2);
    EXPECT_EQ(encoder.featureValue("len"), std::nullopt);
    const UnifiedDecoderFeatureProvider decoder(value(1), value(2), value(3), value(4));
    EXPECT_EQ(decoder.featureValue("h_in")->doubleValue(), 1);
    EXPECT_EQ(decoder.featureValue("c_in")->doubleValue(), 2);
    EXPECT_EQ(decoder.featureValue("targets")->doubleValue(), 3);
    EXPECT_EQ(decoder.featureValue("target_length")->doubleValue(), 4);
    EXPECT_EQ(decoder.featureValue("hxin"), std::nullopt);
    const UnifiedJointDecisionFeatureProvider joint(value(1), value(2));
    EXPECT_EQ(joint.featureValue("encoder_step")->doubleValue(), 1);
    EXPECT_EQ(joint.featureValue("decoder_step")->doubleValue(), 2);
    EXPECT_EQ(joint.featureValue("encoder"), std::nullopt);
    EXPECT_EQ(decoder.featureNames(), (std::set<std::string>{"targets", "target_length", "h_in", "c_in"}));
}

class UnifiedDecoderTests : public ::testing::Test {
protected:
    void SetUp() override { models_ = testing::burstScriptModels(testing::burstScriptFolder(state_, "set", {.streamingContexts = {UnifiedConfig{}}})); }

    tolvane::testing::TempState state_;
    UnifiedModelSet models_;
};

TEST_F(UnifiedDecoderTests, LoudFramesGiveTheScriptsWordsWithGlobalFrames) {
    UnifiedRnntDecoder decoder(models_.decoder, models_.jointDecision, UnifiedConfig{});
    const auto encoded = encoderFrames(20, {2, 3, 9});
    const auto emissions = decoder.decode(*encoded, 0, 12, 100);
    // Word 1 at 2, its re-arm at 4 (3 is still loud), word 2 at 9, re-arm at 10.
    const std::vector<UnifiedRnntDecoder::Emission> expected{
        {1, 102, 0.9f}, {101, 104, 0.9f}, {2, 109, 0.9f}, {102, 110, 0.9f}};
    EXPECT_EQ(emissions, expected);
    EXPECT_EQ(decoder.lastToken(), 102);
    // The next call continues the script.
    EXPECT_EQ(decoder.decode(*encoded, 0, 3, 200).front().token, 3);
    decoder.reset();
    EXPECT_EQ(decoder.lastToken(), 1024);
    EXPECT_EQ(decoder.cState()->value(0), 0);
    EXPECT_EQ(decoder.decode(*encoded, 0, 3, 0).front().token, 1);
}

TEST_F(UnifiedDecoderTests, AnEmptyRangeRunsThePredictionNetworkOnceAndKeepsTheState) {
    std::atomic<int> decoderRuns = 0;
    auto decoderModel = wrapped(models_.decoder, [&](const auto&, auto&) { ++decoderRuns; });
    UnifiedRnntDecoder decoder(decoderModel, models_.jointDecision, UnifiedConfig{});
    const auto h = decoder.hState();
    const auto c = decoder.cState();
    EXPECT_TRUE(decoder.decode(*encoderFrames(4, {1}), 2, 2, 0).empty());
    EXPECT_EQ(decoderRuns, 1);
    EXPECT_EQ(decoder.hState(), h);
    EXPECT_EQ(decoder.cState(), c);
    EXPECT_EQ(decoder.lastToken(), 1024);
}

TEST_F(UnifiedDecoderTests, TenEmissionsEndAFrameWithoutAnEleventhJointCall) {
    std::atomic<int> jointCalls = 0;
    auto joint = wrapped(models_.jointDecision, [&](const auto&, testing::ModelOutputs& outputs) {
        ++jointCalls;
        auto token = std::make_shared<platform::MLMultiArray>(std::vector<std::int64_t>{1},
                                                              platform::MLMultiArrayDataType::int32);
        token->setValue(0, 7);
        outputs["token_id"] = platform::MLFeatureValue::fromMultiArray(token);
        outputs.erase("token_prob");
    });
    UnifiedRnntDecoder decoder(models_.decoder, joint, UnifiedConfig{});
    const auto emissions = decoder.decode(*encoderFrames(4, {}), 1, 3, 10);
    ASSERT_EQ(emissions.size(), 20U);
    EXPECT_EQ(jointCalls, 20);
    EXPECT_EQ(emissions[9], (UnifiedRnntDecoder::Emission{7, 11, 0.0f}));
    EXPECT_EQ(emissions[10], (UnifiedRnntDecoder::Emission{7, 12, 0.0f}));
}

TEST_F(UnifiedDecoderTests, AFailingStepLeavesTheStateAsItWas) {
    struct Case {
        std::string name;
        bool breakDecoder;
        std::string description;
    };
    const std::vector<Case> cases{
        {"decoder", true, "ASR processing failed: Unified decoder failed"},
        {"joint", false, "ASR processing failed: Unified joint decision missing token_id"},
    };
    for (const Case& failure : cases) {
        SCOPED_TRACE(failure.name);
        std::atomic<bool> broken = false;
        auto decoderModel = wrapped(models_.decoder, [&](const auto&, testing::ModelOutputs& outputs) {
            if (broken && failure.breakDecoder) outputs.erase("c_out");
        });
        auto joint = wrapped(models_.jointDecision, [&](const auto&, testing::ModelOutputs& outputs) {
            if (broken && !failure.breakDecoder) outputs.erase("token_id");
        });
        UnifiedRnntDecoder decoder(decoderModel, joint, UnifiedConfig{});
        const auto encoded = encoderFrames(10, {1, 5});
        ASSERT_EQ(decoder.decode(*encoded, 0, 3, 0).size(), 2U);
        const auto h = decoder.hState();
        const auto c = decoder.cState();
        broken = true;
        try {
            (void)decoder.decode(*encoded, 3, 10, 0);
            ADD_FAILURE() << "expected a failure";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.description(), failure.description);
        }
        EXPECT_EQ(decoder.lastToken(), 101);
        EXPECT_EQ(decoder.hState(), h);
        EXPECT_EQ(decoder.cState(), c);
        broken = false;
        EXPECT_EQ(decoder.decode(*encoded, 3, 10, 0).front(), (UnifiedRnntDecoder::Emission{2, 5, 0.9f}));
    }
}

}  // namespace
}  // namespace sonarith

namespace sonarith {
namespace {

TEST(UnifiedBatchLayoutTests, WindowsStartEveryStrideWhileThePreviousEndsBeforeTheTotal) {
    const UnifiedBatchLayout layout{UnifiedConfig{}};
    EXPECT_EQ(layout.windowSamples(), 239360);
    EXPECT_EQ(layout.overlapSamples(), 32000);
    EXPECT_EQ(layout.strideSamples(), 207360);
    using Starts = std::vector<std::int64_t>;
    const std::vector<std::pair<std::int64_t, Starts>> cases{
        {0, {}},
        {1, {0}},
        {239360, {0}},
        {239361, {0, 207360}},
        {446720, {0, 207360}},
        {446721, {0, 207360, 414720}},
    };
    for (const auto& [total, starts] : cases) EXPECT_EQ(layout.chunkStarts(total), starts) << total;
    // Window k starts at global encoder frame 162 k.
    EXPECT_EQ(layout.chunkStarts(446721)[2] / 1280, 324);
}

}  // namespace
}  // namespace sonarith
