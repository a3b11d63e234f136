// The Canary manager's windows, encoder context, greedy decoding and text,
// driven by function models with the real feature names and shapes that
// record what they are given.

#include "speech/canary/CanaryManager.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/asr/Tokenizer.hpp"
#include "speech/canary/CanaryConfig.hpp"
#include "speech/core/ASRError.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WavWriter.hpp"

namespace sonarith {
namespace {

using platform::MLFeatureValue;
using platform::MLModel;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Outputs = std::map<std::string, MLFeatureValue>;

constexpr std::int64_t kCanaryTestVocab = 64;

platform::MLFeatureDescription canaryTestInput(const std::string& name, std::vector<std::int64_t> shape,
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

std::shared_ptr<MLMultiArray> canaryTestArray(const platform::MLFeatureProvider& input, const std::string& name) {
    return input.featureValue(name)->multiArrayValue();
}

// What the models saw and how they answer.
struct CanaryScript {
    // Preprocessor
    std::vector<std::int64_t> audioLengths;
    std::vector<float> firstSamples;
    bool givesProcessed = true;
    bool givesProcessedLength = true;
    // Encoder
    MLMultiArrayDataType encoderType = MLMultiArrayDataType::float32;
    std::int64_t encoderFrames = 188;
    std::optional<std::int64_t> encoderLength;
    bool givesEncoder = true;
    // Decoder
    std::vector<std::int64_t> inputIdsShape{1, 128};
    bool declaresInputIds = true;
    std::optional<std::int64_t> decoderPositions;  // overrides L
    bool givesDecoder = true;
    std::vector<std::vector<float>> encoderMasks;  // one per window
    std::vector<float> embeddingsFrameColumn;      // [0, t, 1] of the first window
    std::vector<float> embeddingsFirstFrame;       // [0, 0, h] of the first window, h < 8
    int decoderCalls = 0;
    // Projection: the next token after the one echoed.
    std::function<std::vector<float>(int echoed)> next;
    bool givesLogits = true;
};

CanaryModels makeCanaryTestModels(const std::shared_ptr<CanaryScript>& script, const std::filesystem::path& vocab) {
    CanaryModels models;
    platform::MLModelDescription preprocessor;
    preprocessor.inputDescriptionsByName["audio_signal"] =
        canaryTestInput("audio_signal", {1, 240000}, MLMultiArrayDataType::float32);
    preprocessor.inputDescriptionsByName["audio_length"] = canaryTestInput("audio_length", {1}, MLMultiArrayDataType::int32);
    models.preprocessor = MLModel::makeFunctionModel(preprocessor, [script](const platform::MLFeatureProvider& in, platform::MLState*) {
        script->audioLengths.push_back(std::int64_t(canaryTestArray(in, "audio_length")->value(0)));
        script->firstSamples.push_back(float(canaryTestArray(in, "audio_signal")->value(0)));
        Outputs out;
        if (script->givesProcessed) {
            out["processed"] = MLFeatureValue::fromMultiArray(
                std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 128, 1501}, MLMultiArrayDataType::float32));
        }
        auto length = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
        length->setValue(0, 1501);
        if (script->givesProcessedLength) out["processed_length"] = MLFeatureValue::fromMultiArray(length);
        return out;
    });

