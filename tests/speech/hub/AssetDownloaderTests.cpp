#include "platform/log/LogSinks.hpp"
#include "platform/net/HttpClient.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/hub/AssetDownloader.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using sonarith::AssetDownloader;
using sonarith::testing::readText;
using sonarith::testing::writeText;
using tolvane::testing::HttpTestResponse;

class Assets : public ::testing::Test {
protected:
    void SetUp() override { state_.setEnv("TOLVANE_LOG_PRIVATE", "1"); }

    AssetDownloader::Descriptor descriptor(AssetDownloader::TransferMode mode, bool skipIfExists = true) const {
        return {"English lexicon", server_.url("/lexicon.json"), state_.root() / "cache" / "kokoro" / "lexicon.json",
                skipIfExists, std::move(mode)};
    }

    tolvane::testing::TempState state_;
    tolvane::testing::HttpTestServer server_;
    platform::HttpClient session_;
    sonarith::AppLogger logger_{"Assets"};
};

TEST_F(Assets, FetchesMissingAssetsInEitherMode) {
    server_.on("GET", "/lexicon.json", HttpTestResponse::text(200, "{\"a\":\"ei\"}"));
    for (const auto& mode : {AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter()),
                             AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover())}) {
        fs::remove_all(state_.root() / "cache");
        platform::ScopedLogCapture capture;
        const auto d = descriptor(mode);
        EXPECT_EQ(AssetDownloader::ensure(d, session_, logger_), d.destinationURL);
        EXPECT_EQ(readText(d.destinationURL), "{\"a\":\"ei\"}");
        const auto messages = capture.messages();
        EXPECT_NE(std::find(messages.begin(), messages.end(), "Downloading English lexicon\u2026"), messages.end());
        EXPECT_NE(std::find(messages.begin(), messages.end(), "Cached English lexicon at " + d.destinationURL.string()),
                  messages.end());
    }
}

TEST_F(Assets, PresentAssetsAreKeptUnlessRefetchIsAsked) {
    server_.on("GET", "/lexicon.json", HttpTestResponse::text(200, "fresh"));
    const auto skip = descriptor(AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter()));
    writeText(skip.destinationURL, "");
    (void)AssetDownloader::ensure(skip, session_, logger_);
    EXPECT_EQ(readText(skip.destinationURL), "");
    EXPECT_EQ(server_.requestCount(), 0U);

    const auto refetch = descriptor(AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover()), false);
    (void)AssetDownloader::ensure(refetch, session_, logger_);
    EXPECT_EQ(readText(refetch.destinationURL), "fresh");
}

TEST_F(Assets, AFailedStatusLeavesTheDestinationAlone) {
    server_.on("GET", "/lexicon.json", HttpTestResponse::text(404, "missing"));
    const auto d = descriptor(AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter()), false);
    writeText(d.destinationURL, "old");
    try {
        (void)AssetDownloader::ensure(d, session_, logger_);
        ADD_FAILURE();
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.description(), "Unexpected response (status 404) while downloading English lexicon");
    }
    EXPECT_EQ(readText(d.destinationURL), "old");
    EXPECT_THROW((void)AssetDownloader::fetchData(server_.url("/lexicon.json"), "lexicon", session_, logger_),
                 AssetDownloader::Error);
}

}  // namespace
