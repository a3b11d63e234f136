// The SenseVoice constants and model set, and the recognizer over function
// models with the real feature names and shapes: the preprocessor gives one
// 560-value frame per 160 samples (each the block's mean level); the encoder
// answers "ctc_logits" [1, B + 4, V] whose four query frames code the tags
// en, NEUTRAL, Speech and woitn, then scripted ids per frame.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/fs/FileSystem.hpp"
#include "platform/log/LogSinks.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLProgramBuilder.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/ml/ModelFiles.hpp"
#include "speech/sensevoice/SenseVoiceManager.hpp"
#include "tests/support/TempState.hpp"

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using platform::MLProgramBuilder;
using SenseVoiceOutputs = std::map<std::string, MLFeatureValue>;

// A one-operation bundle (y = x · 1); enough for the loading paths.
void writeSenseVoiceTestBundle(const fs::path& bundle) {
    MLProgramBuilder builder;
    auto& main = builder.function("main", "ios17");
    main.input("x", "fp32", {"1", "n"});
    main.constant("one", MLProgramBuilder::Value::scalar("fp32", 1.0));
    main.op("mul", {{"x", "x"}, {"y", "one"}}, {"y", "fp32", {"1", "n"}});
    main.output("y");
    builder.write(bundle);
    std::ofstream(bundle / "coremldata.bin", std::ios::binary);  // what the hub's layout check looks for
}

void writeSenseVoiceText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

void writeSenseVoiceFolder(const fs::path& folder, SenseVoiceEncoderPrecision precision) {
    for (const auto& name : SenseVoiceModels::requiredFiles(precision)) {
        if (name.ends_with(".mlmodelc")) writeSenseVoiceTestBundle(folder / name);
    }
    writeSenseVoiceText(folder / "vocab.json", R"(["<blank>", "a"])");
}

template <typename Call>
std::string senseVoiceFailure(Call&& call) {
    try {
        call();
    } catch (const tolvane::Error& error) {
        return error.description();
    }
    return "(no error)";
}

TEST(SenseVoiceConfig, BucketsAndPrecisions) {
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases{
        {0, 128}, {1, 128}, {128, 128}, {129, 256}, {512, 512}, {513, 1024}, {1024, 1024}, {1025, 1800},
        {1800, 1800}, {5000, 1800}};
    for (const auto& [frames, bucket] : cases) EXPECT_EQ(SenseVoiceConfig::pickBucket(frames), bucket) << frames;
    EXPECT_EQ(tolvane::fromRaw<SenseVoiceEncoderPrecision>("fp32"), SenseVoiceEncoderPrecision::fp32);
    EXPECT_EQ(tolvane::fromRaw<SenseVoiceEncoderPrecision>("FP16"), std::nullopt);
}

TEST(SenseVoiceModels, FileSetsAndComputeUnitsPerPrecision) {
    using enum SenseVoiceEncoderPrecision;
    const std::string pre = "SenseVoicePreprocessor.mlmodelc";
    EXPECT_EQ(SenseVoiceModels::requiredFiles(fp16), (std::set<std::string>{pre, "SenseVoiceSmall.mlmodelc", "vocab.json"}));
    EXPECT_EQ(SenseVoiceModels::requiredFiles(int8),
              (std::set<std::string>{pre, "SenseVoiceSmall_int8.mlmodelc", "vocab.json"}));
    EXPECT_EQ(SenseVoiceModels::requiredFiles(fp32),
              (std::set<std::string>{pre, "SenseVoiceSmall_fp32.mlmodelc", "vocab.json"}));
}

class SenseVoiceModelFolder : public ::testing::Test {
protected:
    tolvane::testing::TempState state_;
    fs::path folder_ = state_.root() / "sensevoice-small";
};

TEST_F(SenseVoiceModelFolder, LoadsEachPrecisionOnItsComputeUnits) {
    using platform::MLComputeUnits;
    for (const auto& [precision, units] :
         {std::pair{SenseVoiceEncoderPrecision::fp32, MLComputeUnits::all},
          std::pair{SenseVoiceEncoderPrecision::int8, MLComputeUnits::cpuAndNeuralEngine}}) {
        writeSenseVoiceFolder(folder_, precision);
        EXPECT_TRUE(SenseVoiceModels::modelsExist(folder_, precision));
        const auto models = SenseVoiceModels::load(folder_, precision);
        EXPECT_EQ(models.encoder->configuration().computeUnits, units);
        EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
        EXPECT_EQ(models.vocabulary.at(1), "a");
    }
    EXPECT_FALSE(SenseVoiceModels::modelsExist(folder_, SenseVoiceEncoderPrecision::fp16));
    writeSenseVoiceText(folder_ / "SenseVoiceSmall_int8.mlmodelc" / "weights" / "weight.bin.partial", "x");
    EXPECT_FALSE(SenseVoiceModels::modelsExist(folder_, SenseVoiceEncoderPrecision::int8));
}

