// The Paraformer recognizer over function models with the real feature names
// and shapes: the preprocessor gives one 560-value frame per 160 samples
// (each the block's mean level), the encoder gives its input rows cut to 512
// values, the weight model gives scripted weights and the decoder picks, at
// position j, token round(ac[j][0]).

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/log/LogSinks.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/paraformer/ParaformerManager.hpp"
#include "tests/support/TempState.hpp"

namespace sonarith {
namespace {

using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using ParaformerOutputs = std::map<std::string, MLFeatureValue>;

std::shared_ptr<MLMultiArray> paraformerInput(const platform::MLFeatureProvider& input, const std::string& name) {
    return input.featureValue(name)->multiArrayValue();
}

std::shared_ptr<MLMultiArray> paraformerFloats(std::vector<std::int64_t> shape) {
    return std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float32);
}

std::shared_ptr<platform::MLModel> paraformerFunction(platform::MLModel::PredictionFunction function) {
    return platform::MLModel::makeFunctionModel({}, std::move(function));
}

struct ParaformerScript {
    std::vector<float> alphas;        // per frame; frames beyond get 0
    std::int64_t encoderRows = -1;    // rows of "enc_out"; -1: the bucket
    std::int64_t logitPositions = -1; // positions of "logits"; -1: 128
    // What the models saw.
    std::int64_t bucket = 0;
    std::int64_t speechLength = 0;
    std::int64_t tokenCount = 0;
    int decoderCalls = 0;
};

constexpr std::int64_t kParaformerTestVocabulary = 8;

ParaformerModels paraformerTestModels(ParaformerScript& script, TokenVocabulary vocabulary) {
    ParaformerModels models;
    models.preprocessor = paraformerFunction([](const platform::MLFeatureProvider& input, platform::MLState*) {
        const auto waveform = paraformerInput(input, "waveform");
        const std::int64_t frames = waveform->count() / 160;
        auto features = paraformerFloats({1, frames, 560});
        auto* out = static_cast<float*>(features->dataPointer());
        for (std::int64_t t = 0; t < frames; ++t) {
            double sum = 0;
            for (std::int64_t i = 0; i < 160; ++i) sum += waveform->value(t * 160 + i);
            std::fill_n(out + t * 560, 560, static_cast<float>(sum / 160 / 32768));
        }
        return ParaformerOutputs{{"features", MLFeatureValue::fromMultiArray(features)}};
    });
    models.encoder = paraformerFunction([&script](const platform::MLFeatureProvider& input, platform::MLState*) {
        const auto speech = paraformerInput(input, "speech");
        script.bucket = speech->shape()[1];
        script.speechLength = static_cast<std::int64_t>(paraformerInput(input, "speech_lengths")->value(0));
        const std::int64_t rows = script.encoderRows < 0 ? script.bucket : script.encoderRows;
        auto encOut = paraformerFloats({1, rows, 512});
        for (std::int64_t t = 0; t < std::min(rows, script.bucket); ++t) {
            for (std::int64_t k = 0; k < 512; ++k) encOut->setValue(t * 512 + k, speech->value(t * 560 + k));
        }
        return ParaformerOutputs{{"enc_out", MLFeatureValue::fromMultiArray(encOut)}};
    });
    models.cifAlphas = paraformerFunction([&script](const platform::MLFeatureProvider& input, platform::MLState*) {
        const std::int64_t rows = paraformerInput(input, "enc_out")->shape()[1];
        auto alphas = paraformerFloats({1, rows});
        for (std::int64_t t = 0; t < rows && t < static_cast<std::int64_t>(script.alphas.size()); ++t) {
            alphas->setValue(t, script.alphas[static_cast<std::size_t>(t)]);
        }
        return ParaformerOutputs{{"alphas", MLFeatureValue::fromMultiArray(alphas)}};
    });
    models.decoder = paraformerFunction([&script](const platform::MLFeatureProvider& input, platform::MLState*) {
        ++script.decoderCalls;
        const auto ac = paraformerInput(input, "ac");
        script.tokenCount = static_cast<std::int64_t>(paraformerInput(input, "tn")->value(0));
        const std::int64_t positions = script.logitPositions < 0 ? 128 : script.logitPositions;
        auto logits = paraformerFloats({1, positions, kParaformerTestVocabulary});
        for (std::int64_t j = 0; j < positions; ++j) {
            const auto id = std::clamp<std::int64_t>(std::llround(ac->value(j * 512)), 0, kParaformerTestVocabulary - 1);
            logits->setValue(j * kParaformerTestVocabulary + id, 1.0);
        }
        return ParaformerOutputs{{"logits", MLFeatureValue::fromMultiArray(logits)}};
    });
    models.vocabulary = std::move(vocabulary);
    return models;
}

// Samples whose 160-sample frames have the given levels.
std::vector<float> paraformerFrames(const std::vector<float>& levels) {
    std::vector<float> samples;
    for (const float level : levels) samples.insert(samples.end(), 160, level);
    return samples;
}

const TokenVocabulary kParaformerPieces{{0, "<blank>"}, {1, "<s>"}, {2, "</s>"}, {3, "\xE2\x96\x81你"},
                                        {4, "好"},      {5, "\xE2\x96\x81ok"}};

TEST(ParaformerManager, TranscribesOneTokenPerFiredFrame) {
    ParaformerScript script{.alphas = {1, 1, 1}};
    ParaformerManager manager(paraformerTestModels(script, kParaformerPieces));
    EXPECT_EQ(manager.transcribe(paraformerFrames({3, 4, 5})), "你好 ok");
    EXPECT_EQ(script.tokenCount, 3);
    EXPECT_EQ(script.speechLength, 3);
    EXPECT_EQ(script.bucket, 128);
}

TEST(ParaformerManager, BucketsTruncationAndTheTokenCap) {
    struct Case {
        std::size_t frames;
        std::int64_t bucket;
        std::int64_t length;
        std::int64_t tokens;
        bool warned;
    };
    for (const Case c : {Case{100, 128, 100, 100, false}, Case{600, 512, 512, 128, true},
                         Case{130, 256, 130, 128, false}}) {
        ParaformerScript script{.alphas = std::vector<float>(c.frames, 1.0F)};
        ParaformerManager manager(paraformerTestModels(script, kParaformerPieces));
        tolvane::testing::TempState state;
        state.setEnv("TOLVANE_LOG_PRIVATE", "1");  // log texts in the clear
        platform::ScopedLogCapture log;
        (void)manager.transcribe(paraformerFrames(std::vector<float>(c.frames, 4.0F)));
        EXPECT_EQ(script.bucket, c.bucket) << c.frames;
        EXPECT_EQ(script.speechLength, c.length) << c.frames;
        EXPECT_EQ(script.tokenCount, c.tokens) << c.frames;
        bool warned = false;
        for (const auto& record : log.records()) {
            warned |= record.category == "ParaformerManager" &&
                      record.message == "audio too long (600 frames); truncating to 512";
        }
        EXPECT_EQ(warned, c.warned) << c.frames;
    }
}

TEST(ParaformerManager, NothingFiredMeansNoDecoderCallAndNoText) {
    ParaformerScript script{.alphas = {0.2F, 0.2F}};
    ParaformerManager manager(paraformerTestModels(script, kParaformerPieces));
    EXPECT_EQ(manager.transcribe(paraformerFrames({3, 4})), "");
    EXPECT_TRUE(manager.transcribeWithTimestamps(paraformerFrames({3, 4})).empty());
    EXPECT_EQ(script.decoderCalls, 0);
}

TEST(ParaformerManager, ShortModelOutputsFailInsteadOfBeingReadPastTheirEnd) {
    ParaformerScript shortEncoder{.alphas = {1, 1, 1}, .encoderRows = 2};
    ParaformerManager encoderCase(paraformerTestModels(shortEncoder, kParaformerPieces));
    ParaformerScript shortLogits{.alphas = {1, 1, 1}, .logitPositions = 2};
    ParaformerManager logitsCase(paraformerTestModels(shortLogits, kParaformerPieces));
    for (auto* manager : {&encoderCase, &logitsCase}) {
        try {
            (void)manager->transcribe(paraformerFrames({3, 4, 5}));
            ADD_FAILURE() << "expected a short output to fail";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
        }
    }
}

TEST(ParaformerDecoding, PlainTextSkipsSpecialAndUnknownIdsAndTrimsSpaces) {
    const std::vector<std::int64_t> ids{1, 3, 0, 4, 5, 2, 7};
    EXPECT_EQ(ParaformerManager::decode(ids, kParaformerPieces), "你好 ok");
    EXPECT_EQ(ParaformerManager::decode(std::vector<std::int64_t>{5, 5}, {{5, "\xE2\x96\x81"}}), "");
}

// Weights of 1/3 per frame fire once per frame, at fine steps 2, 5, 8, …
// (0.04 s, 0.10 s, 0.16 s, …).
std::vector<TimestampedSegment> paraformerTimed(const TokenVocabulary& vocabulary, std::size_t tokens,
                                                std::size_t samples) {
    std::vector<std::int64_t> ids;
    for (std::size_t k = 0; k < tokens; ++k) ids.push_back(static_cast<std::int64_t>(3 + k));
    const std::vector<float> alphas(tokens + 1, 1.0F / 3.0F);
    return ParaformerManager::decodeWithTimestamps(ids, vocabulary, alphas, std::vector<float>(samples, 0.0F));
}

void expectParaformerSegments(const std::vector<TimestampedSegment>& actual,
                              const std::vector<TimestampedSegment>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t k = 0; k < actual.size(); ++k) {
        EXPECT_EQ(actual[k].text, expected[k].text);
        EXPECT_NEAR(actual[k].startTime, expected[k].startTime, 1e-9) << k;
        EXPECT_NEAR(actual[k].endTime, expected[k].endTime, 1e-9) << k;
    }
}

