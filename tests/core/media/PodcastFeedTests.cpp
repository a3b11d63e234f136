// Feed parsing, free-text podcast queries, episode matching, release dates
// and the query resolver over a scripted directory.
#include "core/media/PodcastErrors.hpp"
#include "core/media/PodcastFeedParser.hpp"
#include "core/media/PodcastQueryResolver.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using Episodes = std::vector<PodcastFeedEpisode>;

std::string rss(const std::string& items) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><rss xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd">)"
           R"(<channel><title>Channel title</title><enclosure url="https://c.example/channel.mp3" type="audio/mpeg"/>)" +
           items + "</channel></rss>";
}

template <typename E, typename F>
E thrownBy(F&& call) {
    try {
        call();
    } catch (const E& error) {
        return error;
    }
    ADD_FAILURE() << "nothing of the expected type was thrown";
    throw std::logic_error("no error");
}

TEST(PodcastFeedParserTests, ReadsAudioItemsInDocumentOrder) {
    const Episodes episodes = PodcastFeedParser::parse(rss(R"(
        <item><Title> First <![CDATA[& best]]> </Title><description></description>
              <itunes:summary> Summary text </itunes:summary><PUBDATE> Tue, 05 Mar 2024 23:30:00 -0800 </PUBDATE>
              <ITUNES:DURATION>1:02:03</ITUNES:DURATION>
              <enclosure url=" https://a.example/1 " type="AUDIO/MPEG"/></item>
        <item><title>Video</title><enclosure url="https://a.example/v.mp4" type="video/mp4"/></item>
        <item><title>Picture</title><enclosure url="https://a.example/p.jpg" type="image/jpeg"/></item>
        <item><title>   </title><enclosure URL="https://a.example/x" type="image/png"/>
              <enclosure url="https://a.example/two.m4a?token=1"/></item>
        <item><title>Two audio</title><enclosure url="https://a.example/a.mp3"/>
              <enclosure url="https://a.example/b.ogg"/><enclosure url="https://a.example/c.jpg" type="image/jpeg"/></item>
        <item><title>Empty url</title><enclosure url="" type="audio/mpeg"/></item>)"));
    ASSERT_EQ(episodes.size(), 4u);
    EXPECT_EQ(episodes[0], (PodcastFeedEpisode{.title = "First & best",
                                               .description = "Summary text",
                                               .audioURL = "https://a.example/1",
                                               .durationSeconds = 3723,
                                               .published = "Tue, 05 Mar 2024 23:30:00 -0800"}));
    EXPECT_EQ(episodes[1].audioURL, "https://a.example/v.mp4");
    EXPECT_EQ(episodes[2].title, "Untitled");
    EXPECT_EQ(episodes[2].audioURL, "https://a.example/two.m4a?token=1");
    EXPECT_EQ(episodes[2].description, std::nullopt);
    EXPECT_EQ(episodes[3].audioURL, "https://a.example/b.ogg");
}

TEST(PodcastFeedParserTests, MalformedDocumentsFailWhole) {
    const std::string open = rss("").substr(0, rss("").find("</channel>")) +
                             R"(<item><title>A</title><enclosure url="https://a.example/a.mp3"/>)";
    const PodcastFeedError error = thrownBy<PodcastFeedError>([&] { (void)PodcastFeedParser::parse(open); });
    EXPECT_EQ(error.kind(), PodcastFeedError::Kind::parseFailed);
    EXPECT_TRUE(error.description().starts_with("Could not parse the podcast feed: ")) << error.description();
    EXPECT_EQ(thrownBy<PodcastFeedError>([] { (void)PodcastFeedParser::parse("not xml"); }).kind(),
              PodcastFeedError::Kind::parseFailed);
    EXPECT_TRUE(PodcastFeedParser::parse("<html><body/></html>").empty());
}

TEST(PodcastFeedParserTests, ExternalEntitiesAreNotLoaded) {
    const std::string feed = R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY x SYSTEM "file:///etc/passwd">]>)"
                             R"(<rss><channel><item><title>T&x;</title><enclosure url="https://a.example/a.mp3"/>)"
                             R"(</item></channel></rss>)";
    const Episodes episodes = PodcastFeedParser::parse(feed);
    ASSERT_EQ(episodes.size(), 1u);
    EXPECT_EQ(episodes[0].title, "T");
}

