#include "whisper/ModelUtilities.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/Error.hpp"
#include "speech/hub/HFClient.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/support/TempState.hpp"
#include "tests/whisper/LyreboxLogCapture.hpp"
#include "tools/whisper_test_models/WhisperTestModels.hpp"
#include "whisper/Constants.hpp"
#include "whisper/WhisperTokenizerWrapper.hpp"
#include "whisper/hub/HubApi.hpp"

namespace {

namespace fs = std::filesystem;
namespace ModelUtilities = lyrebox::ModelUtilities;
using lyrebox::ModelVariant;
using lyrebox::WhisperTokenizerWrapper;
using quorvexcore::Logging;
using sonarith::testing::FakeHub;

TEST(ModelFileList, KeepsSizeFoldersSortedBySizeThenText) {
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{"openai_whisper-large-v3/AudioEncoder.mlmodelc/weights/weight.bin", "openai_whisper-tiny.en/config.json",
          "openai_whisper-tiny/config.json", "openai_whisper-base/config.json", "config.json"},
         {"openai_whisper-tiny", "openai_whisper-tiny.en", "openai_whisper-base", "openai_whisper-large-v3"}},
        // "small_216MB/" holds no size key with its slash; only "large" names
        // match without one.
        {{"openai_whisper-small_216MB/AudioEncoder.mlmodelc/model.mil", "openai_whisper-small/config.json"},
         {"openai_whisper-small"}},
        {{"openai_whisper-large-v2/a", "distil-whisper_distil-large-v3/a", "openai_whisper-medium.en/a",
          "openai_whisper-large-v3_947MB/a", "openai_whisper-large-v3-v20240930_626MB/a", "openai_whisper-large-v3/a"},
         {"openai_whisper-medium.en", "distil-whisper_distil-large-v3", "openai_whisper-large-v2",
          "openai_whisper-large-v3", "openai_whisper-large-v3-v20240930_626MB", "openai_whisper-large-v3_947MB"}},
        {{}, {}},
    };
    for (const auto& [paths, expected] : cases) {
        EXPECT_EQ(ModelUtilities::formatModelFiles(paths), expected) << ::testing::PrintToString(paths);
    }
}

TEST(ModelVariantDetection, VocabularyAndEncoderWidthNameTheSize) {
    const std::vector<std::tuple<int, int, ModelVariant>> cases = {
        {51865, 1280, ModelVariant::largev2}, {51865, 384, ModelVariant::tiny},  {51865, 999, ModelVariant::base},
        {51864, 1280, ModelVariant::baseEn},  {51864, 768, ModelVariant::smallEn}, {51866, 384, ModelVariant::largev3},
    };
    lyrebox::testing::LyreboxLogCapture log(Logging::LogLevel::debug);
    for (const auto& [logits, encoder, expected] : cases) {
        EXPECT_EQ(ModelUtilities::detectVariant(logits, encoder), expected) << logits << " " << encoder;
    }
    EXPECT_TRUE(log.messages.empty());

    EXPECT_EQ(ModelUtilities::detectVariant(50000, 384), ModelVariant::base);
    EXPECT_EQ(log.messages, std::vector<std::string>{"Unrecognized vocabulary size: 50000, defaulting to base variant"});

    EXPECT_EQ(ModelUtilities::tokenizerNameForVariant(ModelVariant::largev3), "openai/whisper-large-v3");
    EXPECT_EQ(ModelUtilities::tokenizerNameForVariant(ModelVariant::tinyEn), "openai/whisper-tiny.en");
}

TEST(ModelSupportLookup, WithoutTableTheBuiltInOneAnswers) {
    const auto& builtIn = lyrebox::Constants::fallbackModelSupportConfig();
    const lyrebox::ModelSupport expected = builtIn.deviceSupports.at(3).models;  // the class of "Mac14"
    EXPECT_EQ(lyrebox::modelSupport("Mac14,2"), expected);
    EXPECT_EQ(ModelUtilities::modelSupport("Mac14,2"), expected);

    const lyrebox::DefaultAndDisabledModels older = lyrebox::defaultAndDisabledModels("Mac14,2");
    EXPECT_EQ(older.defaultModel, expected.defaultModel);
    EXPECT_EQ(older.disabled, expected.disabled);

    // A given table is the one asked.
    const lyrebox::ModelSupportConfig own("own", "1", {{std::nullopt, {"Mac14"}, {"x_tiny", {"x_tiny"}, {}}}}, false);
    EXPECT_EQ(lyrebox::modelSupport("Mac14,2", own).defaultModel, "x_tiny");
}

