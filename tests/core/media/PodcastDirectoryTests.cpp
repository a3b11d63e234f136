// Podcast links, the directory's look-up and search, against a directory
// served on 127.0.0.1.
#include "core/media/PodcastDirectoryService.hpp"
#include "core/media/PodcastEpisodeResolver.hpp"
#include "core/media/PodcastErrors.hpp"
#include "core/media/PodcastURLValidator.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using testing::HttpTestResponse;
using testing::HttpTestServer;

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

TEST(PodcastURLValidatorTests, ShowAndEpisodeIdentifiers) {
    struct Case {
        std::string link;
        std::optional<std::string> show;
        std::optional<std::string> episode;
    };
    const std::vector<Case> cases = {
        {"https://podcasts.apple.com/us/podcast/brief/id123?i=456", "123", "456"},
        {"  HTTPS://PODCASTS.APPLE.COM/us/podcast/brief/id123 \n", "123", std::nullopt},
        {"podcasts.apple.com/us/podcast/brief/id123", "123", std::nullopt},
        {"podcasts.apple.com/us/podcast/brief show/id123", std::nullopt, std::nullopt},
        {"https://itunes.apple.com/podcast/id5", "5", std::nullopt},
        {"https://www.podcasts.apple.com/us/podcast/brief/id123", std::nullopt, std::nullopt},
        {"https://podcasts.apple.com.evil.example/us/podcast/brief/id123", std::nullopt, std::nullopt},
        {"https://example.com/us/podcast/brief/id123", std::nullopt, std::nullopt},
        {"https://podcasts.apple.com/us/podcast/id123/id456", "456", std::nullopt},
        {"https://podcasts.apple.com/us/podcast/id456/extra", "456", std::nullopt},
        {"https://podcasts.apple.com/us/podcast/brief/idabc", std::nullopt, std::nullopt},
        {"https://podcasts.apple.com/us/podcast/brief/ID789", "789", std::nullopt},
        {"https://podcasts.apple.com/us/podcast/brief/id", std::nullopt, std::nullopt},
        {"https://podcasts.apple.com/us/podcast/brief/id1?i=12&i=34", "1", "12"},
        {"https://podcasts.apple.com/us/podcast/brief/id1?i=12a", "1", std::nullopt},
        {"https://podcasts.apple.com/us/podcast/brief/id1?x=1&i=", "1", std::nullopt},
        {"https://podcasts.apple.com/us/podcast/brief?i=12", std::nullopt, "12"},
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PodcastURLValidator::extractCollectionID(c.link), c.show) << c.link;
        EXPECT_EQ(PodcastURLValidator::extractEpisodeID(c.link), c.episode) << c.link;
        EXPECT_EQ(PodcastURLValidator::isApplePodcastsURL(c.link), c.show.has_value()) << c.link;
    }
}

class PodcastDirectoryTests : public ::testing::Test {
protected:
    void SetUp() override { state.setEnv("TOLVANE_PODCAST_DIRECTORY_URL", server.baseURL()); }

    void answerLookup(std::string json, int status = 200) {
        HttpTestResponse response = HttpTestResponse::text(status, std::move(json));
        response.contentType = "application/json";
        server.on("GET", "/lookup", response);
    }
    void answerSearch(std::string json, int status = 200) {
        HttpTestResponse response = HttpTestResponse::text(status, std::move(json));
        response.contentType = "application/json";
        server.on("GET", "/search", response);
    }
    std::string lastQuery() const { return server.requests().back().query; }

    testing::TempState state;
    HttpTestServer server;
};