TEST(ParaformerDecoding, SilentAudioLaysPiecesEndToEndFromZero) {
    const TokenVocabulary pieces{{3, "a"}, {4, "b"}, {5, "c"}};
    // Gaps of 0.06 s become 0.1 s; the last lasts max(2 × 0.06, 0.4) s.
    expectParaformerSegments(paraformerTimed(pieces, 3, 16000),
                             {{0, 0.1, "a"}, {0.1, 0.2, "b"}, {0.2, 0.6, "c"}});
    // A quarter second: the last is cut at the audio's end.
    expectParaformerSegments(paraformerTimed(pieces, 3, 4000),
                             {{0, 0.1, "a"}, {0.1, 0.2, "b"}, {0.2, 0.25, "c"}});
}

TEST(ParaformerDecoding, ContinuationPiecesMergeAndMarkerOnlyPiecesVanish) {
    const auto joined = paraformerTimed({{3, "hel@@"}, {4, "lo"}, {5, "\xE2\x96\x81"}, {6, "ab@@"}}, 4, 16000);
    const auto separate = paraformerTimed({{3, "hel"}, {4, "lo"}, {5, "x"}, {6, "ab"}}, 4, 16000);
    ASSERT_EQ(separate.size(), 4u);
    expectParaformerSegments(joined, {{separate[0].startTime, separate[1].endTime, "hello"},
                                      {separate[3].startTime, separate[3].endTime, "ab"}});
}