TEST(PodcastFeedParserTests, Durations) {
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::int64_t>>> cases = {
        {"45", 45},   {":45", 45},     {"1::30", 90},         {"+30", 30},        {"-5", std::nullopt},
        {" 01:00 ", 60}, {"02:03", 123}, {"3600", 3600},     {"0", std::nullopt}, {"12.5", std::nullopt},
        {"1:02:03:04", std::nullopt},   {"", std::nullopt},  {std::nullopt, std::nullopt},
        {"99999999999999999999", std::nullopt}, {"9223372036854775807:1", std::nullopt}, {"+-3", std::nullopt},
    };
    for (const auto& [text, seconds] : cases) {
        EXPECT_EQ(PodcastFeedParser::parseDuration(text), seconds) << text.value_or("(none)");
    }
}

TEST(PodcastEpisodeMatcherTests, FreetextQueries) {
    using Q = PodcastEpisodeMatcher::FreetextQuery;
    const std::vector<std::pair<std::string, Q>> cases = {
        {"Morning Brief 400", {"Morning Brief", {"400"}}},
        {"Morning Brief episode 12 climate", {"Morning Brief", {"12", "climate"}}},
        {"Morning Brief #12", {"Morning Brief", {"12"}}},
        {"Morning Brief Ep.12:", {"Morning Brief", {"12"}}},
        {"Epic History 12", {"Epic History 12", {"History", "12"}}},
        {"Morning - Brief", {"Morning - Brief", {}}},
        {"Morning ep 3 - x", {"Morning", {"3", "x"}}},
        {"ep 12", {"ep 12", {"12"}}},
        {"episode 5 of the daily", {"episode 5 of", {"the", "daily"}}},
        {"   ", {"", {}}},
    };
    for (const auto& [query, expected] : cases) {
        EXPECT_EQ(PodcastEpisodeMatcher::parseFreetextQuery(query), expected) << query;
    }
}

TEST(PodcastEpisodeMatcherTests, SelectionByHints) {
    const auto titled = [](std::vector<std::string> titles) {
        Episodes list;
        for (std::string& title : titles) list.push_back({.title = std::move(title), .audioURL = "https://a/" + title});
        return list;
    };
    const Episodes budget = titled({"Budget talk 12", "Climate special 12"});
    EXPECT_EQ(PodcastEpisodeMatcher::selectEpisode(budget, {"climate", "12"})->title, "Climate special 12");
    const Episodes tie = titled({"Ep 12 Origins", "Episode 120"});
    EXPECT_EQ(PodcastEpisodeMatcher::selectEpisode(tie, {"12"})->title, "Ep 12 Origins");
    const Episodes leading = titled({"Intro", "12 at the start"});
    EXPECT_EQ(PodcastEpisodeMatcher::findByHints(leading, {"12"}), std::nullopt);
    EXPECT_EQ(PodcastEpisodeMatcher::selectEpisode(leading, {"12"})->title, "Intro");
    EXPECT_EQ(PodcastEpisodeMatcher::selectEpisode(leading, {})->title, "Intro");
    EXPECT_EQ(PodcastEpisodeMatcher::selectEpisode({}, {"12"}), std::nullopt);

    const Episodes titles = titled({"The Daily News", "Daily"});
    EXPECT_EQ(PodcastEpisodeMatcher::findByTitle(titles, "DAILY")->title, "Daily");
    EXPECT_EQ(PodcastEpisodeMatcher::findByTitle(titles, "news")->title, "The Daily News");
    EXPECT_EQ(PodcastEpisodeMatcher::findByIndex(titles, -1), std::nullopt);
    EXPECT_EQ(PodcastEpisodeMatcher::findByIndex(titles, 2), std::nullopt);
    EXPECT_EQ(PodcastEpisodeMatcher::findByIndex(titles, 1)->title, "Daily");
}

TEST(PodcastQueryResolverTests, ReleaseDates) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"Tue, 05 Mar 2024 23:30:00 -0800", "2024-03-06"},
        {"2024-03-05", std::nullopt},
        {"5 Mar 2024 10:00:00 GMT", "2024-03-05"},
        {"Tue, 5 Mar 2024 10:00 +0000", "2024-03-05"},
        {"  Tue, 05 Mar 2024 01:00:00 +0200  ", "2024-03-04"},
        {"", std::nullopt},
    };
    for (const auto& [text, day] : cases) {
        EXPECT_EQ(PodcastQueryResolver::normalizedReleaseDate(text), day) << text;
    }
}

