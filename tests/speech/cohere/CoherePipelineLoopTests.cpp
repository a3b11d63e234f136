// The pipeline's decoding loop and windowing, driven by function models that
// record every call's inputs and answer scripted logits.

#include "speech/cohere/CoherePipeline.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace sonarith {
namespace {

using platform::MLFeatureValue;
using platform::MLModel;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Language = CohereAsrConfig::Language;

constexpr std::int64_t kLoopVocab = 64;
constexpr float kLoopMasked = -10000.0f;

CohereMelSpectrogram loopMelExtractor() {
    return CohereMelSpectrogram({.sampleRate = 16000,
                                 .winLength = 400,
                                 .hopLength = 160,
                                 .nMels = 128,
                                 .fMin = 0.0f,
                                 .fMax = 8000.0f,
                                 .preemph = 0.97f,
                                 .magPower = 2.0f,
                                 .logZeroGuard = 5.960464477539063e-08f,
                                 .cmvnEpsilon = 1e-5f});
}

platform::MLFeatureDescription loopArrayInput(const std::string& name, std::vector<std::int64_t> shape,
                                              MLMultiArrayDataType type) {
    platform::MLFeatureDescription description;
    description.name = name;
    if (!shape.empty()) {
        platform::MLMultiArrayConstraint constraint;
        constraint.shape = std::move(shape);
        constraint.dataType = type;
        description.multiArrayConstraint = constraint;
    }
    return description;
}

std::vector<float> loopValues(const MLMultiArray& array) {
    std::vector<float> values;
    for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(float(array.value(i)));
    return values;
}

std::shared_ptr<MLMultiArray> loopInput(const platform::MLFeatureProvider& input, const std::string& name) {
    return input.featureValue(name)->multiArrayValue();
}

// The encoder records every "feature_length" and answers [1, frames, 4]
// whose first value is the number of the call (0, 1, ...).
struct LoopEncoder {
    std::vector<int> featureLengths;
    std::int64_t frames = 438;
    std::vector<std::int64_t> outputShape;  // overrides [1, frames, 4]
    bool answersHiddenStates = true;
};

std::shared_ptr<MLModel> makeLoopEncoder(const std::shared_ptr<LoopEncoder>& state) {
    platform::MLModelDescription description;
    description.inputDescriptionsByName["input_features"] =
        loopArrayInput("input_features", {1, 128, 3500}, MLMultiArrayDataType::float32);
    description.inputDescriptionsByName["feature_length"] = loopArrayInput("feature_length", {1}, MLMultiArrayDataType::int32);
    return MLModel::makeFunctionModel(description, [state](const platform::MLFeatureProvider& input, platform::MLState*) {
        std::map<std::string, MLFeatureValue> out;
        state->featureLengths.push_back(int(loopInput(input, "feature_length")->value(0)));
        const auto shape = state->outputShape.empty() ? std::vector<std::int64_t>{1, state->frames, 4} : state->outputShape;
        auto hidden = std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::float32);
        hidden->setValue(0, double(state->featureLengths.size() - 1));
        if (state->answersHiddenStates) out["hidden_states"] = MLFeatureValue::fromMultiArray(hidden);
        return out;
    });
}

struct LoopStep {
    int inputId = 0;
    int positionId = 0;
    int window = 0;  // the encoder call whose output was fed
    std::vector<float> attentionMask;
    std::vector<float> crossMask;
    MLMultiArrayDataType maskType = MLMultiArrayDataType::float16;
    const MLMultiArray* keyCache = nullptr;
    const MLMultiArray* keyCacheOut = nullptr;
};

// The decoder records every step and answers logits from `script`; the key
// cache of layer 0 comes back as a new array (so feeding back is visible),
// the others as they came in.
struct LoopDecoder {
    std::function<std::vector<float>(const LoopStep&)> script;
    MLMultiArrayDataType cacheType = MLMultiArrayDataType::float16;
    bool declaresCacheType = true;
    std::optional<int> missingKeyCacheOutput;
    bool answersLogits = true;
    std::vector<LoopStep> steps;
};

