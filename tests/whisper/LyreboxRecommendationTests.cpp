#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "speech/hub/HFClient.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/support/TempState.hpp"
#include "tests/whisper/LyreboxLogCapture.hpp"
#include "whisper/Constants.hpp"
#include "whisper/Lyrebox.hpp"
#include "whisper/quorvexcore/ProcessInfo.hpp"

namespace {

namespace fs = std::filesystem;
using lyrebox::Lyrebox;
using lyrebox::ModelSupportConfig;
using quorvexcore::Logging;
using sonarith::testing::FakeHub;

// A support table naming only the "Mac14" machines.
constexpr std::string_view mac14OnlyTable =
    R"({"name":"lyrebox-coreml","version":"0.9","device_support":[{"chips":"M2","identifiers":["Mac14"],)"
    R"("models":{"default":"openai_whisper-tiny","supported":["openai_whisper-tiny","openai_whisper-tiny.en"]}}]})";

// A table of its own, not merged with the built-in one.
constexpr std::string_view ownTable =
    R"({"name":"elsewhere","version":"1","device_support":[{"identifiers":["Macmini9"],)"
    R"("models":{"default":"x_base","supported":["x_base"]}}]})";

const ModelSupportConfig& builtInTable() { return lyrebox::Constants::fallbackModelSupportConfig(); }

// The model repository on 127.0.0.1 (REGISTRY_URL points at it).
class SupportTable : public ::testing::Test {
protected:
    void SetUp() override {
        for (std::string_view name : sonarith::HFClient::tokenVariables) state_.setEnv(std::string(name), std::nullopt);
    }

    Lyrebox::RemoteConfigRequest request(std::string configName = "config.json") const {
        return {.from = "quorvexinc/lyrebox-coreml",
                .downloadBase = base_,
                .token = std::nullopt,
                .remoteConfigName = std::move(configName),
                .endpoint = hub_.server.baseURL(),
                .deviceName = "Macmini9,1"};
    }

    Lyrebox::RemoteConfigRequest unreachable() {
        closed_.stop();
        auto asked = request();
        asked.endpoint = closed_.baseURL();
        return asked;
    }

    static std::vector<std::string> linesStartingWith(const std::vector<std::string>& messages, std::string_view start) {
        std::vector<std::string> lines;
        std::copy_if(messages.begin(), messages.end(), std::back_inserter(lines),
                     [&](const std::string& line) { return line.starts_with(start); });
        return lines;
    }