    platform::MLModelDescription encoder;
    encoder.inputDescriptionsByName["features"] = canaryTestInput("features", {1, 128, 1501}, MLMultiArrayDataType::float32);
    encoder.inputDescriptionsByName["features_length"] = canaryTestInput("features_length", {1}, MLMultiArrayDataType::int32);
    models.encoder = MLModel::makeFunctionModel(encoder, [script](const platform::MLFeatureProvider&, platform::MLState*) {
        // Hidden value 1 of frame t is t; hidden value h < 8 of frame 0 is h + 0.5.
        auto hidden = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1024, script->encoderFrames},
                                                     script->encoderType);
        for (std::int64_t t = 0; t < script->encoderFrames; ++t) hidden->setValue(std::vector<std::int64_t>{0, 1, t}, double(t));
        for (std::int64_t h = 0; h < 8; ++h) {
            if (h != 1) hidden->setValue(std::vector<std::int64_t>{0, h, 0}, double(h) + 0.5);
        }
        Outputs out;
        if (script->givesEncoder) out["encoder"] = MLFeatureValue::fromMultiArray(hidden);
        if (script->encoderLength) {
            auto length = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
            length->setValue(0, double(*script->encoderLength));
            out["encoder_length"] = MLFeatureValue::fromMultiArray(length);
        }
        return out;
    });

    platform::MLModelDescription decoder;
    if (script->declaresInputIds) {
        decoder.inputDescriptionsByName["input_ids"] =
            canaryTestInput("input_ids", script->inputIdsShape, MLMultiArrayDataType::int32);
    }
    decoder.inputDescriptionsByName["encoder_embeddings"] =
        canaryTestInput("encoder_embeddings", {1, 188, 1024}, MLMultiArrayDataType::float32);
    decoder.inputDescriptionsByName["encoder_mask"] = canaryTestInput("encoder_mask", {1, 188}, MLMultiArrayDataType::float32);
    models.decoder = MLModel::makeFunctionModel(decoder, [script](const platform::MLFeatureProvider& in, platform::MLState*) {
        const auto ids = canaryTestArray(in, "input_ids");
        if (script->decoderCalls++ == 0) {
            const auto embeddings = canaryTestArray(in, "encoder_embeddings");
            script->embeddingsFrameColumn.clear();
            script->embeddingsFirstFrame.clear();
            for (std::int64_t t = 0; t < 188; ++t) {
                script->embeddingsFrameColumn.push_back(float(embeddings->value(std::vector<std::int64_t>{0, t, 1})));
            }
            for (std::int64_t h = 0; h < 8; ++h) {
                script->embeddingsFirstFrame.push_back(float(embeddings->value(std::vector<std::int64_t>{0, 0, h})));
            }
        }
        const auto mask = canaryTestArray(in, "encoder_mask");
        std::vector<float> maskValues;
        for (std::int64_t i = 0; i < mask->count(); ++i) maskValues.push_back(float(mask->value(i)));
        if (script->encoderMasks.empty() || script->encoderMasks.back() != maskValues) script->encoderMasks.push_back(maskValues);

        const std::int64_t positions = script->decoderPositions.value_or(ids->shape().back());
        auto states = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, positions, 1024}, MLMultiArrayDataType::float32);
        for (std::int64_t p = 0; p < std::min(positions, ids->count()); ++p) {
            states->setValue(std::vector<std::int64_t>{0, p, 0}, ids->value(p));
        }
        Outputs out;
        if (script->givesDecoder) out["decoder"] = MLFeatureValue::fromMultiArray(states);
        return out;
    });

    platform::MLModelDescription projection;
    projection.inputDescriptionsByName["hidden"] = canaryTestInput("hidden", {1, 1024}, MLMultiArrayDataType::float32);
    models.projection = MLModel::makeFunctionModel(projection, [script](const platform::MLFeatureProvider& in, platform::MLState*) {
        const std::vector<float> scores = script->next(int(canaryTestArray(in, "hidden")->value(0)));
        auto logits = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, std::int64_t(scores.size())},
                                                     MLMultiArrayDataType::float32);
        for (std::size_t i = 0; i < scores.size(); ++i) logits->setValue(std::int64_t(i), scores[i]);
        Outputs out;
        if (script->givesLogits) out["logits"] = MLFeatureValue::fromMultiArray(logits);
        return out;
    });
    models.tokenizer = std::make_shared<const Tokenizer>(vocab);
    return models;
}

std::vector<float> canaryScores(int best) {
    std::vector<float> scores(kCanaryTestVocab, 0.0f);
    scores[std::size_t(best)] = 1.0f;
    return scores;
}

// The prompt ends in 13; the sentence is ▁Hello ▁world <|en|>, then the end.
std::vector<float> canarySentence(int echoed) {
    switch (echoed) {
        case 13: return canaryScores(20);
        case 20: return canaryScores(21);
        case 21: return canaryScores(22);
        default: return canaryScores(3);
    }
}