// A tokenizer repository "openai/whisper-base" on 127.0.0.1 (REGISTRY_URL
// points at it) serving the generated tokenizer files.
class TokenizerLoading : public ::testing::Test {
protected:
    void SetUp() override {
        for (std::string_view name : sonarith::HFClient::tokenVariables) state_.setEnv(std::string(name), std::nullopt);
        const auto files = lyrebox::testing::makeWhisperTestTokenizer();
        hub_.put("tokenizer.json", files.tokenizerJSON);
        hub_.put("tokenizer_config.json", files.configurationJSON);
        hub_.put("README.md", "not a tokenizer file");
        hub_.publish();
    }

    static fs::path hubFolderBelow(const fs::path& base) { return base / "models" / "openai" / "whisper-base"; }

    std::vector<std::string> checkingLines(const std::vector<std::string>& messages) const {
        std::vector<std::string> lines;
        std::copy_if(messages.begin(), messages.end(), std::back_inserter(lines),
                     [](const std::string& line) { return line.starts_with("Checking for local tokenizer at "); });
        return lines;
    }

    static const WhisperTokenizerWrapper& wrapper(const std::shared_ptr<lyrebox::WhisperTokenizer>& tokenizer) {
        return dynamic_cast<const WhisperTokenizerWrapper&>(*tokenizer);
    }

    tolvane::testing::TempState state_;
    FakeHub hub_{state_, "openai/whisper-base"};
};

TEST_F(TokenizerLoading, WithoutFoldersOnlyTheHubFolderIsCheckedAndALocalTokenizerIsUsed) {
    const fs::path hubFolder = hubFolderBelow(lyrebox::HubApi::defaultDownloadBase());
    lyrebox::testing::writeWhisperTestTokenizer(hubFolder);

    lyrebox::testing::LyreboxLogCapture log(Logging::LogLevel::debug);
    const auto tokenizer = lyrebox::loadTokenizer(ModelVariant::base, std::nullopt);

    EXPECT_EQ(wrapper(tokenizer).tokenizerFolder(), hubFolder);
    EXPECT_EQ(tokenizer->convertTokenToId("<|endoftext|>"), 50257);
    EXPECT_EQ(hub_.server.requestCount(), 0u);
    EXPECT_EQ(log.messages, (std::vector<std::string>{
                                "Checking for local tokenizer at " + (hubFolder / "tokenizer.json").string() + " - found",
                                "Found local tokenizer at " + hubFolder.string(),
                                "Loading tokenizer from " + hubFolder.string()}));
}

TEST_F(TokenizerLoading, SearchesHubFolderThenTokenizerFolderThenExtraFoldersInOrder) {
    const fs::path tokenizerFolder = state_.root() / "tokenizers";
    const fs::path emptyExtra = state_.root() / "extra-empty";
    const fs::path filledExtra = state_.root() / "extra-filled";
    const fs::path unreached = state_.root() / "extra-unreached";
    fs::create_directories(emptyExtra);
    lyrebox::testing::writeWhisperTestTokenizer(filledExtra);
    lyrebox::testing::writeWhisperTestTokenizer(unreached);

    lyrebox::testing::LyreboxLogCapture log(Logging::LogLevel::debug);
    const auto tokenizer = ModelUtilities::loadTokenizer({.variant = ModelVariant::base,
                                                          .tokenizerFolder = tokenizerFolder,
                                                          .additionalSearchPaths = {emptyExtra, filledExtra, unreached},
                                                          .useBackgroundSession = false});

    EXPECT_EQ(wrapper(tokenizer).tokenizerFolder(), filledExtra);
    EXPECT_EQ(hub_.server.requestCount(), 0u);
    const auto line = [](const fs::path& folder, bool found) {
        return "Checking for local tokenizer at " + (folder / "tokenizer.json").string() +
               (found ? " - found" : " - not found");
    };
    EXPECT_EQ(checkingLines(log.messages),
              (std::vector<std::string>{line(hubFolderBelow(tokenizerFolder), false), line(tokenizerFolder, false),
                                        line(emptyExtra, false), line(filledExtra, true)}));
}