TEST(ParaformerDecoding, SpeechRunsPlacePiecesWhereTheAudioIsLoud) {
    // Loud from 0.3 s to 0.6 s: the one token lands on that run, widened by
    // the smoothing to envelope indices 29 … 60.
    std::vector<float> audio(16000, 0.0F);
    std::fill(audio.begin() + 4800, audio.begin() + 9600, 0.5F);
    const std::vector<float> alphas(20, 0.1F);  // rescaled to two fire positions
    const auto segments = ParaformerManager::decodeWithTimestamps(std::vector<std::int64_t>{3}, {{3, "a"}}, alphas, audio);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_NEAR(segments[0].startTime, 0.29, 1e-9);
    EXPECT_NEAR(segments[0].endTime, 0.60, 1e-9);
}

TEST(ParaformerDecoding, FewerThanTwoFirePositionsGiveNoSegments) {
    const std::vector<std::int64_t> ids{3, 4};
    EXPECT_FALSE(ParaformerManager::decode(ids, kParaformerPieces).empty());
    EXPECT_TRUE(ParaformerManager::decodeWithTimestamps(ids, kParaformerPieces, {}, std::vector<float>(1600)).empty());
}

TEST(ParaformerDecoding, EnvelopeSmoothingAndPercentiles) {
    EXPECT_EQ(ParaformerManager::energyEnvelope(std::vector<float>(160, 1.0F), 16000, 0.01), std::vector<float>{});
    std::vector<float> audio(330, 0.0F);
    std::fill(audio.begin() + 160, audio.begin() + 320, 2.0F);
    EXPECT_EQ(ParaformerManager::energyEnvelope(audio, 16000, 0.01), (std::vector<float>{0.0F, 2.0F}));
    EXPECT_EQ(ParaformerManager::smooth({1, 2, 3}, 3), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(ParaformerManager::smooth({0, 3, 0, 3}, 3), (std::vector<float>{1.5F, 1, 2, 1.5F}));
    EXPECT_EQ(ParaformerManager::percentile({}, 0.5), 0.0F);
    EXPECT_EQ(ParaformerManager::percentile({4, 1, 3, 2}, 0.5), 2.0F);  // index 1.5 truncated
    EXPECT_EQ(ParaformerManager::cifWoHiddenFireIndices(std::vector<float>{2.5F, 0.0F, 0.6F}, 0.9999F),
              (std::vector<std::int64_t>{0, 1, 2}));
}

}  // namespace
}  // namespace sonarith