class CanaryManagerTest : public ::testing::Test {
protected:
    CanaryManagerTest() {
        vocab_ = state_.root() / "vocab.json";
        std::ofstream(vocab_) << R"({"0": "\u2581zero", "3": "<|endoftext|>", "20": "\u2581Hello", "21": "\u2581world",
                                    "22": "<|en|>", "30": "\u2581again"})";
        script_->next = canarySentence;
    }

    CanaryManager manager() {
        return CanaryManager(makeCanaryTestModels(script_, vocab_),
                             {CanaryConfig::promptEnTranscribePnc.begin(), CanaryConfig::promptEnTranscribePnc.end()});
    }

    static std::vector<float> ramp(std::size_t count) {
        std::vector<float> samples(count);
        for (std::size_t i = 0; i < count; ++i) samples[i] = float(i);
        return samples;
    }

    std::string failure(std::size_t samples = 16000) {
        try {
            (void)manager().transcribe(std::vector<float>(samples, 0.0f));
        } catch (const ASRError& error) {
            EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
            return error.description();
        }
        return "no error";
    }

    tolvane::testing::TempState state_;
    std::filesystem::path vocab_;
    std::shared_ptr<CanaryScript> script_ = std::make_shared<CanaryScript>();
};

TEST_F(CanaryManagerTest, CutsFifteenSecondWindowsThatOverlapByThree) {
    struct Case {
        std::size_t samples;
        std::vector<std::int64_t> lengths;
        std::vector<float> starts;
    };
    for (const Case& c : {Case{240000, {240000}, {0}}, Case{240001, {240000, 48001}, {0, 192000}},
                          Case{480000, {240000, 240000, 96000}, {0, 192000, 384000}}, Case{1, {1}, {0}}}) {
        SCOPED_TRACE(c.samples);
        script_->audioLengths.clear();
        script_->firstSamples.clear();
        auto canary = manager();
        // Every window says the same three tokens: too short a run to merge.
        std::string expected;
        for (std::size_t i = 0; i < c.lengths.size(); ++i) expected += i == 0 ? "Hello world" : " Hello world";
        EXPECT_EQ(canary.transcribe(ramp(c.samples)), expected);
        EXPECT_EQ(script_->audioLengths, c.lengths);
        EXPECT_EQ(script_->firstSamples, c.starts);
    }
}

TEST_F(CanaryManagerTest, TranscribesAFileAt16kHz) {
    const auto file = state_.root() / "speech.wav";
    tolvane::testing::writeWav(file, std::vector<float>(8000, 0.1f), 8000);
    EXPECT_EQ(manager().transcribe(file), "Hello world");
    EXPECT_EQ(script_->audioLengths, std::vector<std::int64_t>{16000});
    EXPECT_ANY_THROW((void)manager().transcribe(state_.root() / "missing.wav"));
}

TEST_F(CanaryManagerTest, DecodesTheScriptedSentenceUntilTheEndToken) {
    EXPECT_EQ(manager().transcribe(ramp(16000)), "Hello world");
    EXPECT_EQ(script_->decoderCalls, 4);  // Hello, world, <|en|>, end

    script_->next = [](int) { return canaryScores(3); };
    EXPECT_EQ(manager().transcribe(ramp(16000)), "");
}

TEST_F(CanaryManagerTest, DecoderInputLengthBoundsTheTokens) {
    script_->next = [](int) { return canaryScores(30); };
    struct Case {
        std::vector<std::int64_t> inputIdsShape;
        bool declared;
        int decoderCalls;
    };
    for (const Case& c : {Case{{1, 64}, true, 54}, Case{{}, false, 118}, Case{{}, true, 118}, Case{{1, 10}, true, 0}}) {
        SCOPED_TRACE(c.decoderCalls);
        script_->inputIdsShape = c.inputIdsShape;
        script_->declaresInputIds = c.declared;
        script_->decoderCalls = 0;
        const std::string text = manager().transcribe(ramp(16000));
        EXPECT_EQ(script_->decoderCalls, c.decoderCalls);
        std::string expected;
        for (int i = 0; i < c.decoderCalls; ++i) expected += i == 0 ? "again" : " again";
        EXPECT_EQ(text, expected);
    }

    // NaN is never chosen; all NaN gives token 0.
    script_->inputIdsShape = {1, 12};
    script_->next = [](int) { return std::vector<float>(kCanaryTestVocab, std::numeric_limits<float>::quiet_NaN()); };
    EXPECT_EQ(manager().transcribe(ramp(16000)), "zero zero");
    script_->next = [](int) {
        auto scores = std::vector<float>(kCanaryTestVocab, -1.0f);
        scores[0] = std::numeric_limits<float>::quiet_NaN();
        scores[30] = 2.0f;
        return scores;
    };
    EXPECT_EQ(manager().transcribe(ramp(16000)), "again again");
}