// A directory that answers every search with fixed shows and records the texts.
class ScriptedDirectory final : public PodcastDirectorySearching {
public:
    explicit ScriptedDirectory(std::vector<PodcastShow> shows) : shows_(std::move(shows)) {}
    using PodcastDirectorySearching::searchShows;
    std::vector<PodcastShow> searchShows(const std::string& query, int limit, std::stop_token) override {
        queries.push_back(query);
        limits.push_back(limit);
        return shows_;
    }
    std::string feedURL(std::int64_t, std::stop_token) override { return {}; }

    std::vector<std::string> queries;
    std::vector<int> limits;

private:
    std::vector<PodcastShow> shows_;
};

TEST(PodcastQueryResolverTests, ResolvesTheBestEpisodeOfTheFirstShowWithAFeed) {
    testing::TempState state;
    testing::HttpTestServer server;
    server.on("GET", "/feed.xml",
              testing::HttpTestResponse::text(200, rss(R"(
        <item><title>Budget talk 12</title><enclosure url="https://a.example/budget.mp3"/></item>
        <item><title>Climate special 12</title><description>About climate</description>
              <pubDate>Tue, 05 Mar 2024 23:30:00 -0800</pubDate><itunes:duration>30:00</itunes:duration>
              <enclosure url="https://a.example/climate.mp3" type="audio/mpeg"/></item>)")));
    auto directory = std::make_shared<ScriptedDirectory>(std::vector<PodcastShow>{
        {.collectionName = "No feed", .feedURL = ""},
        {.collectionName = "Morning Brief", .feedURL = server.url("/feed.xml"), .collectionID = 7,
         .artworkURL = "https://art/600"},
    });
    PodcastQueryResolver resolver(directory);
    const ResolvedPodcastEpisode episode = resolver.resolve("Morning Brief episode 12 climate", {});
    EXPECT_EQ(directory->queries, std::vector<std::string>{"Morning Brief"});
    EXPECT_EQ(directory->limits, std::vector<int>{10});
    EXPECT_EQ(episode, (ResolvedPodcastEpisode{.audioURL = "https://a.example/climate.mp3",
                                               .episodeTitle = "Climate special 12",
                                               .showName = "Morning Brief",
                                               .artworkURL = "https://art/600",
                                               .episodeDescription = "About climate",
                                               .durationSeconds = 1800,
                                               .releaseDate = "2024-03-06",
                                               .feedURL = server.url("/feed.xml")}));

    server.on("GET", "/feed.xml", testing::HttpTestResponse::text(404, "gone"));
    EXPECT_EQ(thrownBy<PodcastFeedError>([&] { (void)resolver.resolve("Morning Brief", {}); }).description(),
              "Could not parse the podcast feed: HTTP 404");
    server.on("GET", "/feed.xml", testing::HttpTestResponse::text(200, rss("")));
    EXPECT_EQ(thrownBy<PodcastFeedError>([&] { (void)resolver.resolve("Morning Brief", {}); }),
              PodcastFeedError::noEpisodes());
}

TEST(PodcastQueryResolverTests, ShowsWithoutAUsableFeedGiveNoResults) {
    auto fetched = std::make_shared<int>(0);
    const PodcastDataFetcher counting = [fetched](const std::string&, std::stop_token) -> std::string {
        ++*fetched;
        return rss("");
    };
    PodcastQueryResolver none(std::make_shared<ScriptedDirectory>(std::vector<PodcastShow>{{.collectionName = "A"}}),
                              counting);
    EXPECT_EQ(thrownBy<PodcastSearchError>([&] { (void)none.resolve("A", {}); }), PodcastSearchError::noResults());
    PodcastQueryResolver bad(std::make_shared<ScriptedDirectory>(std::vector<PodcastShow>{
                                 {.feedURL = "not a link"}, {.feedURL = "https://good.example/feed"}}),
                             counting);
    EXPECT_EQ(thrownBy<PodcastSearchError>([&] { (void)bad.resolve("A", {}); }), PodcastSearchError::noResults());
    EXPECT_EQ(*fetched, 0);

    // A blank query reaches the directory as given.
    auto directory = std::make_shared<ScriptedDirectory>(std::vector<PodcastShow>{});
    PodcastQueryResolver blank(directory, counting);
    EXPECT_THROW((void)blank.resolve("  ", {}), PodcastSearchError);
    EXPECT_EQ(directory->queries, std::vector<std::string>{"  "});
}

}  // namespace
}  // namespace tolvane