TEST_F(PodcastDirectoryTests, EpisodeLinkTakesTheMatchingTrackAndBuildsTheEpisode) {
    answerLookup(R"({"resultCount":3,"results":[
        {"wrapperType":"track","collectionName":"Show","feedUrl":"https://feeds.example/show.xml"},
        {"trackId":111,"trackName":"Other","episodeUrl":"https://cdn.example/other.mp3"},
        {"trackId":456,"trackName":"  ","collectionName":" Morning Brief ","episodeUrl":"https://cdn.example/ep.mp3",
         "artworkUrl160":"https://art.example/160.jpg","artworkUrl100":"https://art.example/100.jpg",
         "description":" ","shortDescription":"Short","releaseDate":"2024-03-05T10:00:00Z",
         "trackTimeMillis":61500,"feedUrl":"https://feeds.example/later.xml","unknown":[1,2]}]})");
    PodcastEpisodeResolver resolver;
    const ResolvedPodcastEpisode episode =
        resolver.resolve("https://podcasts.apple.com/us/podcast/morning-brief/id123?i=456", {});
    EXPECT_EQ(server.requests().back().path, "/lookup");
    EXPECT_EQ(lastQuery(), "id=123&entity=podcastEpisode&limit=200");
    EXPECT_EQ(episode, (ResolvedPodcastEpisode{.audioURL = "https://cdn.example/ep.mp3",
                                               .episodeTitle = "Podcast episode",
                                               .showName = "Morning Brief",
                                               .artworkURL = "https://art.example/160.jpg",
                                               .episodeDescription = "Short",
                                               .durationSeconds = 61,
                                               .releaseDate = "2024-03-05",
                                               .feedURL = "https://feeds.example/show.xml"}));
}

TEST_F(PodcastDirectoryTests, ShowLinkTakesTheFirstResultWithAudio) {
    answerLookup(R"({"resultCount":3,"results":[{"trackId":1},{"trackId":2,"episodeUrl":""},
        {"trackId":3,"trackName":"Third","episodeUrl":"https://cdn.example/3.mp3","trackTimeMillis":999,
         "releaseDate":"20240305"}]})");
    PodcastEpisodeResolver resolver;
    const ResolvedPodcastEpisode episode = resolver.resolve("https://podcasts.apple.com/us/podcast/x/id77", {});
    EXPECT_EQ(lastQuery(), "id=77&entity=podcastEpisode&limit=2");
    EXPECT_EQ(episode.audioURL, "https://cdn.example/3.mp3");
    EXPECT_EQ(episode.durationSeconds, 0);
    EXPECT_EQ(episode.releaseDate, std::nullopt);
    EXPECT_EQ(episode.feedURL, std::nullopt);
}

