// The end-of-utterance transducer decoder against scripted networks.

#include <gtest/gtest.h>

#include <deque>

#include "speech/asr/RnntDecoder.hpp"
#include "tests/speech/asr/TdtTestModels.hpp"

namespace sonarith {
namespace {

using platform::MLFeatureValue;
using platform::MLModelDescription;
using platform::MLMultiArray;
using testing::arrayFeature;
using testing::F32;
using testing::I32;

constexpr int kHidden = 4;

struct Script {
    std::deque<int> tokens;                  // joint answers, in call order; blank when empty
    std::vector<int> fed;                    // tokens the prediction network was given
    std::vector<std::pair<int, int>> asked;  // (frame, decoder value) of every joint call
};

std::shared_ptr<MLMultiArray> plusOne(const MLMultiArray& state) {
    auto next = std::make_shared<MLMultiArray>(state.shape(), F32);
    for (std::int64_t k = 0; k < state.count(); ++k) next->setValue(k, state.value(k) + 1);
    return next;
}

int nextToken(Script& script) {
    if (script.tokens.empty()) return RnntDecoder::blankId;
    const int token = script.tokens.front();
    script.tokens.pop_front();
    return token;
}

// A prediction network whose "decoder" output has `steps` time steps, step s
// holding 100 × s + the fed token; the LSTM state counts the runs.
std::shared_ptr<platform::MLModel> predictionNetwork(const std::shared_ptr<Script>& script, int steps = 1) {
    MLModelDescription description;
    description.inputDescriptionsByName["targets"] = arrayFeature("targets", {1, 1}, I32);
    description.inputDescriptionsByName["h_in"] = arrayFeature("h_in", {1, 1, 640}, F32);
    description.inputDescriptionsByName["c_in"] = arrayFeature("c_in", {1, 1, 640}, F32);
    return platform::MLModel::makeFunctionModel(
        description, [script, steps](const platform::MLFeatureProvider& in, platform::MLState*) {
            const int token = static_cast<int>(in.featureValue("targets")->multiArrayValue()->value(0));
            script->fed.push_back(token);
            auto decoder = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 640, steps}, F32);
            for (std::int64_t s = 0; s < steps; ++s)
                decoder->setValue(std::vector<std::int64_t>{0, 0, s}, 100.0 * static_cast<double>(s) + token);
            return std::map<std::string, MLFeatureValue>{
                {"decoder", MLFeatureValue::fromMultiArray(decoder)},
                {"h_out", MLFeatureValue::fromMultiArray(plusOne(*in.featureValue("h_in")->multiArrayValue()))},
                {"c_out", MLFeatureValue::fromMultiArray(plusOne(*in.featureValue("c_in")->multiArrayValue()))}};
        });
}

std::shared_ptr<platform::MLModel> jointNetwork(const std::shared_ptr<Script>& script, bool withToken = true) {
    MLModelDescription description;
    description.inputDescriptionsByName["encoder_step"] = arrayFeature("encoder_step", {1, kHidden, 1}, F32);
    description.inputDescriptionsByName["decoder_step"] = arrayFeature("decoder_step", {1, 640, 1}, F32);
    return platform::MLModel::makeFunctionModel(
        description, [script, withToken](const platform::MLFeatureProvider& in, platform::MLState*) {
            script->asked.emplace_back(static_cast<int>(in.featureValue("encoder_step")->multiArrayValue()->value(0)),
                                       static_cast<int>(in.featureValue("decoder_step")->multiArrayValue()->value(0)));
            auto token = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, I32);
            token->setValue(0, nextToken(*script));
            std::map<std::string, MLFeatureValue> out;
            if (withToken) out["token_id"] = MLFeatureValue::fromMultiArray(token);
            return out;
        });
}

class RnntDecoderTests : public ::testing::Test {
protected:
    RnntDecoder::DecodeResult decode(int frames, int skipFrames = 0, std::optional<int> validOutLen = std::nullopt) {
        return decoder.decodeWithEOU(*testing::makeEncoderOutput(kHidden, frames), 0, skipFrames, validOutLen);
    }

    std::shared_ptr<Script> script = std::make_shared<Script>();
    RnntDecoder decoder{predictionNetwork(script), jointNetwork(script)};
};