std::shared_ptr<MLModel> makeLoopDecoder(const std::shared_ptr<LoopDecoder>& state) {
    platform::MLModelDescription description;
    auto& inputs = description.inputDescriptionsByName;
    inputs["input_id"] = loopArrayInput("input_id", {1, 1}, MLMultiArrayDataType::int32);
    inputs["position_id"] = loopArrayInput("position_id", {1, 1}, MLMultiArrayDataType::int32);
    inputs["encoder_hidden_states"] = loopArrayInput("encoder_hidden_states", {}, MLMultiArrayDataType::float32);
    inputs["cross_attention_mask"] = loopArrayInput("cross_attention_mask", {}, state->cacheType);
    inputs["attention_mask"] = loopArrayInput("attention_mask", {}, state->cacheType);
    for (int layer = 0; layer < 8; ++layer) {
        for (const std::string kind : {"k", "v"}) {
            const std::string name = kind + "_cache_" + std::to_string(layer);
            inputs[name] = state->declaresCacheType ? loopArrayInput(name, {1, 8, 108, 128}, state->cacheType)
                                                    : loopArrayInput(name, {}, state->cacheType);
        }
    }
    return MLModel::makeFunctionModel(description, [state](const platform::MLFeatureProvider& input, platform::MLState*) {
        LoopStep step;
        step.inputId = int(loopInput(input, "input_id")->value(0));
        step.positionId = int(loopInput(input, "position_id")->value(0));
        step.window = int(loopInput(input, "encoder_hidden_states")->value(0));
        const auto mask = loopInput(input, "attention_mask");
        step.attentionMask = loopValues(*mask);
        step.maskType = mask->dataType();
        step.crossMask = loopValues(*loopInput(input, "cross_attention_mask"));
        const auto keyCache = loopInput(input, "k_cache_0");
        step.keyCache = keyCache.get();

        std::map<std::string, MLFeatureValue> out;
        for (int layer = 0; layer < 8; ++layer) {
            for (const std::string kind : {"k", "v"}) {
                const std::string name = kind + "_cache_" + std::to_string(layer);
                if (kind == "k" && state->missingKeyCacheOutput == layer) continue;
                auto cache = loopInput(input, name);
                if (name == "k_cache_0") {
                    cache = std::make_shared<MLMultiArray>(keyCache->shape(), keyCache->dataType());
                    step.keyCacheOut = cache.get();
                }
                out[name + "_out"] = MLFeatureValue::fromMultiArray(cache);
            }
        }
        const std::vector<float> values = state->script(step);
        auto logits = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, std::int64_t(values.size())},
                                                     MLMultiArrayDataType::float32);
        std::copy(values.begin(), values.end(), static_cast<float*>(logits->dataPointer()));
        if (state->answersLogits) out["logits"] = MLFeatureValue::fromMultiArray(logits);
        state->steps.push_back(std::move(step));
        return out;
    });
}

// Logits with a clear best (10) and, when given, a clear second (5).
std::vector<float> loopLogits(int best, int second = -1) {
    std::vector<float> logits(kLoopVocab, 0.0f);
    if (second >= 0) logits[std::size_t(second)] = 5.0f;
    logits[std::size_t(best)] = 10.0f;
    return logits;
}

class CoherePipelineLoop : public ::testing::Test {
protected:
    CoherePipelineLoop() : pipeline_(loopMelExtractor()) {
        encoder_ = std::make_shared<LoopEncoder>();
        decoder_ = std::make_shared<LoopDecoder>();
        decoder_->script = [](const LoopStep& step) { return loopLogits(step.positionId < 11 ? 20 + step.positionId : 3); };
    }

    CoherePipeline::LoadedModels models(CoherePipeline::DecoderVariant variant = CoherePipeline::DecoderVariant::v2) {
        CoherePipeline::Vocabulary vocabulary;
        for (int id = 20; id < 40; ++id) vocabulary[id] = "\xE2\x96\x81w" + std::to_string(id);
        return {makeLoopEncoder(encoder_), makeLoopDecoder(decoder_), vocabulary, variant};
    }

    static std::vector<float> silence(std::size_t count) { return std::vector<float>(count, 0.0f); }

    CoherePipeline pipeline_;
    std::shared_ptr<LoopEncoder> encoder_;
    std::shared_ptr<LoopDecoder> decoder_;
};

TEST_F(CoherePipelineLoop, FeedsThePromptPositionsMasksAndReturnedCaches) {
    for (const auto variant : {CoherePipeline::DecoderVariant::v2, CoherePipeline::DecoderVariant::v1}) {
        SCOPED_TRACE(std::string(caseName(variant)));
        decoder_->steps.clear();
        const auto result = pipeline_.transcribe(silence(16000), models(variant), {.language = Language::korean});
        EXPECT_EQ(result.tokenIds, (std::vector<int>{29, 30}));
        EXPECT_EQ(result.text, "w29 w30");

        const auto& steps = decoder_->steps;
        ASSERT_EQ(steps.size(), 12u);  // steps 9 and 10 choose, step 11 ends
        const auto prompt = promptSequence(Language::korean);
        for (std::size_t s = 0; s < steps.size(); ++s) {
            SCOPED_TRACE("step " + std::to_string(s));
            EXPECT_EQ(steps[s].positionId, int(s));
            EXPECT_EQ(steps[s].inputId, s < 10 ? prompt[s] : int(19 + s));
            std::vector<float> expectedMask(s + 1, 0.0f);
            if (variant == CoherePipeline::DecoderVariant::v2) expectedMask.resize(108, kLoopMasked);
            EXPECT_EQ(steps[s].attentionMask, expectedMask);
            EXPECT_EQ(steps[s].maskType, MLMultiArrayDataType::float16);
            if (s > 0) {
                EXPECT_EQ(steps[s].keyCache, steps[s - 1].keyCacheOut);
            }
        }
    }
}

