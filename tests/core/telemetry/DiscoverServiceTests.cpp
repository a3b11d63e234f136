#include "core/telemetry/DiscoverService.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/log/LogSinks.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

const std::string validFeed =
    R"({"version":3,"featuredIndex":9,"extra":true,"items":[)"
    R"({"id":"a","type":"tip","title":"T","body":"B","icon":"star","url":null},)"
    R"({"id":"b","type":"quote","title":"Q","body":"B2","icon":"quote","attribution":"Someone"}]})";

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(DiscoverFeed, DecodesWholeDocumentsOnly) {
    const auto feed = DiscoverFeed::decode(validFeed).value();
    EXPECT_EQ(feed.version, 3);
    ASSERT_EQ(feed.items.size(), 2u);
    EXPECT_EQ(feed.items[0].url, std::nullopt);
    EXPECT_EQ(feed.items[1].attribution, "Someone");
    EXPECT_EQ(feed.featuredItem()->id, "b");
    DiscoverFeed negative = feed;
    negative.featuredIndex = -3;
    EXPECT_EQ(negative.featuredItem()->id, "a");
    EXPECT_EQ(DiscoverFeed{}.featuredItem(), std::nullopt);
    EXPECT_EQ(DiscoverFeed::decode(DiscoverFeed::decode(validFeed)->encoded()), feed);

    for (const char* broken : {
             R"({"version":1,"featuredIndex":0,"items":[{"id":"a","type":"video","title":"","body":"","icon":""}]})",
             R"({"version":1,"featuredIndex":0,"items":[{"id":"a","type":"tip","title":"","body":""}]})",
             R"({"version":"1","featuredIndex":0,"items":[]})",
             R"({"version":1,"featuredIndex":0,"items":[{"id":"a","type":"tip","title":"","body":"","icon":"","url":5}]})",
             "not json"}) {
        EXPECT_EQ(DiscoverFeed::decode(broken), std::nullopt) << broken;
    }
}

class DiscoverServiceTest : public ::testing::Test {
protected:
    std::string cachePath() const { return (state_.root() / "missing-folder" / "discover-cache.json").string(); }

    testing::TempState state_;
    testing::HttpTestServer server_;
};

TEST_F(DiscoverServiceTest, LoadsCacheThenFallbackThenEmpty) {
    const std::string fallback =
        R"({"version":1,"featuredIndex":0,"items":[{"id":"f","type":"tip","title":"","body":"","icon":""}]})";
    platform::ScopedLogCapture log;
    DiscoverService service(server_.url("/feed"), cachePath(), bytes(fallback));
    EXPECT_EQ(service.loadContent().items.at(0).id, "f");
    EXPECT_TRUE(log.messages().empty());

    platform::createDirectories(state_.root() / "missing-folder");
    platform::replaceItem(cachePath(), R"({"version":1,"featuredIndex":0,"items":[{"id":"x","type":"odd","title":"","body":"","icon":""}]})");
    EXPECT_EQ(service.loadContent().items.at(0).id, "f");

    DiscoverService broken(server_.url("/feed"), cachePath(), bytes("{"));
    EXPECT_EQ(broken.loadContent(), DiscoverFeed{});
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Failed to decode both cache and fallback discover feeds"});
}

TEST_F(DiscoverServiceTest, FetchWritesTheReceivedBytesAndFailuresLeaveTheCache) {
    DiscoverService service(server_.url("/feed"), cachePath(), {});
    server_.on("GET", "/feed", testing::HttpTestResponse::text(200, validFeed));
    ASSERT_TRUE(service.fetchFresh().has_value());
    EXPECT_EQ(platform::readFile(cachePath()), validFeed);
    EXPECT_EQ(service.loadContent().version, 3);

    platform::ScopedLogCapture log;
    server_.on("GET", "/feed", testing::HttpTestResponse::text(404, "nope"));
    EXPECT_EQ(service.fetchFresh(), std::nullopt);
    server_.on("GET", "/feed", testing::HttpTestResponse::text(200, "{broken"));
    EXPECT_EQ(service.fetchFresh(), std::nullopt);
    EXPECT_EQ(platform::readFile(cachePath()), validFeed);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Discover feed fetch returned non-200 status",
                                                        "Failed to decode discover feed response"}));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(service.fetchFresh(stop.get_token()), std::nullopt);
}

TEST_F(DiscoverServiceTest, AddressesFromTheEnvironment) {
    state_.setEnv("TOLVANE_DISCOVER_URL", std::string("not a url"));
    EXPECT_EQ(DiscoverService(std::nullopt, std::nullopt, {}).feedURL(), std::nullopt);
    state_.setEnv("TOLVANE_DISCOVER_URL", server_.url("/d.json"));
    const DiscoverService service(std::nullopt, std::nullopt, {});
    EXPECT_EQ(service.feedURL(), server_.url("/d.json"));
    EXPECT_TRUE(service.cachePath().ends_with("/discover-cache.json"));
}

TEST_F(DiscoverServiceTest, ThoughtsPostMessageAndSystemFacts) {
    server_.on("POST", "/thoughts", testing::HttpTestResponse::text(200, ""));
    DiscoverThoughtsService service(server_.url("/thoughts"));
    service.submitThought("");
    const auto body = nlohmann::json::parse(server_.requests().at(0).body);
    EXPECT_EQ(body.at("message"), "");
    EXPECT_EQ(body.at("system_info").size(), 4u);
    EXPECT_TRUE(body.at("system_info").contains("mac_os_version"));

    server_.on("POST", "/thoughts", testing::HttpTestResponse::text(500, "internal detail"));
    try {
        service.submitThought("nice");
        FAIL();
    } catch (const DiscoverThoughtsError& error) {
        EXPECT_EQ(error.description(), "Server error. Please try again.");
    }
}

}  // namespace
}  // namespace tolvane