TEST_F(RnntDecoderTests, EndOfUtteranceAsSecondSymbolReturnsTheFirst) {
    script->tokens = {5, RnntDecoder::eouId, 9};
    const auto result = decode(4);
    EXPECT_EQ(result.tokenIds, std::vector<int>{5});
    EXPECT_EQ(result.tokenFrames, std::vector<int>{0});
    EXPECT_TRUE(result.eouDetected);
    EXPECT_EQ(decoder.lastToken(), 5);
    EXPECT_EQ(decoder.hState()->value(0), 1);  // the end-of-utterance step's state was not taken
    EXPECT_EQ(script->asked.size(), 2u);

    // The next call continues from the last emitted token; a reset returns to the blank.
    script->fed.clear();
    (void)decode(1);
    EXPECT_EQ(script->fed.front(), 5);
    decoder.resetState();
    script->fed.clear();
    (void)decode(1);
    EXPECT_EQ(script->fed.front(), RnntDecoder::blankId);
    EXPECT_EQ(decoder.hState()->value(0), 0);
}

TEST_F(RnntDecoderTests, AtMostTwoSymbolsPerFrame) {
    script->tokens = {5, 6, 7};
    const auto result = decode(2);
    EXPECT_EQ(result.tokenIds, (std::vector<int>{5, 6, 7}));
    EXPECT_EQ(result.tokenFrames, (std::vector<int>{0, 0, 1}));
    EXPECT_FALSE(result.eouDetected);
    // Frame 0 is asked twice, then frame 1 twice (7, then the blank).
    EXPECT_EQ(script->asked, (std::vector<std::pair<int, int>>{{0, RnntDecoder::blankId}, {0, 5}, {1, 6}, {1, 7}}));
}

TEST_F(RnntDecoderTests, FrameRange) {
    struct Case {
        int skip;
        std::optional<int> valid;
        std::vector<int> frames;
    };
    for (const Case& c : std::vector<Case>{{0, 10, {0, 1, 2}},
                                           {0, 0, {}},
                                           {3, std::nullopt, {}},
                                           {1, 2, {1}},
                                           {-4, std::nullopt, {0, 1, 2}},
                                           {0, -1, {}}}) {
        script->asked.clear();
        const auto result = decode(3, c.skip, c.valid);
        std::vector<int> frames;
        for (const auto& [frame, token] : script->asked) frames.push_back(frame);
        EXPECT_EQ(frames, c.frames) << c.skip;
        EXPECT_TRUE(result.tokenIds.empty());
        EXPECT_FALSE(result.eouDetected);
    }
}

TEST(RnntDecoderStandaloneTests, MultiStepDecoderOutputFeedsItsLastStep) {
    const auto script = std::make_shared<Script>();
    RnntDecoder decoder(predictionNetwork(script, 3), jointNetwork(script));
    (void)decoder.decodeWithEOU(*testing::makeEncoderOutput(kHidden, 1), 0, 0);
    ASSERT_FALSE(script->asked.empty());
    EXPECT_EQ(script->asked.front().second, 200 + RnntDecoder::blankId);
}

TEST(RnntDecoderStandaloneTests, MissingOutputsAndTheFusedModel) {
    const auto script = std::make_shared<Script>();
    RnntDecoder broken(predictionNetwork(script), jointNetwork(script, false));
    try {
        (void)broken.decodeWithEOU(*testing::makeEncoderOutput(kHidden, 1), 0, 0);
        FAIL() << "expected a failure";
    } catch (const RnntDecoderError& error) {
        EXPECT_EQ(error.description(), "RNNT decoder missing expected output: token_id");
    }

    MLModelDescription description;
    const auto fused = platform::MLModel::makeFunctionModel(description, [script](const platform::MLFeatureProvider& in,
                                                                                  platform::MLState*) {
        script->fed.push_back(static_cast<int>(in.featureValue("targets")->multiArrayValue()->value(0)));
        script->asked.emplace_back(static_cast<int>(in.featureValue("encoder_step")->multiArrayValue()->value(0)), 0);
        auto token = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1}, I32);
        token->setValue(0, nextToken(*script));
        return std::map<std::string, MLFeatureValue>{
            {"token_id", MLFeatureValue::fromMultiArray(token)},
            {"h_out", MLFeatureValue::fromMultiArray(plusOne(*in.featureValue("h_in")->multiArrayValue()))},
            {"c_out", MLFeatureValue::fromMultiArray(plusOne(*in.featureValue("c_in")->multiArrayValue()))}};
    });
    script->fed.clear();
    script->tokens = {8, RnntDecoder::blankId, 9};
    RnntDecoder decoder(nullptr, nullptr, fused);
    const auto result = decoder.decodeWithEOU(*testing::makeEncoderOutput(kHidden, 2), 0, 0);
    EXPECT_EQ(result.tokenIds, (std::vector<int>{8, 9}));
    EXPECT_EQ(result.tokenFrames, (std::vector<int>{0, 1}));
    EXPECT_EQ(script->fed, (std::vector<int>{RnntDecoder::blankId, 8, 8, 9}));
    EXPECT_EQ(decoder.hState()->value(0), 2);
}

}  // namespace
}  // namespace sonarith