TEST_F(CanaryManagerTest, EncoderContextIsTheTransposedOutputWithItsValidFrames) {
    struct Case {
        std::optional<std::int64_t> encoderLength;
        std::size_t open;
    };
    for (const Case& c : {Case{0, 1}, Case{500, 188}, Case{std::nullopt, 188}, Case{40, 40}}) {
        SCOPED_TRACE(c.open);
        script_->encoderLength = c.encoderLength;
        script_->encoderMasks.clear();
        (void)manager().transcribe(ramp(16000));
        std::vector<float> expected(188, 0.0f);
        std::fill_n(expected.begin(), c.open, 1.0f);
        EXPECT_EQ(script_->encoderMasks, std::vector<std::vector<float>>{expected});
    }

    for (const auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16}) {
        script_->encoderType = type;
        script_->decoderCalls = 0;
        (void)manager().transcribe(ramp(16000));
        std::vector<float> frames(188);
        for (std::size_t t = 0; t < frames.size(); ++t) frames[t] = float(t);
        EXPECT_EQ(script_->embeddingsFrameColumn, frames);
        EXPECT_EQ(script_->embeddingsFirstFrame, (std::vector<float>{0.5f, 0.0f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f}));
    }
}

TEST_F(CanaryManagerTest, RefusesOutputsThatAreMissingOrTooSmall) {
    script_->givesProcessed = false;
    EXPECT_EQ(failure(), "ASR processing failed: Canary preprocessor produced no `processed`");
    script_->givesProcessed = true;
    script_->givesProcessedLength = false;
    EXPECT_EQ(failure(), "ASR processing failed: Canary preprocessor produced no `processed`");
    script_->givesProcessedLength = true;

    script_->givesEncoder = false;
    EXPECT_EQ(failure(), "ASR processing failed: Canary encoder produced no `encoder`");
    script_->givesEncoder = true;
    // Fewer frames than the decoder context reads: refused before any read.
    script_->encoderFrames = 100;
    EXPECT_EQ(failure(), "ASR processing failed: Canary encoder output `encoder` has shape [1, 1024, 100]; it needs "
                         "[1, 1024, 188] or more");
    script_->encoderFrames = 188;

    script_->givesDecoder = false;
    EXPECT_EQ(failure(), "ASR processing failed: Canary decoder produced no `decoder`");
    script_->givesDecoder = true;
    script_->decoderPositions = 5;  // the prompt fills 10
    EXPECT_EQ(failure(), "ASR processing failed: Canary decoder output `decoder` has shape [1, 5, 1024]; it needs "
                         "[1, 10, 1024] or more");
    script_->decoderPositions.reset();

    script_->givesLogits = false;
    EXPECT_EQ(failure(), "ASR processing failed: Canary projection produced no `logits`");
}

TEST(CanaryMerge, JoinsWindowsWhereTheyAgree) {
    const std::vector<int> prefix{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(CanaryManager::mergeTokenStreams(prefix, std::vector<int>{3, 4, 5, 9}, 32, 4),
              (std::vector<int>{1, 2, 3, 4, 5, 6, 3, 4, 5, 9}));
    EXPECT_EQ(CanaryManager::mergeTokenStreams(prefix, std::vector<int>{3, 4, 5, 6, 7, 8}, 32, 4),
              (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(CanaryManager::mergeTokenStreams({}, std::vector<int>{7, 8}, 32, 4), (std::vector<int>{7, 8}));
}

}  // namespace
}  // namespace sonarith
