// Language-build model sets described by a static description: download and
// load through a model hub on 127.0.0.1, the presence check, the encoder
// choice and the vocabulary formats.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "speech/asr/AsrManager.hpp"
#include "speech/asr/ParakeetLanguageModels.hpp"
#include "speech/hub/HFClient.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/support/FailureText.hpp"
#include "tests/support/TempState.hpp"
#include "tools/parakeet_test_models/ParakeetTestModels.hpp"

using tolvane::testing::failureOf;

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using testing::FakeHub;
using testing::readText;
using testing::writeText;
using testmodels::FrameCodedLanguageModelConfig;
using Models = ParakeetLanguageModels<FrameCodedLanguageModelConfig>;

// A build with an int8 and a full-precision encoder and no joint.
struct TwoEncoderConfig {
    static constexpr int blankId = 1024;
    static constexpr Repo repo = Repo::parakeetJa;
    static constexpr std::string_view displayName = "Two-encoder Parakeet";
    static constexpr std::string_view logCategory = "TwoEncoderParakeet";
    static constexpr std::string_view preprocessorFileName = "Preprocessor.mlmodelc";
    static constexpr std::string_view encoderFileName = "EncoderInt8.mlmodelc";
    static constexpr std::string_view decoderFileName = "Decoder.mlmodelc";
    static constexpr std::string_view vocabularyFileName = "vocab.json";
    static constexpr std::optional<std::string_view> jointFileName = std::nullopt;
    static constexpr bool hasFP32Encoder = true;
    static constexpr std::optional<std::string_view> fp32EncoderFileName = "EncoderFp32.mlmodelc";
};

class ParakeetLanguageModelsTests : public ::testing::Test {
protected:
    void SetUp() override {
        for (std::string_view name : HFClient::tokenVariables) state_.setEnv(std::string(name), std::nullopt);
    }

    fs::path folder() const { return Models::defaultCacheDirectory(); }


    tolvane::testing::TempState state_;
};

TEST_F(ParakeetLanguageModelsTests, ADescribedSetIsDownloadedOnceAndLoads) {
    FakeHub hub(state_, std::string(rawValue(Repo::parakeetJa)));
    const fs::path source = state_.root() / "published";
    testmodels::writeParakeetModelSet(source, {.version = AsrModelVersion::tdtJa});
    for (const auto& entry : fs::directory_iterator(source)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory()) {
            hub.putFolder(name, entry.path());
        } else {
            hub.put(name, readText(entry.path()));
        }
    }
    hub.publish();

    EXPECT_EQ(Models::download(std::nullopt), folder());
    EXPECT_TRUE(Models::modelsExist(folder()));
    const std::size_t requests = hub.server.requestCount();
    EXPECT_EQ(Models::download(folder()), folder());
    EXPECT_EQ(hub.server.requestCount(), requests);

    const Models set = Models::load(folder());
    EXPECT_EQ(set.blankId, 3072);
    EXPECT_EQ(set.vocabulary.size(), 3072U);
    ASSERT_NE(set.joint, nullptr);
    EXPECT_EQ(hub.server.requestCount(), requests);

    // The set is a working recognizer.
    AsrModels asr{set.encoder, set.preprocessor, set.decoder, set.joint, nullptr, set.configuration, set.vocabulary,
                  AsrModelVersion::tdtJa};
    AsrManager manager(ASRConfig::defaultConfig(), asr);
    testmodels::FrameCodedSpeech speech;
    speech.say(2, "konnichiwa");
    TdtDecoderState state(2);
    EXPECT_EQ(manager.transcribe(speech.render(32000), state).text, "konnichiwa");

    // A forced download renews the repository's folder, not the target beside it.
    const fs::path target = folder().parent_path() / "mine";
    writeText(target / "notes.txt", "mine");
    writeText(folder() / "stale.txt", "old");
    EXPECT_EQ(Models::download(target, {.force = true}), target);
    EXPECT_EQ(readText(target / "notes.txt"), "mine");
    EXPECT_FALSE(fs::exists(folder() / "stale.txt"));
    EXPECT_TRUE(Models::modelsExist(folder()));
}

TEST_F(ParakeetLanguageModelsTests, VocabulariesAreArraysOrObjectsOfPieces) {
    testmodels::writeParakeetModelSet(folder(), {.version = AsrModelVersion::tdtJa});
    const fs::path vocabulary = folder() / "vocab.json";
    writeText(vocabulary, R"(["<unk>", "a", "b"])");
    EXPECT_EQ(Models::load(folder()).vocabulary, (TokenVocabulary{{0, "<unk>"}, {1, "a"}, {2, "b"}}));
    writeText(vocabulary, R"({"7": "x", "seven": "y"})");
    EXPECT_EQ(Models::load(folder()).vocabulary, (TokenVocabulary{{7, "x"}}));

    const std::string unusable =
        "Failed to load ASR models: Failed to parse vocab.json - expected array or dictionary format";
    for (const std::string text : {"not json at all", "[1, 2]", R"({"0": 1})", "\"text\""}) {
        writeText(vocabulary, text);
        EXPECT_EQ(failureOf([&] { (void)Models::load(folder()); }), unusable) << text;
    }
    fs::remove(vocabulary);
    EXPECT_EQ(failureOf([&] { (void)Models::load(folder()); }),
              "ASR model 'vocab.json' not found at: " + vocabulary.string());
}

TEST_F(ParakeetLanguageModelsTests, EitherEncoderOfATwoEncoderBuildCounts) {
    const auto description = ParakeetLanguageModels<TwoEncoderConfig>::description();
    EXPECT_EQ(description.chosenEncoder(true), "EncoderInt8.mlmodelc");
    EXPECT_EQ(description.chosenEncoder(false), "EncoderFp32.mlmodelc");
    ParakeetLanguageModelDescription unnamed = description;
    unnamed.fp32EncoderFileName = std::nullopt;
    EXPECT_EQ(unnamed.chosenEncoder(false), "EncoderInt8.mlmodelc");

    const fs::path set = state_.root() / "two";
    for (const std::string name : {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "vocab.json"}) writeText(set / name, "");
    EXPECT_FALSE(ParakeetLanguageModels<TwoEncoderConfig>::modelsExist(set));
    writeText(set / "EncoderFp32.mlmodelc", "");
    EXPECT_TRUE(ParakeetLanguageModels<TwoEncoderConfig>::modelsExist(set));
    EXPECT_FALSE(ParakeetLanguageModelSets::modelsExist(unnamed, set));
}

}  // namespace
}  // namespace sonarith
