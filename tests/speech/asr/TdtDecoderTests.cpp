// The greedy token-and-duration decoder against scripted prediction and joint
// networks: start frames, blank runs, emission thresholds, token limits, the
// final flush, the cached prediction output carried between windows, and the
// language filters.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stop_token>

#include "speech/asr/TdtDecoderV3.hpp"
#include "speech/core/ASRError.hpp"
#include "tests/speech/asr/TdtTestModels.hpp"

namespace sonarith {
namespace {

using testing::CountingDecoder;
using testing::JointAnswer;
using testing::ScriptedJoint;

constexpr int kHidden = 4;
constexpr int kBlank = 8192;
const std::string kMarker = "\xE2\x96\x81";

std::vector<double> valuesOf(const platform::MLMultiArray& array) {
    std::vector<double> values;
    for (std::int64_t k = 0; k < array.count(); ++k) values.push_back(array.value(k));
    return values;
}

bool allEqual(const platform::MLMultiArray& array, double value) {
    for (const double v : valuesOf(array)) {
        if (v != value) return false;
    }
    return true;
}

class TdtDecoderTests : public ::testing::Test {
protected:
    TdtHypothesis decode(int frames, const std::function<void(TdtDecodeRequest&)>& adjust = {},
                         std::stop_token stop = {}) {
        TdtDecodeRequest request{.encoderOutput = testing::makeEncoderOutput(kHidden, frames),
                                 .encoderSequenceLength = frames,
                                 .actualAudioFrames = frames,
                                 .decoderModel = decoder.model(),
                                 .jointModel = joint.model(kHidden)};
        if (adjust) adjust(request);
        TdtDecoderV3 v3(config);
        return v3.decodeWithTimings(request, state, stop);
    }