    tolvane::testing::TempState state_;
    FakeHub hub_{state_, "quorvexinc/lyrebox-coreml"};
    tolvane::testing::HttpTestServer closed_;
    fs::path base_ = state_.root() / "whisper-base";
};

TEST_F(SupportTable, UnreachableHubGivesTheBuiltInTableAfterOneErrorLine) {
    lyrebox::testing::LyreboxLogCapture log(Logging::LogLevel::error);
    EXPECT_EQ(Lyrebox::fetchModelSupportConfig(unreachable()), builtInTable());
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_TRUE(log.messages[0].starts_with("Fetch model support config failed with error: ")) << log.messages[0];

    EXPECT_EQ(Lyrebox::recommendedRemoteModels(unreachable()), builtInTable().modelSupport("Macmini9,1"));
}

TEST_F(SupportTable, MissingFileIsAnsweredWithTheBuiltInTable) {
    hub_.put("openai_whisper-tiny/config.json", std::string(ownTable));
    hub_.publish();

    lyrebox::testing::LyreboxLogCapture log(Logging::LogLevel::info);
    EXPECT_EQ(Lyrebox::fetchModelSupportConfig(request()), builtInTable());
    EXPECT_EQ(log.messages, std::vector<std::string>{
                                R"(No config files found matching "config.json" in quorvexinc/lyrebox-coreml, using fallback)"});
}

TEST_F(SupportTable, SeveralMatchesAreNamedAndTheFirstListedIsRead) {
    hub_.put("config.json", std::string(ownTable));
    hub_.put("sub/config.json", std::string(mac14OnlyTable));
    hub_.publish();

    lyrebox::testing::LyreboxLogCapture log(Logging::LogLevel::info);
    const ModelSupportConfig table = Lyrebox::fetchModelSupportConfig(request("*config.json"));

    EXPECT_EQ(table, ModelSupportConfig::fromJSON(ownTable));
    EXPECT_EQ(log.messages, std::vector<std::string>{R"(Multiple config files found (2): ["config.json", )"
                                                     R"("sub/config.json"]. Using first matching file: config.json)"});
    EXPECT_EQ(hub_.fileRequestCount("sub/config.json"), 0u);
}

TEST_F(SupportTable, BrokenTableIsAnsweredWithTheBuiltInTable) {
    hub_.put("config.json", R"({"name":"lyrebox-coreml"})");
    hub_.publish();

    lyrebox::testing::LyreboxLogCapture log(Logging::LogLevel::error);
    EXPECT_EQ(Lyrebox::fetchModelSupportConfig(request()), builtInTable());
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_TRUE(log.messages[0].starts_with("Fetch model support config failed with error: "));
}

TEST_F(SupportTable, ListedPathLeavingTheRepositoryIsRefused) {
    // A file beside the download base that a "../" path would reach.
    fs::create_directories(base_ / "models" / "quorvexinc");
    sonarith::testing::writeText(base_ / "models" / "quorvexinc" / "config.json", std::string(ownTable));
    hub_.put("config.json", std::string(ownTable));
    hub_.publish();
    const nlohmann::json page = nlohmann::json::array(
        {{{"type", "file"}, {"path", "../config.json"}, {"size", ownTable.size()}, {"oid", "0"}}});
    tolvane::testing::HttpTestResponse hostile;
    hostile.body = page.dump();
    hostile.contentType = "application/json";
    hub_.server.on("GET", hub_.treeURLPath(""), hostile);

    lyrebox::testing::LyreboxLogCapture log(Logging::LogLevel::error);
    EXPECT_EQ(Lyrebox::fetchModelSupportConfig(request("*config.json")), builtInTable());
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_TRUE(log.messages[0].starts_with("Fetch model support config failed with error: "));
    EXPECT_EQ(hub_.fileRequestCount(), 0u);
}

TEST_F(SupportTable, RepositoryTableCoveringSomeMachinesStillAnswersOthersFromTheMergedClasses) {
    hub_.put("config.json", std::string(mac14OnlyTable));
    hub_.publish();

    const lyrebox::ModelSupport support = Lyrebox::recommendedRemoteModels(request());
    const lyrebox::ModelSupport& m1 = builtInTable().deviceSupports.at(2).models;  // the "Macmini9,1" class
    EXPECT_EQ(support.defaultModel, m1.defaultModel);
    EXPECT_EQ(support.supported, m1.supported);

    auto mac14 = request();
    mac14.deviceName = "Mac14,2";
    EXPECT_EQ(Lyrebox::recommendedRemoteModels(mac14).defaultModel, "openai_whisper-tiny");
    EXPECT_EQ(hub_.fileRequestCount("config.json"), 1u);  // the second call finds it in place
}

TEST_F(SupportTable, AvailableModelsAreMatchedOnceAndSortedBySize) {
    const auto asked = unreachable();
    EXPECT_EQ(Lyrebox::fetchAvailableModels(asked, {"*"}),
              (std::vector<std::string>{"openai_whisper-tiny", "openai_whisper-tiny.en", "openai_whisper-base",
                                        "openai_whisper-base.en", "openai_whisper-small", "openai_whisper-small.en",
                                        "distil-whisper_distil-large-v3", "distil-whisper_distil-large-v3_594MB",
                                        "openai_whisper-large-v2", "openai_whisper-large-v2_949MB",
                                        "openai_whisper-large-v3", "openai_whisper-large-v3-v20240930_626MB",
                                        "openai_whisper-large-v3_947MB"}));
    EXPECT_EQ(Lyrebox::fetchAvailableModels(asked, {"*tiny", "openai_whisper-tiny*"}),
              (std::vector<std::string>{"openai_whisper-tiny", "openai_whisper-tiny.en"}));
    EXPECT_EQ(Lyrebox::fetchAvailableModels(asked, {}), std::vector<std::string>{});
    EXPECT_EQ(Lyrebox::fetchAvailableModels(asked, {"nothing*"}), std::vector<std::string>{});
}

TEST(Recommendation, RecommendedModelsComeFromTheBuiltInTable) {
    lyrebox::testing::LyreboxLogCapture log(Logging::LogLevel::debug);
    const std::string& machine = quorvexcore::ProcessInfo::hwModel();
    const lyrebox::ModelSupport support = Lyrebox::recommendedModels();
    ASSERT_FALSE(log.messages.empty());
    EXPECT_EQ(log.messages.front(), "Running on " + machine);
    EXPECT_EQ(support, builtInTable().modelSupport(machine));
}

}  // namespace
