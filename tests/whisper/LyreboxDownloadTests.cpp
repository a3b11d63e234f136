#include "whisper/Lyrebox.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "speech/hub/HFClient.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/support/TempState.hpp"
#include "tests/whisper/LyreboxLogCapture.hpp"
#include "whisper/Constants.hpp"
#include "whisper/WhisperError.hpp"

namespace {

namespace fs = std::filesystem;
using lyrebox::Lyrebox;
using lyrebox::WhisperError;
using quorvexcore::Logging;
using sonarith::testing::FakeHub;
using sonarith::testing::readText;

// A model repository on 127.0.0.1 with one small model set per folder name;
// REGISTRY_URL points at it, so it is also the default endpoint.
class WhisperModelDownload : public ::testing::Test {
protected:
    void SetUp() override {
        for (std::string_view name : sonarith::HFClient::tokenVariables) state_.setEnv(std::string(name), std::nullopt);
    }

    void publish(const std::vector<std::string>& folders) {
        for (const std::string& folder : folders) {
            hub_.put(folder + "/MelSpectrogram.mlmodelc/model.mil", "mel of " + folder);
            hub_.put(folder + "/TextDecoder.mlmodelc/weights/weight.bin", "decoder of " + folder);
        }
        hub_.put("config.json", "{}");
        hub_.publish();
    }

    std::size_t rootListings() const {
        const auto all = hub_.server.requests();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& request) {
            return request.path == hub_.treeURLPath("");
        }));
    }

    Lyrebox::DownloadRequest request(std::string variant) const {
        return {.variant = std::move(variant),
                .downloadBase = base_,
                .useBackgroundSession = false,
                .from = std::string(lyrebox::Constants::defaultModelRepository),
                .token = std::nullopt,
                .endpoint = lyrebox::Constants::defaultRemoteEndpoint(),
                .progressCallback = {}};
    }

    fs::path repoFolder() const { return base_ / "models" / "quorvexinc" / "lyrebox-coreml"; }

    tolvane::testing::TempState state_;
    FakeHub hub_{state_, "quorvexinc/lyrebox-coreml"};
    fs::path base_ = state_.root() / "whisper-base";
};

TEST_F(WhisperModelDownload, OneMatchingFolderIsListedOnceAndFetched) {
    publish({"openai_whisper-tiny", "openai_whisper-tiny.en", "openai_whisper-base"});
    std::mutex mutex;
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    auto asked = request("tiny");
    asked.progressCallback = [&](const lyrebox::Progress& progress) {
        std::lock_guard guard(mutex);
        reports.emplace_back(progress.completedUnitCount(), progress.totalUnitCount());
    };

    lyrebox::testing::LyreboxLogCapture log(Logging::LogLevel::debug);
    const fs::path folder = Lyrebox::download(asked);

    EXPECT_EQ(folder, repoFolder() / "openai_whisper-tiny");
    // One search listing, then the snapshot's own listing of the folder.
    EXPECT_EQ(std::count_if(log.messages.begin(), log.messages.end(),
                            [](const std::string& m) { return m.starts_with("Searching for models matching"); }),
              1);
    EXPECT_EQ(rootListings(), 2U);
    EXPECT_EQ(readText(folder / "MelSpectrogram.mlmodelc" / "model.mil"), "mel of openai_whisper-tiny");
    EXPECT_EQ(hub_.fileRequestCount(), 2U);
    EXPECT_FALSE(fs::exists(repoFolder() / "openai_whisper-tiny.en"));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), (std::pair<std::int64_t, std::int64_t>{2, 2}));
}

TEST_F(WhisperModelDownload, SeveralMatchesRetryWithTheOpenAIPattern) {
    publish({"distil-whisper_distil-large-v3", "openai_whisper-large-v3"});
    lyrebox::testing::LyreboxLogCapture log(Logging::LogLevel::debug);

    const fs::path folder = Lyrebox::download(request("large-v3"));

    EXPECT_EQ(folder, repoFolder() / "openai_whisper-large-v3");
    // Two search listings, then the snapshot's own.
    EXPECT_EQ(rootListings(), 3U);
    EXPECT_NE(std::find(log.messages.begin(), log.messages.end(), R"(Multiple models found matching "*large-v3/*")"),
              log.messages.end());
    EXPECT_EQ(log.messages.front(),
              R"(Searching for models matching "*large-v3/*" in model quorvexinc/lyrebox-coreml)");
    EXPECT_NE(std::find(log.messages.begin(), log.messages.end(), "Downloading model openai_whisper-large-v3..."),
              log.messages.end());
    EXPECT_TRUE(fs::exists(folder / "TextDecoder.mlmodelc" / "weights" / "weight.bin"));
    EXPECT_FALSE(fs::exists(repoFolder() / "distil-whisper_distil-large-v3"));
}

TEST_F(WhisperModelDownload, NoneOrSeveralFoldersFailWithModelsUnavailable) {
    publish({"openai_whisper-large-v3", "openai_whisper-turbo-large-v3", "openai_whisper-base"});
    struct Case {
        std::string variant;
        std::string messageStart;
    };
    const std::vector<Case> cases = {
        {"tiny", R"(No models found matching "*openai*tiny/*" in model quorvexinc/lyrebox-coreml)"},
        {"large-v3", R"(Multiple models found matching "*openai*large-v3/*" in model quorvexinc/lyrebox-coreml)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        const std::size_t before = rootListings();
        try {
            (void)Lyrebox::download(request(c.variant));
            ADD_FAILURE() << "downloaded";
        } catch (const WhisperError& error) {
            EXPECT_EQ(error.errorCase(), WhisperError::Case::modelsUnavailable);
            EXPECT_EQ(std::string(error.what()), c.messageStart);
        }
        EXPECT_EQ(rootListings() - before, 2U);
    }
    EXPECT_EQ(hub_.fileRequestCount(), 0U);
    EXPECT_FALSE(fs::exists(repoFolder()));
}

}  // namespace