TEST_F(SenseVoiceModelFolder, VocabularyForms) {
    writeSenseVoiceText(folder_ / "vocab.json", R"({"7": "x", "+8": "y", "z": "w"})");
    EXPECT_EQ(SenseVoiceModels::loadVocabulary(folder_), (TokenVocabulary{{7, "x"}, {8, "y"}}));
    for (const std::string bad : {"42", "[1, 2]"}) {
        writeSenseVoiceText(folder_ / "vocab.json", bad);
        EXPECT_EQ(senseVoiceFailure([&] { (void)SenseVoiceModels::loadVocabulary(folder_); }),
                  "ASR processing failed: Failed to parse vocab.json (expected array or dict)")
            << bad;
    }
}

TEST_F(SenseVoiceModelFolder, APackageOnlyPreprocessorNeedsTheInstalledCompiler) {
    writeSenseVoiceFolder(folder_, SenseVoiceEncoderPrecision::fp16);
    platform::removeRecursively(folder_ / "SenseVoicePreprocessor.mlmodelc");
    EXPECT_EQ(senseVoiceFailure([&] { (void)SenseVoiceModels::load(folder_, SenseVoiceEncoderPrecision::fp16); }),
              "ASR processing failed: SenseVoice model not found: SenseVoicePreprocessor");
    writeSenseVoiceTestBundle(folder_ / "SenseVoicePreprocessor.mlpackage");
    EXPECT_THROW((void)SenseVoiceModels::load(folder_, SenseVoiceEncoderPrecision::fp16), platform::MLModelError);
    ScopedModelPackageCompiler compiler([](const fs::path& package) {
        const fs::path compiled = package.parent_path() / "compiled" / "SenseVoicePreprocessor.mlmodelc";
        writeSenseVoiceTestBundle(compiled);
        return compiled;
    });
    EXPECT_NE(SenseVoiceModels::load(folder_, SenseVoiceEncoderPrecision::fp16).preprocessor, nullptr);
}

// ---------------------------------------------------------------- recognizer

constexpr std::int64_t kSenseVoiceTestVocabulary = 8;

struct SenseVoiceScript {
    std::vector<std::int64_t> frameIds;  // ids of the audio frames; later frames are id 6
    bool flatLogits = false;             // "ctc_logits" without a class axis
    // What the encoder saw.
    std::vector<float> speech{};
    std::int64_t bucket = 0;
    std::int64_t speechLength = 0;
    std::int64_t language = -1;
    std::int64_t textNorm = -1;
};

std::shared_ptr<MLMultiArray> senseVoiceInput(const platform::MLFeatureProvider& input, const std::string& name) {
    return input.featureValue(name)->multiArrayValue();
}

SenseVoiceModels senseVoiceTestModels(SenseVoiceScript& script) {
    SenseVoiceModels models;
    models.preprocessor = platform::MLModel::makeFunctionModel(
        {}, [](const platform::MLFeatureProvider& input, platform::MLState*) {
            const auto waveform = senseVoiceInput(input, "waveform");
            const std::int64_t frames = waveform->count() / 160;
            auto features = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, frames, 560},
                                                           MLMultiArrayDataType::float32);
            auto* out = static_cast<float*>(features->dataPointer());
            for (std::int64_t t = 0; t < frames; ++t) {
                std::fill_n(out + t * 560, 560, static_cast<float>(waveform->value(t * 160) / 32768));
            }
            return SenseVoiceOutputs{{"features", MLFeatureValue::fromMultiArray(features)}};
        });
    models.encoder = platform::MLModel::makeFunctionModel(
        {}, [&script](const platform::MLFeatureProvider& input, platform::MLState*) {
            const auto speech = senseVoiceInput(input, "speech");
            script.bucket = speech->shape()[1];
            script.speech.assign(static_cast<const float*>(speech->dataPointer()),
                                 static_cast<const float*>(speech->dataPointer()) + speech->count());
            script.speechLength = static_cast<std::int64_t>(senseVoiceInput(input, "speech_lengths")->value(0));
            script.language = static_cast<std::int64_t>(senseVoiceInput(input, "language")->value(0));
            script.textNorm = static_cast<std::int64_t>(senseVoiceInput(input, "textnorm")->value(0));
            const std::int64_t rows = script.bucket + 4;
            if (script.flatLogits) {
                auto flat = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, rows}, MLMultiArrayDataType::float32);
                return SenseVoiceOutputs{{"ctc_logits", MLFeatureValue::fromMultiArray(flat)}};
            }
            auto logits = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, rows, kSenseVoiceTestVocabulary},
                                                         MLMultiArrayDataType::float32);
            for (std::int64_t row = 0; row < rows; ++row) {
                std::int64_t id = 6;
                if (row < 4) {
                    id = row + 1;
                } else if (row - 4 < static_cast<std::int64_t>(script.frameIds.size())) {
                    id = script.frameIds[static_cast<std::size_t>(row - 4)];
                }
                logits->setValue(row * kSenseVoiceTestVocabulary + id, 1.0);
            }
            return SenseVoiceOutputs{{"ctc_logits", MLFeatureValue::fromMultiArray(logits)}};
        });
    models.vocabulary = {{0, "<blank>"},    {1, "<|en|>"},          {2, "<|NEUTRAL|>"}, {3, "<|Speech|>"},
                         {4, "<|woitn|>"},  {5, "\xE2\x96\x81hello"}, {6, "\xE2\x96\x81world"}, {7, "!"}};
    return models;
}