TEST_F(PodcastDirectoryTests, ResolverFailures) {
    PodcastEpisodeResolver resolver;
    const std::string episodeLink = "https://podcasts.apple.com/us/podcast/x/id1?i=9";

    EXPECT_EQ(thrownBy<PodcastResolveError>([&] { (void)resolver.resolve("https://example.com/id1", {}); }),
              PodcastResolveError::invalidURL());
    EXPECT_EQ(server.requestCount(), 0u);

    answerLookup(R"({"resultCount":1,"results":[{"trackId":"9","episodeUrl":"https://cdn.example/a.mp3"}]})");
    const PodcastResolveError undecodable = thrownBy<PodcastResolveError>([&] { (void)resolver.resolve(episodeLink, {}); });
    EXPECT_EQ(undecodable.description(), "Could not look up the podcast: Unexpected response from Apple Podcasts");

    answerLookup(R"({"resultCount":0,"results":[]})");
    EXPECT_EQ(thrownBy<PodcastResolveError>([&] { (void)resolver.resolve("podcasts.apple.com/x/id1", {}); }),
              PodcastResolveError::episodeNotFound());

    answerLookup(R"({"resultCount":1,"results":[{"trackId":8,"episodeUrl":"https://cdn.example/a.mp3"}]})");
    EXPECT_EQ(thrownBy<PodcastResolveError>([&] { (void)resolver.resolve(episodeLink, {}); }),
              PodcastResolveError::episodeNotFound());

    answerLookup(R"({"resultCount":1,"results":[{"trackId":9}]})");
    EXPECT_EQ(thrownBy<PodcastResolveError>([&] { (void)resolver.resolve(episodeLink, {}); }),
              PodcastResolveError::noPlayableAudio());

    answerLookup("busy", 503);
    EXPECT_EQ(thrownBy<PodcastResolveError>([&] { (void)resolver.resolve(episodeLink, {}); }).description(),
              "Could not look up the podcast: HTTP 503");

    // A fetcher's own resolve error passes unchanged.
    PodcastEpisodeResolver scripted([](const std::string&, std::stop_token) -> std::string {
        throw PodcastResolveError::episodeNotFound();
    });
    EXPECT_EQ(thrownBy<PodcastResolveError>([&] { (void)scripted.resolve(episodeLink, {}); }),
              PodcastResolveError::episodeNotFound());
}

TEST_F(PodcastDirectoryTests, SearchSendsTheTrimmedEncodedQueryWithAClampedLimit) {
    answerSearch(R"({"resultCount":2,"results":[
        {"collectionName":"A","feedUrl":"https://f.example/a","collectionId":5,
         "artworkUrl600":"https://art/600","artworkUrl100":"https://art/100"},
        {"collectionName":"B","artworkUrl160":"https://art/160"}]})");
    PodcastDirectoryService directory;
    const std::vector<PodcastShow> shows = directory.searchShows("  morning brief+more&x \n", {});
    EXPECT_EQ(server.requests().back().path, "/search");
    EXPECT_EQ(lastQuery(), "term=morning%20brief%2Bmore%26x&entity=podcast&limit=10");
    ASSERT_EQ(shows.size(), 2u);
    EXPECT_EQ(shows[0], (PodcastShow{.collectionName = "A", .feedURL = "https://f.example/a", .collectionID = 5,
                                     .artworkURL = "https://art/600"}));
    EXPECT_EQ(shows[1], (PodcastShow{.collectionName = "B"}));

    (void)directory.searchShows("x", 0, {});
    EXPECT_EQ(lastQuery(), "term=x&entity=podcast&limit=1");
    (void)directory.searchShows("x", 500, {});
    EXPECT_EQ(lastQuery(), "term=x&entity=podcast&limit=50");

    const std::size_t before = server.requestCount();
    EXPECT_EQ(thrownBy<PodcastSearchError>([&] { (void)directory.searchShows(" \n", {}); }),
              PodcastSearchError::emptyQuery());
    EXPECT_EQ(server.requestCount(), before);
}

TEST_F(PodcastDirectoryTests, SearchAndLookupFailures) {
    PodcastDirectoryService directory;
    answerSearch("down", 503);
    EXPECT_EQ(thrownBy<PodcastSearchError>([&] { (void)directory.searchShows("x", {}); }).description(),
              "Podcast search failed: HTTP 503");
    answerSearch("<html>");
    EXPECT_EQ(thrownBy<PodcastSearchError>([&] { (void)directory.searchShows("x", {}); }),
              PodcastSearchError::decodeFailed());

    answerLookup(R"({"resultCount":2,"results":[{"feedUrl":""},{"feedUrl":"https://f.example/second"}]})");
    EXPECT_EQ(directory.feedURL(42, {}), "https://f.example/second");
    EXPECT_EQ(lastQuery(), "id=42&entity=podcast");
    answerLookup(R"({"resultCount":1,"results":[{"collectionName":"No feed"}]})");
    EXPECT_EQ(thrownBy<PodcastSearchError>([&] { (void)directory.feedURL(42, {}); }).description(),
              "No podcasts matched that search");

    PodcastDirectoryService scripted([](const std::string&, std::stop_token) -> std::string {
        throw PodcastSearchError::noResults();
    });
    EXPECT_EQ(thrownBy<PodcastSearchError>([&] { (void)scripted.searchShows("x", {}); }),
              PodcastSearchError::noResults());
}

}  // namespace
}  // namespace tolvane