TEST_F(TokenizerLoading, LocalTokenizerWithoutConfigurationIsReplacedFromTheHub) {
    const fs::path tokenizerFolder = state_.root() / "tokenizers";
    const fs::path hubFolder = hubFolderBelow(tokenizerFolder);
    fs::create_directories(hubFolder);
    sonarith::testing::writeText(hubFolder / "tokenizer.json", lyrebox::testing::makeWhisperTestTokenizer().tokenizerJSON);

    lyrebox::testing::LyreboxLogCapture log(Logging::LogLevel::debug);
    const auto tokenizer = lyrebox::loadTokenizer(ModelVariant::base, tokenizerFolder);

    EXPECT_EQ(wrapper(tokenizer).tokenizerFolder(), hubFolder);
    EXPECT_EQ(hub_.fileRequestCount("tokenizer_config.json"), 1u);
    EXPECT_EQ(hub_.fileRequestCount("README.md"), 0u);
    EXPECT_TRUE(fs::exists(hubFolder / "tokenizer_config.json"));
    const auto at = [&](std::string_view text) { return std::find(log.messages.begin(), log.messages.end(), text); };
    const auto missing = at("Tokenizer configuration not found in local config");
    const auto downloading = at("Downloading tokenizer from Hub at file://" + hubFolder.string());
    ASSERT_NE(missing, log.messages.end());
    ASSERT_NE(downloading, log.messages.end());
    EXPECT_LT(missing, downloading);
}

TEST_F(TokenizerLoading, BrokenLocalTokenizerIsLoggedAndReplacedFromTheHub) {
    const fs::path tokenizerFolder = state_.root() / "tokenizers";
    lyrebox::testing::writeWhisperTestTokenizer(tokenizerFolder);
    sonarith::testing::writeText(tokenizerFolder / "tokenizer.json", "{ not json");

    lyrebox::testing::LyreboxLogCapture log(Logging::LogLevel::debug);
    const auto tokenizer = lyrebox::loadTokenizer(ModelVariant::base, tokenizerFolder);

    EXPECT_EQ(wrapper(tokenizer).tokenizerFolder(), hubFolderBelow(tokenizerFolder));
    EXPECT_TRUE(std::any_of(log.messages.begin(), log.messages.end(), [](const std::string& line) {
        return line.starts_with("Error loading local tokenizer: ");
    }));
}

TEST_F(TokenizerLoading, UnreachableHubWithoutLocalFilesFailsWithTheHubError) {
    tolvane::testing::HttpTestServer closed;
    const std::string closedEndpoint = closed.baseURL();
    closed.stop();
    state_.setEnv("REGISTRY_URL", closedEndpoint);
    const fs::path tokenizerFolder = state_.root() / "tokenizers";

    std::string hubError;
    try {
        const lyrebox::HubApi hub({.downloadBase = tokenizerFolder,
                                   .hfToken = std::nullopt,
                                   .endpoint = closedEndpoint,
                                   .useBackgroundSession = false,
                                   .useOfflineMode = std::nullopt});
        (void)hub.snapshot({"openai/whisper-base"}, {"tokenizer.json"});
    } catch (const tolvane::Error& error) {
        hubError = error.description();
    }
    ASSERT_FALSE(hubError.empty());

    lyrebox::testing::LyreboxLogCapture log(Logging::LogLevel::debug);
    try {
        (void)lyrebox::loadTokenizer(ModelVariant::base, tokenizerFolder);
        ADD_FAILURE() << "loading succeeded";
    } catch (const tolvane::Error& error) {
        EXPECT_EQ(error.description(), hubError);
    }
    EXPECT_EQ(log.messages.back().rfind("Downloading tokenizer from Hub at ", 0), 0u) << log.messages.back();
}

}  // namespace
