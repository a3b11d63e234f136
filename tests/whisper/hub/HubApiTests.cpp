#include "whisper/hub/HubApi.hpp"

#include "speech/hub/DownloadError.hpp"
#include "speech/hub/HFClient.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using lyrebox::HubApi;
using lyrebox::Progress;
using sonarith::DownloadError;
using sonarith::testing::FakeHub;
using sonarith::testing::readText;
using tolvane::testing::HttpTestResponse;
using tolvane::testing::HttpTestServer;
using tolvane::testing::RecordedRequest;

const std::string kHubRepository = "quorvexinc/hub-test";

class HubClient : public ::testing::Test {
protected:
    void SetUp() override {
        for (std::string_view name : sonarith::HFClient::tokenVariables) state_.setEnv(std::string(name), std::nullopt);
        hub_.put("a/one.bin", std::string(5000, 'x'));
        hub_.put("a/deep/two.txt", "two");
        hub_.put("b/other.txt", "other");
        hub_.publish();
    }

    HubApi client(std::optional<bool> offline = std::nullopt, std::optional<std::string> token = std::nullopt) {
        return HubApi({.downloadBase = base_,
                       .hfToken = std::move(token),
                       .endpoint = hub_.server.baseURL(),
                       .useBackgroundSession = false,
                       .useOfflineMode = offline});
    }

    std::size_t requestsWithAuthorization(const HttpTestServer& server) const {
        const auto all = server.requests();
        return static_cast<std::size_t>(std::count_if(
            all.begin(), all.end(), [](const RecordedRequest& r) { return r.header("Authorization").has_value(); }));
    }

    tolvane::testing::TempState state_;
    FakeHub hub_{state_, kHubRepository};
    fs::path base_ = state_.root() / "hub-base";
    HubApi::Repo repo_{kHubRepository};
};

TEST_F(HubClient, SnapshotReportsEveryStepAndFetchesPresentFilesOnlyOnce) {
    std::mutex mutex;
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    const auto record = [&](const Progress& progress) {
        std::lock_guard guard(mutex);
        reports.emplace_back(progress.completedUnitCount(), progress.totalUnitCount());
    };

    EXPECT_EQ(client().getFilenames(repo_, {"a/*"}), (std::vector<std::string>{"a/deep/two.txt", "a/one.bin"}));
    const fs::path folder = client().snapshot(repo_, {"a/*"}, record);

    EXPECT_EQ(folder, base_ / "models" / "quorvexinc" / "hub-test");
    EXPECT_EQ(readText(folder / "a" / "one.bin"), std::string(5000, 'x'));
    EXPECT_EQ(readText(folder / "a" / "deep" / "two.txt"), "two");
    EXPECT_FALSE(fs::exists(folder / "b"));
    // Nothing but the repository's files is left.
    EXPECT_FALSE(fs::exists(folder / ".partial"));
    ASSERT_FALSE(reports.empty());
    for (const auto& [completed, total] : reports) {
        EXPECT_EQ(total, 2);
        EXPECT_LE(completed, total);
    }
    EXPECT_EQ(reports.back().first, 2);
    EXPECT_EQ(hub_.fileRequestCount(), 2U);

    reports.clear();
    EXPECT_EQ(client().snapshot(repo_, {"a/*"}, record), folder);
    EXPECT_EQ(hub_.fileRequestCount(), 2U);
    EXPECT_EQ(reports.back(), (std::pair<std::int64_t, std::int64_t>{2, 2}));
}

TEST_F(HubClient, OfflineModeAnswersFromTheLocalFolderWithoutRequests) {
    EXPECT_THROW((void)client(true).snapshot(repo_, {"a/*"}), DownloadError);

    (void)client().snapshot(repo_, {"a/*"});
    const std::size_t before = hub_.server.requestCount();

    const HubApi offline = client(true);
    EXPECT_EQ(offline.getFilenames(repo_, {"*.txt"}), (std::vector<std::string>{"a/deep/two.txt"}));
    EXPECT_EQ(offline.snapshot(repo_, {"a/*"}), base_ / "models" / "quorvexinc" / "hub-test");
    EXPECT_TRUE(offline.getFilenames(repo_, {"b/*"}).empty());
    EXPECT_EQ(hub_.server.requestCount(), before);
}

