// The joint step, the decoder projection and the decoder state.

#include <gtest/gtest.h>

#include "speech/asr/EncoderFrameView.hpp"
#include "speech/asr/TdtConfig.hpp"
#include "speech/asr/TdtDecoderState.hpp"
#include "speech/asr/TdtModelInference.hpp"
#include "speech/core/ASRError.hpp"
#include "tests/speech/asr/TdtTestModels.hpp"

namespace sonarith {
namespace {

using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testing::F32;
using testing::I32;
using testing::JointAnswer;
using testing::ScriptedJoint;

std::string failure(const std::function<void()>& body) {
    try {
        body();
    } catch (const ASRError& error) {
        return error.description();
    }
    return "no failure";
}

std::vector<double> inferenceValuesOf(const MLMultiArray& array) {
    std::vector<double> values;
    for (std::int64_t k = 0; k < array.count(); ++k) values.push_back(array.value(k));
    return values;
}

TEST(DecoderProjectionTests, BothLayoutsFillTheDecoderStepAlike) {
    std::vector<double> expected(640);
    for (int i = 0; i < 640; ++i) expected[static_cast<std::size_t>(i)] = i * 0.5 - 7;
    const auto fill = [&](std::vector<std::int64_t> shape) {
        auto array = std::make_shared<MLMultiArray>(std::move(shape), F32);
        for (std::int64_t k = 0; k < 640; ++k) array->setValue(k, expected[static_cast<std::size_t>(k)]);
        return array;
    };
    const auto fromTimeMajor = TdtModelInference::normalizeDecoderProjection(*fill({1, 1, 640}));
    const auto step = fromTimeMajor;  // aligned [1, 640, 1], strided along axis 1
    EXPECT_EQ(step->shape(), (std::vector<std::int64_t>{1, 640, 1}));
    EXPECT_EQ(inferenceValuesOf(*step), expected);
    const auto reused = TdtModelInference::normalizeDecoderProjection(*fill({1, 640, 1}), step);
    EXPECT_EQ(reused, step);
    EXPECT_EQ(inferenceValuesOf(*reused), expected);
}

TEST(DecoderProjectionTests, RejectsOtherShapesAndTypes) {
    const auto make = [](std::vector<std::int64_t> shape, MLMultiArrayDataType type = F32) {
        return std::make_shared<MLMultiArray>(std::move(shape), type);
    };
    const auto normalize = [](const std::shared_ptr<MLMultiArray>& projection,
                              std::shared_ptr<MLMultiArray> into = nullptr) {
        return failure([&] { (void)TdtModelInference::normalizeDecoderProjection(*projection, std::move(into)); });
    };
    const std::string prefix = "ASR processing failed: ";
    EXPECT_EQ(normalize(make({1, 640, 2})), prefix + "Decoder projection time axis must be 1: [1, 640, 2]");
    EXPECT_EQ(normalize(make({1, 640})), prefix + "Invalid decoder projection rank: [1, 640]");
    EXPECT_EQ(normalize(make({2, 640, 1})), prefix + "Unsupported decoder batch dimension: 2");
    EXPECT_EQ(normalize(make({1, 640, 1}, MLMultiArrayDataType::float16)),
              prefix + "Unsupported decoder projection type: float16");
    EXPECT_EQ(normalize(make({1, 320, 2})), prefix + "Decoder projection hidden size mismatch: [1, 320, 2]");
    EXPECT_EQ(normalize(make({1, 640, 1}), make({1, 640, 2})),
              prefix + "Prepared decoder step shape mismatch: 1x640x2");
}

class JointStepTests : public ::testing::Test {
protected:
    static constexpr int kHidden = 4;

    TdtJointDecision run(const ScriptedJoint& joint, bool needsTopK) {
        const auto model = joint.model(kHidden);
        auto buffers = TdtJointStepBuffers::make(kHidden, *model);
        return inference.runJointPrepared(view, 2, *model, buffers, needsTopK);
    }