TEST_F(CoherePipelineLoop, CrossMaskOpensTheFramesTheAudioCovers) {
    struct Case {
        std::size_t samples;
        int featureLength;
        std::size_t openFrames;
    };
    for (const Case c : {Case{160, 1, 1}, Case{160000, 1000, 126}, Case{560000, 3500, 438}, Case{560001, 3500, 438}}) {
        SCOPED_TRACE(c.samples);
        encoder_->featureLengths.clear();
        decoder_->steps.clear();
        (void)pipeline_.transcribe(silence(c.samples), models());
        EXPECT_EQ(encoder_->featureLengths, std::vector<int>{c.featureLength});
        std::vector<float> expected(438, kLoopMasked);
        std::fill_n(expected.begin(), c.openFrames, 0.0f);
        ASSERT_FALSE(decoder_->steps.empty());
        for (const auto& step : decoder_->steps) EXPECT_EQ(step.crossMask, expected);
    }
    EXPECT_EQ(CoherePipeline::encoderValidFrames(1000, 438, 3500, 438), 126);
    EXPECT_EQ(CoherePipeline::encoderValidFrames(0, 438, 3500, 438), 1);
    EXPECT_EQ(CoherePipeline::encoderValidFrames(3500, 100, 3500, 438), 100);
}

TEST_F(CoherePipelineLoop, MasksAndCachesTakeTheDeclaredElementType) {
    decoder_->cacheType = MLMultiArrayDataType::float32;
    (void)pipeline_.transcribe(silence(1600), models(CoherePipeline::DecoderVariant::v1));
    ASSERT_FALSE(decoder_->steps.empty());
    EXPECT_EQ(decoder_->steps[0].maskType, MLMultiArrayDataType::float32);

    // Nothing declared: 16-bit float.
    decoder_->cacheType = MLMultiArrayDataType::float32;
    decoder_->declaresCacheType = false;
    decoder_->steps.clear();
    encoder_->frames = 5;
    (void)pipeline_.transcribe(silence(1600), models());
    ASSERT_FALSE(decoder_->steps.empty());
    EXPECT_EQ(decoder_->steps[0].maskType, MLMultiArrayDataType::float16);
    // Encoder frames are counted from the output: 10 mel frames open ceil(10 × 438 / 3500) = 2 of 5.
    EXPECT_EQ(decoder_->steps[0].crossMask, (std::vector<float>{0, 0, kLoopMasked, kLoopMasked, kLoopMasked}));
}

TEST_F(CoherePipelineLoop, BudgetCountsThePromptAndKeepsTheLastChoice) {
    decoder_->script = [](const LoopStep&) { return loopLogits(30); };
    const CoherePipeline::DecodingOptions plain{.repetitionPenalty = 1.0f, .noRepeatNgram = 0};
    struct Case {
        int maxNewTokens;
        std::size_t tokens;
        std::size_t steps;
    };
    for (const Case c : {Case{0, 1, 10}, Case{5, 6, 15}, Case{98, 99, 108}, Case{108, 99, 108}, Case{-10, 0, 0},
                         Case{-20, 0, 0}}) {
        SCOPED_TRACE(c.maxNewTokens);
        decoder_->steps.clear();
        auto options = plain;
        options.maxNewTokens = c.maxNewTokens;
        const auto result = pipeline_.transcribe(silence(1600), models(), options);
        EXPECT_EQ(result.tokenIds, std::vector<int>(c.tokens, 30));
        EXPECT_EQ(decoder_->steps.size(), c.steps);
    }

    // An end token chosen at the last prompt step: nothing at all.
    decoder_->script = [](const LoopStep& step) { return loopLogits(step.positionId == 9 ? 3 : 30); };
    const auto ended = pipeline_.transcribe(silence(1600), models());
    EXPECT_TRUE(ended.tokenIds.empty());
    EXPECT_EQ(ended.text, "");
}