TEST_F(HubClient, HostileListingFailsAndWritesNothingOutsideTheBase) {
    for (const std::string path : {"../x", "/tmp/x", "a/../../x"}) {
        SCOPED_TRACE(path);
        HttpTestResponse listing;
        listing.contentType = "application/json";
        listing.body = R"([{"type":"file","path":")" + path + R"(","size":3,"oid":"0"}])";
        hub_.server.on("GET", hub_.treeURLPath(""), listing);

        try {
            (void)client().snapshot(repo_, {"*"});
            ADD_FAILURE() << "the listing was accepted";
        } catch (const DownloadError& error) {
            EXPECT_EQ(error.kind(), DownloadError::Case::invalidResponse);
        }
        EXPECT_EQ(hub_.fileRequestCount(), 0U);
        EXPECT_FALSE(fs::exists(base_));
        EXPECT_FALSE(fs::exists(state_.root() / "x"));
    }
    EXPECT_THROW((void)client().localRepoLocation({"../escape"}), tolvane::Error);
}

TEST_F(HubClient, TokenGoesOnlyToTheEndpointOriginAlsoAfterARedirect) {
    HttpTestServer elsewhere;
    const std::string content(5000, 'x');
    elsewhere.on("GET", "/blob", [&](const RecordedRequest&) {
        HttpTestResponse response;
        response.contentType = "application/octet-stream";
        response.body = content;
        return response;
    });
    hub_.server.on("GET", hub_.fileURLPath("a/one.bin"), HttpTestResponse::redirect(elsewhere.url("/blob")));

    const fs::path folder = client(std::nullopt, "secret-token").snapshot(repo_, {"a/one.bin"});

    EXPECT_EQ(readText(folder / "a" / "one.bin"), content);
    ASSERT_GE(elsewhere.requestCount(), 1U);
    EXPECT_EQ(requestsWithAuthorization(elsewhere), 0U);
    for (const RecordedRequest& request : hub_.server.requests()) {
        EXPECT_EQ(request.header("Authorization"), "Bearer secret-token") << request.path;
    }

    // A token for another endpoint is not sent to this one.
    state_.setEnv("HF_TOKEN", "environment-token");
    const HubApi other({.downloadBase = base_,
                        .hfToken = std::nullopt,
                        .endpoint = elsewhere.baseURL(),
                        .useBackgroundSession = false,
                        .useOfflineMode = std::nullopt});
    EXPECT_THROW((void)other.getFilenames(repo_, {"*"}), tolvane::Error);
    EXPECT_EQ(requestsWithAuthorization(hub_.server), hub_.server.requestCount());
    EXPECT_EQ(elsewhere.requests().back().header("Authorization"), "Bearer environment-token");
}

TEST(HubClientDefaults, DownloadBaseComesFromTheApplicationSupportProvider) {
    tolvane::testing::TempState state;
    state.setEnv("XDG_DATA_HOME", (state.root() / "data").string());
    EXPECT_EQ(HubApi::defaultDownloadBase(), state.root() / "data" / "huggingface");
    lyrebox::setApplicationSupportProvider([&] { return state.root() / "support"; });
    EXPECT_EQ(HubApi::defaultDownloadBase(), state.root() / "support" / "huggingface");
    lyrebox::setApplicationSupportProvider({});
    EXPECT_EQ(HubApi().downloadBase(), state.root() / "data" / "huggingface");
    EXPECT_EQ(HubApi::Repo{"owner/name"}.description(), "model owner/name");
}

}  // namespace