    ASRConfig config{ASRConfig::Parameters{.encoderHiddenSize = kHidden}};
    CountingDecoder decoder;
    ScriptedJoint joint;
    TdtDecoderState state{2};
};

TEST_F(TdtDecoderTests, NothingToDecodeLeavesTheStateUntouched) {
    for (const auto& adjust : std::vector<std::function<void(TdtDecodeRequest&)>>{
             [](TdtDecodeRequest& r) { r.encoderSequenceLength = 1; },
             [](TdtDecodeRequest& r) { r.initialTimeIndexOverride = 5; },
             [](TdtDecodeRequest& r) { r.actualAudioFrames = 0; }}) {
        const TdtHypothesis hypothesis = decode(5, adjust);
        EXPECT_TRUE(hypothesis.ySequence.empty());
        EXPECT_TRUE(hypothesis.suppressedTokens.empty());
        EXPECT_FALSE(hypothesis.lastToken);
        ASSERT_TRUE(hypothesis.decState);
        EXPECT_EQ(hypothesis.decState->hiddenState, state.hiddenState);
    }
    EXPECT_EQ(joint.calls(), 0u);
    EXPECT_TRUE(decoder.fed->empty());
    EXPECT_FALSE(state.lastToken);
    EXPECT_FALSE(state.predictorOutput);
    EXPECT_FALSE(state.timeJump);
    EXPECT_TRUE(allEqual(*state.hiddenState, 0));
}

TEST_F(TdtDecoderTests, StartFrameComesFromTheTimeJumpAndTheContext) {
    struct Case {
        std::optional<int> timeJump;
        int adjustment;
        std::optional<int> override;
        int firstFrame;
    };
    for (const Case& c : std::vector<Case>{{0, 0, std::nullopt, 25},
                                           {3, -5, std::nullopt, 0},
                                           {5, 2, std::nullopt, 7},
                                           {std::nullopt, 4, std::nullopt, 4},
                                           {0, 0, 3, 3}}) {
        joint = ScriptedJoint();
        state = TdtDecoderState(2);
        state.timeJump = c.timeJump;
        (void)decode(30, [&](TdtDecodeRequest& r) {
            r.contextFrameAdjustment = c.adjustment;
            r.initialTimeIndexOverride = c.override;
        });
        ASSERT_FALSE(joint.frames().empty());
        EXPECT_EQ(joint.frames().front(), c.firstFrame) << c.adjustment;
    }
}

TEST_F(TdtDecoderTests, BlanksOfDurationZeroStillAdvanceOneFramePerStep) {
    joint.record->fallback = JointAnswer{kBlank, 1.0f, 0};
    const TdtHypothesis hypothesis = decode(6);
    EXPECT_EQ(joint.frames(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(hypothesis.ySequence.empty());
    EXPECT_EQ(*decoder.fed, std::vector<int>{kBlank});  // priming only: blanks never run the prediction network
    EXPECT_EQ(state.timeJump, 0);
    EXPECT_FALSE(state.lastToken);
}

TEST_F(TdtDecoderTests, TokensBeforeTheEmissionThresholdAreSuppressed) {
    joint.then({kBlank, 1.0f, 4});  // frame 0 -> 4
    joint.then({kBlank, 1.0f, 1});  // frame 4 -> 5
    joint.then({11, 0.7f, 4});      // frame 5 -> 9
    joint.then({kBlank, 1.0f, 1});  // frame 9 -> 10
    joint.then({12, 0.6f, 1});      // frame 10
    const TdtHypothesis hypothesis = decode(20, [](TdtDecodeRequest& r) {
        r.globalFrameOffset = 90;
        r.emitTokensAfterGlobalFrame = 100;
    });
    EXPECT_EQ(hypothesis.suppressedTokens, std::vector<int>{11});
    EXPECT_EQ(hypothesis.suppressedTimestamps, std::vector<int>{95});
    EXPECT_EQ(hypothesis.ySequence, std::vector<int>{12});
    EXPECT_EQ(hypothesis.timestamps, std::vector<int>{100});
    EXPECT_EQ(hypothesis.tokenConfidences, std::vector<float>{0.6f});
    EXPECT_EQ(hypothesis.score, 0.6f);
    EXPECT_EQ(hypothesis.lastToken, 12);
    EXPECT_EQ(*decoder.fed, (std::vector<int>{kBlank, 11, 12}));  // suppressed tokens still feed the network
}

TEST_F(TdtDecoderTests, TheTokenPastTheLimitIsNeitherEmittedNorSuppressed) {
    joint.record->fallback = JointAnswer{7, 0.5f, 1};
    const TdtHypothesis hypothesis = decode(188);
    EXPECT_EQ(hypothesis.ySequence.size(), 150u);
    EXPECT_EQ(hypothesis.timestamps.back(), 149);
    EXPECT_TRUE(hypothesis.suppressedTokens.empty());
    EXPECT_EQ(decoder.fed->size(), 151u);
    EXPECT_EQ(state.timeJump, 151 - 188);
    EXPECT_EQ(state.lastToken, 7);
}

TEST_F(TdtDecoderTests, ZeroDurationTokensAtOneFrame) {
    joint.then({1, 0.9f, 0});  // emitted at frame 0, time stays
    joint.then({2, 0.9f, 0});  // second at frame 0: duration 1
    joint.then({3, 0.9f, 0});  // frame 1
    const TdtHypothesis hypothesis = decode(5);
    EXPECT_EQ(hypothesis.ySequence, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(hypothesis.timestamps, (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(hypothesis.tokenDurations, (std::vector<int>{0, 1, 0}));
}

TEST_F(TdtDecoderTests, ATokenWhoseDurationLeavesTheWindowIsDropped) {
    joint.then({5, 0.9f, 4});
    const TdtHypothesis hypothesis = decode(3);
    EXPECT_TRUE(hypothesis.ySequence.empty());
    EXPECT_FALSE(hypothesis.lastToken);
    EXPECT_FALSE(state.lastToken);
    EXPECT_EQ(state.timeJump, 4 - 3);
}

TEST_F(TdtDecoderTests, FinalFlushEmitsWhatTheEndHoldsAndStopsAfterFiveBlanks) {
    joint.then({kBlank, 1.0f, 4});  // main loop: frame 0 -> 4, the end
    joint.then({22, 0.8f, 2});      // flush: a token at the last frame
    const TdtHypothesis hypothesis = decode(4, [](TdtDecodeRequest& r) { r.isLastChunk = true; });
    // Flush frames cycle through min(f, n-1), the last frame and L-2.
    EXPECT_EQ(joint.frames(), (std::vector<int>{0, 3, 3, 2, 3, 3, 2}));
    EXPECT_EQ(hypothesis.ySequence, std::vector<int>{22});
    EXPECT_EQ(hypothesis.timestamps, std::vector<int>{3});
    EXPECT_EQ(hypothesis.tokenDurations, std::vector<int>{2});
    EXPECT_EQ(state.lastToken, 22);
    EXPECT_FALSE(state.timeJump);
    EXPECT_FALSE(state.predictorOutput);
    EXPECT_EQ(*decoder.fed, (std::vector<int>{kBlank, 22}));
}

TEST_F(TdtDecoderTests, SentenceFinalPunctuationLeavesNoCachedOutput) {
    joint.then({7883, 0.9f, 1});
    (void)decode(5);
    EXPECT_EQ(state.lastToken, 7883);
    EXPECT_FALSE(state.predictorOutput);

    state = TdtDecoderState(2);
    joint.then({42, 0.9f, 1});
    (void)decode(5, [](TdtDecodeRequest& r) { r.punctuationTokenIds = std::unordered_set<int>{42}; });
    EXPECT_FALSE(state.predictorOutput);

    state = TdtDecoderState(2);
    joint.then({7883, 0.9f, 1});
    (void)decode(5, [](TdtDecodeRequest& r) { r.punctuationTokenIds = std::unordered_set<int>{42}; });
    ASSERT_TRUE(state.predictorOutput);
    EXPECT_EQ(state.predictorOutput->value(0), 7883);
}

TEST_F(TdtDecoderTests, PredictionRunsWriteIntoTheCallersArraysOncePerToken) {
    const auto hidden = state.hiddenState;
    const auto cell = state.cellState;
    const TdtDecoderState plainCopy = state;

    joint.then({10, 0.9f, 1});  // frame 0
    joint.then({11, 0.9f, 1});  // frame 1, then blanks to the end
    (void)decode(30);
    EXPECT_EQ(state.timeJump, 0);
    EXPECT_EQ(state.lastToken, 11);
    ASSERT_TRUE(state.predictorOutput);
    EXPECT_EQ(state.predictorOutput->value(0), 11);

    joint.then({12, 0.9f, 1});
    const TdtHypothesis second = decode(30, [](TdtDecodeRequest& r) {
        r.contextFrameAdjustment = -10;
        r.isLastChunk = true;
    });
    EXPECT_EQ(second.ySequence, std::vector<int>{12});
    // Priming, then one run per decoded token; the continuation starts from
    // the cached output of token 11 instead of feeding it again.
    EXPECT_EQ(*decoder.fed, (std::vector<int>{kBlank, 10, 11, 12}));
    EXPECT_EQ(joint.record->decoderTokens[30], 11);  // the first joint step of the second call
    // The runs wrote into the arrays the caller holds, shared by plain copies.
    EXPECT_EQ(state.hiddenState, hidden);
    EXPECT_EQ(state.cellState, cell);
    EXPECT_TRUE(allEqual(*hidden, 4));
    EXPECT_TRUE(allEqual(*cell, 4));
    EXPECT_TRUE(allEqual(*plainCopy.hiddenState, 4));
}

TEST_F(TdtDecoderTests, LanguageFiltersReplaceTokensOutsideTheScript) {
    const TokenVocabulary vocabulary{
        {506, kMarker + "the"}, {600, kMarker + "le"}, {601, kMarker + "\xD0\xB4\xD0\xB5"}, {602, kMarker + "la"}};
    const std::vector<float> logits{3.0f, 2.5f, 2.0f, 1.0f};
    const float sum = std::exp(0.0f) + std::exp(-0.5f) + std::exp(-1.0f) + std::exp(-2.0f);
    struct Case {
        Language language;
        int token;
        float confidence;
    };
    for (const Case& c : std::vector<Case>{{Language::french, 600, std::exp(-1.0f) / sum},
                                           {Language::german, 506, 0.8f},
                                           {Language::russian, 601, std::exp(-0.5f) / sum}}) {
        joint = ScriptedJoint();
        state = TdtDecoderState(2);
        joint.then({506, 0.8f, 1, std::vector<int>{506, 601, 600, 602}, logits});
        const TdtHypothesis hypothesis = decode(5, [&](TdtDecodeRequest& r) {
            r.language = c.language;
            r.vocabulary = &vocabulary;
        });
        ASSERT_EQ(hypothesis.ySequence.size(), 1u) << caseName(c.language);
        EXPECT_EQ(hypothesis.ySequence[0], c.token) << caseName(c.language);
        EXPECT_FLOAT_EQ(hypothesis.tokenConfidences[0], c.confidence) << caseName(c.language);
    }
}

TEST_F(TdtDecoderTests, FailuresAndCancellationLeaveLastTokenAndTimeJump) {
    joint.then({10, 0.9f, 1});
    joint.then({11, 0.9f, 5});  // no such duration class
    try {
        (void)decode(10);
        FAIL() << "expected a failure";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.description(), "ASR processing failed: Duration bin index out of range: 5");
    }
    EXPECT_FALSE(state.lastToken);
    EXPECT_FALSE(state.timeJump);
    EXPECT_EQ(state.predictorOutput->value(0), 10);  // the finished run stays

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW((void)decode(10, {}, stop.get_token()), tolvane::CancellationError);
}

TEST_F(TdtDecoderTests, ATokenIdOutsideTheVocabularyFailsBeforeThePredictionNetwork) {
    for (const int token : {kBlank + 1, -1}) {
        decoder.fed->clear();
        state = TdtDecoderState(2);
        joint.then({token, 0.9f, 1});
        try {
            (void)decode(10);
            ADD_FAILURE() << "expected a failure for " << token;
        } catch (const ASRError& error) {
            EXPECT_EQ(error.description(), "ASR processing failed: Joint decision token id out of range: " +
                                               std::to_string(token) + " (blank id 8192)");
        }
        EXPECT_EQ(*decoder.fed, std::vector<int>{kBlank});  // only the priming run
    }
}

TEST_F(TdtDecoderTests, VersionTwoDecoderUsesBlank1024AndNoLanguage) {
    ASRConfig custom(ASRConfig::Parameters{.encoderHiddenSize = kHidden,
                                           .parallelChunkConcurrency = 3,
                                           .seamGapRepair = false,
                                           .seamGapRepairMinGapSeconds = 4});
    const TdtDecoderV2 v2(custom);
    EXPECT_EQ(v2.config.tdtConfig.blankId, 1024);
    EXPECT_EQ(v2.config.parallelChunkConcurrency, 3);
    EXPECT_TRUE(v2.config.seamGapRepair);
    EXPECT_EQ(v2.config.seamGapRepairMinGapSeconds, 1.5);
    EXPECT_EQ(TdtDecoderV2(v2.config).config, v2.config);

    const TokenVocabulary vocabulary{{506, kMarker + "the"}, {601, kMarker + "\xD0\xB4\xD0\xB5"}};
    ScriptedJoint v2Joint(1024);
    v2Joint.then({506, 0.8f, 1, std::vector<int>{506, 601}, std::vector<float>{1.0f, 2.0f}});
    const TdtHypothesis hypothesis =
        v2.decodeWithTimings(TdtDecodeRequest{.encoderOutput = testing::makeEncoderOutput(kHidden, 5, true),
                                              .encoderSequenceLength = 5,
                                              .actualAudioFrames = 5,
                                              .decoderModel = decoder.model(),
                                              .jointModel = v2Joint.model(kHidden),
                                              .language = Language::russian,
                                              .vocabulary = &vocabulary},
                             state);
    EXPECT_EQ(hypothesis.ySequence, std::vector<int>{506});
    EXPECT_EQ(v2Joint.frames(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(decoder.fed->front(), 1024);
}

}  // namespace
}  // namespace sonarith