TEST(SenseVoiceManager, PadsToTheBucketAndDecodesOnlyTheValidFrames) {
    SenseVoiceScript script{.frameIds = std::vector<std::int64_t>(100, 0)};
    script.frameIds[0] = 5;
    SenseVoiceManager manager(senseVoiceTestModels(script));
    const auto result = manager.transcribeDetailed(std::vector<float>(100 * 160, 0.5F));
    EXPECT_EQ(result, (SenseVoiceTranscription{"hello", "en", {"en", "NEUTRAL", "Speech", "woitn"}}));
    EXPECT_EQ(script.bucket, 128);
    EXPECT_EQ(script.speechLength, 100);
    EXPECT_EQ(script.language, 0);
    EXPECT_EQ(script.textNorm, 15);
    ASSERT_EQ(script.speech.size(), 128u * 560);
    EXPECT_TRUE(std::all_of(script.speech.begin(), script.speech.begin() + 100 * 560, [](float v) { return v == 0.5F; }));
    EXPECT_TRUE(std::all_of(script.speech.begin() + 100 * 560, script.speech.end(), [](float v) { return v == 0; }));
}

TEST(SenseVoiceManager, LongAudioIsCutTo1800Frames) {
    SenseVoiceScript script{.frameIds = std::vector<std::int64_t>(1800, 0)};
    SenseVoiceManager manager(senseVoiceTestModels(script), 3, 14);
    tolvane::testing::TempState state;
    state.setEnv("TOLVANE_LOG_PRIVATE", "1");  // log texts in the clear
    platform::ScopedLogCapture log;
    EXPECT_EQ(manager.transcribe(std::vector<float>(2000 * 160, 0.25F)), "");
    EXPECT_EQ(script.bucket, 1800);
    EXPECT_EQ(script.speechLength, 1800);
    EXPECT_EQ(script.language, 3);
    EXPECT_EQ(script.textNorm, 14);
    bool warned = false;
    for (const auto& record : log.records()) {
        warned |= record.category == "SenseVoiceManager" &&
                  record.message == "Audio exceeds max length; truncating 2000 \xE2\x86\x92 1800 frames";
    }
    EXPECT_TRUE(warned);
}

TEST(SenseVoiceManager, LogitsWithoutAClassAxisFailInsteadOfBeingReadPastTheirEnd) {
    SenseVoiceScript script{.frameIds = {5}, .flatLogits = true};
    SenseVoiceManager manager(senseVoiceTestModels(script));
    try {
        (void)manager.transcribe(std::vector<float>(160, 0.5F));
        ADD_FAILURE() << "expected flat logits to fail";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
    }
}

TEST(SenseVoiceDecoding, GreedyCtcKeepsRepeatsSplitByABlank) {
    EXPECT_EQ(SenseVoiceManager::collapseCtcIds(std::vector<std::int64_t>{0, 5, 5, 0, 5, 7, 7}),
              (std::vector<std::int64_t>{5, 5, 7}));
}

TEST(SenseVoiceDecoding, TagsAndLanguage) {
    struct Case {
        std::string raw;
        SenseVoiceTranscription expected;
    };
    const std::vector<Case> cases{
        {"<|en|><|x|> hello", {"hello", "en", {"en", "x"}}},
        {"<|abc|><|zh|>", {"", "zh", {"abc", "zh"}}},
        {"<|abc|>", {"", "abc", {"abc"}}},
        {"plain words\n", {"plain words\n", std::nullopt, {}}},
        {"<|a|b|> x", {"<|a|b|> x", std::nullopt, {}}},
        {"<||>\tyes ", {"yes", "", {""}}},
    };
    for (const auto& c : cases) EXPECT_EQ(SenseVoiceManager::splitTags(c.raw), c.expected) << c.raw;
}

}  // namespace
}  // namespace sonarith
