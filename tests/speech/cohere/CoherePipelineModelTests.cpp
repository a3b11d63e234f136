// Loading and transcribing the generated Cohere bundles through the runtime's
// real loading and interpreter path.

#include "speech/cohere/CoherePipeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/log/LogSinks.hpp"
#include "platform/ml/MLModelError.hpp"
#include "tests/support/TempState.hpp"
#include "tools/cohere_test_models/CohereTestModels.hpp"

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using Variant = CoherePipeline::DecoderVariant;

CohereMelSpectrogram bundleMelExtractor() {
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

// Noise from a linear congruential generator.
std::vector<float> bundleNoise(std::size_t count) {
    std::vector<float> samples(count);
    std::uint32_t state = 2024;
    for (auto& sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = float(double(state) / 4294967296.0 - 0.5) * 0.2f;
    }
    return samples;
}

class CoherePipelineBundles : public ::testing::Test {
protected:
    CoherePipelineBundles() { state_.setEnv("TOLVANE_LOG_PRIVATE", "1"); }  // log texts in the clear

    fs::path folder() const { return state_.root() / "cohere"; }

    std::string loadFailure(Variant variant) const {
        try {
            (void)CoherePipeline::loadModels(folder(), folder(), folder(), variant, platform::MLComputeUnits::cpuOnly);
        } catch (const CohereAsrError& error) {
            return error.description();
        }
        return "no error";
    }

    void writeVocabulary(const std::string& text) const { std::ofstream(folder() / "vocab.json", std::ios::binary) << text; }

    tolvane::testing::TempState state_;
};

TEST_F(CoherePipelineBundles, TranscribesNoiseToTheTableWordsAndLogsItsLoading) {
    testmodels::writeCohereModelSet(folder());
    platform::ScopedLogCapture capture;
    const auto models =
        CoherePipeline::loadModels(folder(), folder(), folder(), Variant::v2, platform::MLComputeUnits::cpuAndNeuralEngine);
    std::vector<std::string> messages;
    for (const auto& record : capture.records()) {
        if (record.category == "CoherePipeline" && record.level == platform::LogLevel::info) messages.push_back(record.message);
    }
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "Loading encoder from " + (folder() / "cohere_encoder.mlmodelc").string(),
                            "Loading decoder from " + (folder() / "cohere_decoder_cache_external_v2.mlmodelc").string(),
                            "Loaded vocabulary with 7 tokens",
                        }));
    EXPECT_EQ(models.encoder->configuration().computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);

    const CoherePipeline pipeline(bundleMelExtractor());
    const auto result = pipeline.transcribe(bundleNoise(16000), models);
    EXPECT_EQ(result.text, "hello world");
    EXPECT_EQ(result.tokenIds, (std::vector<int>{testmodels::kCohereHelloId, testmodels::kCohereWorldId}));
    EXPECT_GT(result.encoderSeconds, 0.0);
    EXPECT_GT(result.decoderSeconds, 0.0);
    EXPECT_GE(result.totalSeconds, result.encoderSeconds + result.decoderSeconds);
}

TEST_F(CoherePipelineBundles, LoadsOnlyTheVariantThatIsThere) {
    testmodels::writeCohereModelSet(folder(), Variant::v1);
    EXPECT_EQ(loadFailure(Variant::v2), "Model not found: Decoder not found at " +
                                            (folder() / "cohere_decoder_cache_external_v2.mlmodelc").string() +
                                            " (variant: v2).");
    const auto models = CoherePipeline::loadModels(folder(), folder(), folder(), Variant::v1, platform::MLComputeUnits::all);
    EXPECT_EQ(models.decoderVariant, Variant::v1);
    // The growing self-attention mask runs through the interpreter too.
    EXPECT_EQ(CoherePipeline(bundleMelExtractor()).transcribe(bundleNoise(8000), models).text, "hello world");
}

TEST_F(CoherePipelineBundles, RefusesADecoderWithoutExternalCachesOrCacheOutputs) {
    testmodels::writeCohereModelSet(folder());
    const fs::path decoder = folder() / "cohere_decoder_cache_external_v2.mlmodelc";
    fs::remove_all(decoder);
    testmodels::CohereTestDecoderOptions noCaches;
    noCaches.withFirstKeyCache = false;
    testmodels::writeCohereDecoder(decoder, noCaches);
    EXPECT_EQ(loadFailure(Variant::v2),
              "Decoding failed: Decoder at " + decoder.string() + " is not cache-external (missing k_cache_0).");

    fs::remove_all(decoder);
    testmodels::CohereTestDecoderOptions noLayer3;
    noLayer3.missingKeyCacheOutput = 3;
    testmodels::writeCohereDecoder(decoder, noLayer3);
    const auto models = CoherePipeline::loadModels(folder(), folder(), folder(), Variant::v2, platform::MLComputeUnits::all);
    try {
        (void)CoherePipeline(bundleMelExtractor()).transcribe(bundleNoise(16000), models);
        FAIL() << "no error";
    } catch (const CohereAsrError& error) {
        EXPECT_EQ(error.description(), "Decoding failed: Missing updated cache for layer 3");
    }

    // A missing encoder fails in the runtime's own load.
    fs::remove_all(folder() / "cohere_encoder.mlmodelc");
    EXPECT_THROW((void)CoherePipeline::loadModels(folder(), folder(), folder(), Variant::v2, platform::MLComputeUnits::all),
                 platform::MLModelError);
}

TEST_F(CoherePipelineBundles, ReadsTheVocabularyByDecimalKeys) {
    testmodels::writeCohereModelSet(folder());
    for (const std::string text : {R"(["a", "b"])", R"({"1": "a", "2": 3})", R"("text")"}) {
        SCOPED_TRACE(text);
        writeVocabulary(text);
        EXPECT_EQ(loadFailure(Variant::v2), "Model not found: Invalid vocab.json format");
    }

    writeVocabulary(R"({"abc": "x", "+7": "plus", "-2": "minus", "40": "\u2581hi", "99999999999": "far", "1 ": "space"})");
    const auto models = CoherePipeline::loadModels(folder(), folder(), folder(), Variant::v2, platform::MLComputeUnits::all);
    EXPECT_EQ(models.vocabulary, (CoherePipeline::Vocabulary{{7, "plus"}, {-2, "minus"}, {40, "\u2581hi"}}));
}

}  // namespace
}  // namespace sonarith