TEST_F(CoherePipelineLoop, LogitRulesSeeTheHistoryBeforeTheFedToken) {
    // Best a b c a b c c, second best always d, then the end token.
    constexpr int a = 20, b = 21, c = 22, d = 23;
    const std::vector<int> wanted{a, b, c, a, b, c, c};
    decoder_->script = [&](const LoopStep& step) {
        const int index = step.positionId - 9;
        if (index < 0) return loopLogits(30, d);
        return index < int(wanted.size()) ? loopLogits(wanted[std::size_t(index)], d) : loopLogits(3);
    };
    const auto banned = pipeline_.transcribe(silence(1600), models(), {.repetitionPenalty = 1.0f, .noRepeatNgram = 3});
    EXPECT_EQ(banned.tokenIds, (std::vector<int>{a, b, c, a, b, c, d}));
    const auto free = pipeline_.transcribe(silence(1600), models(), {.repetitionPenalty = 1.0f, .noRepeatNgram = 0});
    EXPECT_EQ(free.tokenIds, wanted);
}

TEST_F(CoherePipelineLoop, RefusesShortAudioAndMissingOutputs) {
    const auto failure = [&](std::size_t samples) -> std::string {
        try {
            (void)pipeline_.transcribe(silence(samples), models());
        } catch (const CohereAsrError& error) {
            return error.description();
        }
        return "no error";
    };
    EXPECT_EQ(failure(159), "Invalid input: Audio too short to extract mel features");
    EXPECT_EQ(failure(0), "Invalid input: Audio too short to extract mel features");
    EXPECT_TRUE(encoder_->featureLengths.empty());

    encoder_->answersHiddenStates = false;
    EXPECT_EQ(failure(1600), "Encoding failed: Encoder output missing 'hidden_states'");
    encoder_->answersHiddenStates = true;
    encoder_->outputShape = {438};
    EXPECT_EQ(failure(1600), "Encoding failed: Encoder output 'hidden_states' has shape [438]; it needs a frame axis");
    encoder_->outputShape.clear();

    decoder_->answersLogits = false;
    EXPECT_EQ(failure(1600), "Decoding failed: Decoder output missing 'logits'");
    decoder_->answersLogits = true;
    decoder_->missingKeyCacheOutput = 5;
    EXPECT_EQ(failure(1600), "Decoding failed: Missing updated cache for layer 5");
}

TEST_F(CoherePipelineLoop, LongAudioWindowsEveryThirtySeconds) {
    struct Case {
        std::size_t samples;
        std::vector<int> featureLengths;
    };
    for (const Case& c : {Case{560000, {3500}}, Case{560001, {3500, 500}}, Case{1500000, {3500, 3500, 3375}}}) {
        SCOPED_TRACE(c.samples);
        encoder_->featureLengths.clear();
        (void)pipeline_.transcribeLong(silence(c.samples), models());
        EXPECT_EQ(encoder_->featureLengths, c.featureLengths);
    }

    const auto audio = silence(560000);
    const auto single = pipeline_.transcribe(audio, models());
    const auto whole = pipeline_.transcribeLong(audio, models());
    EXPECT_EQ(whole.tokenIds, single.tokenIds);
    EXPECT_EQ(whole.text, single.text);
}

TEST_F(CoherePipelineLoop, LongAudioKeepsTokensRepeatedAcrossTheOverlapOnce) {
    // Window 0 says 20 ... 25, window 1 repeats 22 ... 25 and goes on to 27;
    // window 2 shares nothing with it.
    const std::vector<std::vector<int>> windows{{20, 21, 22, 23, 24, 25}, {22, 23, 24, 25, 26, 27}, {31, 32}};
    decoder_->script = [&](const LoopStep& step) {
        const auto& tokens = windows.at(std::size_t(step.window));
        const int index = step.positionId - 9;
        return index >= 0 && index < int(tokens.size()) ? loopLogits(tokens[std::size_t(index)]) : loopLogits(3);
    };
    const auto result = pipeline_.transcribeLong(silence(1500000), models());
    EXPECT_EQ(result.tokenIds, (std::vector<int>{20, 21, 22, 23, 24, 25, 26, 27, 31, 32}));
    EXPECT_EQ(result.text, "w20 w21 w22 w23 w24 w25 w26 w27 w31 w32");
    EXPECT_GE(result.totalSeconds, result.encoderSeconds + result.decoderSeconds);

    // A failing window fails the whole call.
    encoder_->featureLengths.clear();
    decoder_->missingKeyCacheOutput = 0;
    EXPECT_THROW((void)pipeline_.transcribeLong(silence(1500000), models()), CohereAsrError);
}

}  // namespace
}  // namespace sonarith