    EncoderFrameView view{testing::makeEncoderOutput(kHidden, 3), 3, kHidden};
    TdtModelInference inference;
};

TEST_F(JointStepTests, ReadsTheScalarDecisionThroughTheBackings) {
    ScriptedJoint joint;
    joint.then({17, 0.25f, 3, std::vector<int>{17, 4}, std::vector<float>{1.5f, 0.5f}});
    const auto model = joint.model(kHidden);
    auto buffers = TdtJointStepBuffers::make(kHidden, *model);
    EXPECT_EQ(buffers.encoderDestStride, 16);  // the aligned encoder step pads its rows
    EXPECT_EQ(buffers.jointOutputBackings.size(), 3u);
    const TdtJointDecision decision = inference.runJointPrepared(view, 2, *model, buffers, false);
    EXPECT_EQ(decision, (TdtJointDecision{17, 0.25f, 3, std::nullopt, std::nullopt}));
    EXPECT_EQ(joint.frames(), std::vector<int>{2});
    EXPECT_EQ(buffers.tokenIdBacking->value(0), 17);
    EXPECT_EQ(buffers.durationBacking->value(0), 3);
    EXPECT_EQ(inference.predictionOptions.outputBackings, buffers.jointOutputBackings);

    joint.then({17, 0.25f, 3, std::vector<int>{17, 4}, std::vector<float>{1.5f, 0.5f}});
    EXPECT_EQ(run(joint, true),
              (TdtJointDecision{17, 0.25f, 3, std::vector<int>{17, 4}, std::vector<float>{1.5f, 0.5f}}));
}

TEST_F(JointStepTests, TopKOutputsAreReadOnlyWhenAskedAndMustComeAsAPair) {
    ScriptedJoint joint;
    joint.then({5, 0.5f, 1, std::vector<int>{5}, std::nullopt});
    EXPECT_EQ(run(joint, false).topKIds, std::nullopt);

    joint.then({5, 0.5f, 1, std::vector<int>{5}, std::nullopt});
    EXPECT_EQ(
        failure([&] { (void)run(joint, true); }),
        "ASR processing failed: Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
    joint.then({5, 0.5f, 1, std::vector<int>{5, 6}, std::vector<float>{1}});
    EXPECT_EQ(failure([&] { (void)run(joint, true); }),
              "ASR processing failed: Joint decision top-K length mismatch: 2 vs 1");
    joint.then({5, 0.5f, 1});
    EXPECT_EQ(run(joint, true).topKIds, std::nullopt);  // both absent: no candidates
}

TEST_F(JointStepTests, UnexpectedOutputShapesAndMissingOutputs) {
    ScriptedJoint joint;
    joint.durationShape = {1, 1, 2};
    joint.then({5, 0.5f, 1});
    EXPECT_EQ(failure([&] { (void)run(joint, false); }),
              "ASR processing failed: Joint decision returned unexpected tensor shapes");

    platform::MLModelDescription description;
    description.inputDescriptionsByName["encoder_step"] = testing::arrayFeature("encoder_step", {1, kHidden, 1}, F32);
    const auto partial =
        platform::MLModel::makeFunctionModel(description, [](const platform::MLFeatureProvider&, platform::MLState*) {
            auto id = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, I32);
            return std::map<std::string, MLFeatureValue>{{"token_id", MLFeatureValue::fromMultiArray(id)},
                                                         {"token_prob", MLFeatureValue::fromDouble(0.5)}};
        });
    auto buffers = TdtJointStepBuffers::make(kHidden, *partial);
    EXPECT_TRUE(buffers.jointOutputBackings.empty());
    EXPECT_EQ(failure([&] { (void)inference.runJointPrepared(view, 0, *partial, buffers, false); }),
              "ASR processing failed: Joint decision output missing token_prob");
}

TEST(OutputArrayTests, ElementsAreReadThroughTheStrides) {
    // [2, 2] int32 stored with padded rows: 1 2 _ _ / 3 4 _ _
    std::vector<std::int32_t> ints{1, 2, 99, 99, 3, 4, 99, 99};
    std::vector<float> floats{0.5f, 1.5f, 9, 9, 2.5f, 3.5f, 9, 9};
    const auto padded = [](void* memory, MLMultiArrayDataType type) {
        return MLFeatureValue::fromMultiArray(std::make_shared<MLMultiArray>(memory, std::vector<std::int64_t>{2, 2},
                                                                             type, std::vector<std::int64_t>{4, 1}));
    };
    const platform::MLDictionaryFeatureProvider output({{"ids", padded(ints.data(), I32)},
                                                        {"logits", padded(floats.data(), F32)},
                                                        {"text", MLFeatureValue::fromString("x")}});
    EXPECT_EQ(TdtModelInference::extractInt32Array(output, "ids"), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(TdtModelInference::extractFloat32Array(output, "logits"), (std::vector<float>{0.5f, 1.5f, 2.5f, 3.5f}));
    EXPECT_EQ(TdtModelInference::extractInt32Array(output, "missing"), std::nullopt);
    EXPECT_EQ(TdtModelInference::extractInt32Array(output, "text"), std::nullopt);
    EXPECT_EQ(failure([&] { (void)TdtModelInference::extractInt32Array(output, "logits"); }),
              "ASR processing failed: Expected Int32 for logits, got 65568");
    EXPECT_EQ(failure([&] { (void)TdtModelInference::extractFloat32Array(output, "ids"); }),
              "ASR processing failed: Expected Float32 for ids, got 131104");
}

TEST(DurationMappingTests, ClassesMapToFrameAdvances) {
    const auto& bins = TdtConfig::defaultConfig().durationBins;
    EXPECT_EQ(TdtDurationMapping::mapDurationBin(0, bins), 0);
    EXPECT_EQ(TdtDurationMapping::mapDurationBin(4, bins), 4);
    EXPECT_EQ(failure([&] { (void)TdtDurationMapping::mapDurationBin(5, bins); }),
              "ASR processing failed: Duration bin index out of range: 5");
    EXPECT_EQ(failure([&] { (void)TdtDurationMapping::mapDurationBin(-1, bins); }),
              "ASR processing failed: Duration bin index out of range: -1");
}

TEST(TdtDecoderStateTests, FreshStateUpdateAndIndependentCopy) {
    TdtDecoderState state(2);
    EXPECT_EQ(state.hiddenState->shape(), (std::vector<std::int64_t>{2, 1, 640}));
    EXPECT_EQ(inferenceValuesOf(*state.cellState), std::vector<double>(1280, 0));
    EXPECT_FALSE(state.lastToken || state.predictorOutput || state.timeJump);
    EXPECT_EQ(TdtDecoderState::make(1).hiddenState->shape(), (std::vector<std::int64_t>{1, 1, 640}));

    const auto hOut = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2, 1, 640}, F32);
    const auto oldCell = state.cellState;
    state.update(platform::MLDictionaryFeatureProvider(
        {{"h_out", MLFeatureValue::fromMultiArray(hOut)}, {"c_out", MLFeatureValue::fromInt64(1)}}));
    EXPECT_EQ(state.hiddenState, hOut);
    EXPECT_EQ(state.cellState, oldCell);

    state.hiddenState->setValue(5, 2.5);
    state.lastToken = 9;
    state.timeJump = -3;
    state.predictorOutput = hOut;
    const TdtDecoderState copy = TdtDecoderState::from(state);
    EXPECT_NE(copy.hiddenState, state.hiddenState);
    EXPECT_EQ(copy.hiddenState->value(5), 2.5);
    EXPECT_EQ(copy.lastToken, 9);
    EXPECT_EQ(copy.timeJump, -3);
    EXPECT_FALSE(copy.predictorOutput);
    state.hiddenState->setValue(5, 4);
    state.cellState->setValue(0, 1);
    EXPECT_EQ(copy.hiddenState->value(5), 2.5);
    EXPECT_EQ(copy.cellState->value(0), 0);
}

TEST(TdtDecoderStateDeathTest, MakeStopsWhenTheStateCannotBeAllocated) {
    EXPECT_DEATH((void)TdtDecoderState::make(1 << 30), "Failed to allocate decoder state: ");
}

}  // namespace
}  // namespace sonarith
