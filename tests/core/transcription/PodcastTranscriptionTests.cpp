// The podcast road of the transcription service over the service's fixture
// (a real migrated database, a scripted recogniser): scripted resolvers reach
// the failure edges; the real directory, feed and audio downloader against a
// local HTTP server run the whole search road.

#include "core/media/PodcastErrors.hpp"
#include "core/transcription/MediaLinkTranscriber.hpp"
#include "tests/core/transcription/TranscriptionServiceFixture.hpp"
#include "tests/support/HttpTestServer.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace tolvane::testing;
using Source = TelemetryTranscriptionSource;
using Stage = TelemetryTranscriptionStage;
using Outcome = ObservabilityOutcome;
using Status = Transcription::TranscriptionStatus;

class ScriptedResolver final : public PodcastResolving {
public:
    std::function<ResolvedPodcastEpisode()> answer;
    std::vector<std::string> links;
    ResolvedPodcastEpisode resolve(const std::string& url, std::stop_token) override {
        links.push_back(url);
        return answer();
    }
};

class ScriptedDownloader final : public YouTubeDownloading {
public:
    using YouTubeDownloading::download;
    std::vector<std::string> urls;
    DownloadResult download(const std::string& url, const ProgressHandler&, std::stop_token) override {
        urls.push_back(url);
        throw YouTubeDownloadError::videoNotFound();
    }
};

class PodcastTranscriptionTest : public TranscriptionServiceFixture {
protected:
    PodcastTranscriptionTest() {
        transcriber->setText("hello from the episode");
        state.setEnv("TOLVANE_PODCAST_DIRECTORY_URL", server.baseURL());
        HttpTestResponse audio = HttpTestResponse::text(200, std::string(2000, 'a'));
        audio.contentType = "audio/mpeg";
        server.on("GET", "/audio/episode12", audio);
    }

    std::unique_ptr<TranscriptionService> podcastService(MediaLinkTranscriber::Dependencies links) {
        auto road = std::make_shared<MediaLinkTranscriber>(std::move(links));
        return makeService([&](TranscriptionServiceDependencies& dependencies, TranscriptionServiceSettings&) {
            dependencies.mediaLinks = road;
        });
    }

    // The real resolvers and downloader, talking to the local server.
    MediaLinkTranscriber::Dependencies realRoad() {
        return {.youtubeDownloader = downloader,
                .podcastResolver = std::make_shared<PodcastEpisodeResolver>(),
                .podcastSearchResolver =
                    std::make_shared<PodcastQueryResolver>(std::make_shared<PodcastDirectoryService>()),
                .podcastAudioFetcher = std::make_shared<PodcastAudioDownloader>()};
    }

    void serveShowAndFeed() {
        HttpTestResponse search = HttpTestResponse::text(
            200, R"({"resultCount":1,"results":[{"collectionName":"Morning Brief","collectionId":7,"feedUrl":")" +
                     server.url("/feed.xml") + R"(","artworkUrl600":"https://art.example/600.jpg"}]})");
        search.contentType = "application/json";
        server.on("GET", "/search", search);
        server.on("GET", "/feed.xml",
                  HttpTestResponse::text(200, "<rss><channel>"
                                              "<item><title>Budget talk 12</title><enclosure url=\"" +
                                                  server.url("/audio/budget.mp3") +
                                                  "\"/></item>"
                                                  "<item><title>Climate special 12</title>"
                                                  "<description>About the climate</description>"
                                                  "<pubDate>Tue, 05 Mar 2024 23:30:00 -0800</pubDate>"
                                                  "<enclosure url=\"" +
                                                  server.url("/audio/episode12") +
                                                  "\" type=\"audio/mpeg\"/></item></channel></rss>"));
    }

    std::shared_ptr<ScriptedResolver> resolver = std::make_shared<ScriptedResolver>();
    std::shared_ptr<ScriptedDownloader> downloader = std::make_shared<ScriptedDownloader>();
    HttpTestServer server;
};

TEST_F(PodcastTranscriptionTest, WithoutResolversPodcastRequestsAreUnavailable) {
    auto service = podcastService({.youtubeDownloader = downloader});
    std::vector<TranscriptionProgress> progress;
    const auto record = [&](const TranscriptionProgress& p) { progress.push_back(p); };
    try {
        (void)service->transcribeURL(" https://podcasts.apple.com/us/podcast/brief/id123?i=4\n", record, {});
        FAIL() << "expected lookupFailed";
    } catch (const PodcastResolveError& error) {
        EXPECT_EQ(error.description(), "Could not look up the podcast: Podcast resolver unavailable");
    }
    try {
        (void)service->transcribePodcastQuery("Morning Brief", record, {});
        FAIL() << "expected requestFailed";
    } catch (const PodcastSearchError& error) {
        EXPECT_EQ(error.description(), "Podcast search failed: Podcast search resolver unavailable");
    }
    const auto operations = telemetry->events<TelemetryEventSpec::TranscriptionOperation>();
    ASSERT_EQ(operations.size(), 2u);
    for (const auto& operation : operations) {
        EXPECT_EQ(operation.outcome, Outcome::unavailable);
        EXPECT_EQ(operation.stage, Stage::download);
        EXPECT_EQ(operation.source, Source::podcast);
        EXPECT_EQ(operation.inputKind, ObservabilityInputKind::podcast);
        EXPECT_EQ(operation.platform, TelemetryURLPlatform::applePodcasts);
    }
    EXPECT_EQ(operations[0].errorType, "PodcastResolveError.lookupFailed");
    EXPECT_EQ(operations[1].errorType, "PodcastSearchError.requestFailed");
    EXPECT_TRUE(telemetry->events<TelemetryEventSpec::TranscriptionFailed>().empty());
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(downloader->urls.empty());
    EXPECT_EQ(repository->count(), 0);
}

TEST_F(PodcastTranscriptionTest, DirectoryLinkWithoutAShowIdFollowsTheMediaRoad) {
    auto service = podcastService({.youtubeDownloader = downloader, .podcastResolver = resolver});
    EXPECT_THROW((void)service->transcribeURL("https://podcasts.apple.com/us/podcast/brief"), YouTubeDownloadError);
    EXPECT_EQ(downloader->urls, std::vector<std::string>{"https://podcasts.apple.com/us/podcast/brief"});
    EXPECT_TRUE(resolver->links.empty());
}

TEST_F(PodcastTranscriptionTest, EpisodeLinkIsResolvedDownloadedAndSavedWithItsMetadata) {
    resolver->answer = [&] {
        return ResolvedPodcastEpisode{.audioURL = server.url("/audio/episode12"),
                                      .episodeTitle = "Climate special",
                                      .showName = "Morning Brief",
                                      .artworkURL = std::nullopt,
                                      .episodeDescription = "About the climate",
                                      .durationSeconds = 61,
                                      .releaseDate = "2024-03-06",
                                      .feedURL = "https://feeds.example/brief.xml"};
    };
    auto service = podcastService({.podcastResolver = resolver,
                                   .podcastAudioFetcher = std::make_shared<PodcastAudioDownloader>()});
    std::vector<TranscriptionProgress> progress;
    const std::string link = "https://podcasts.apple.com/us/podcast/brief/id123?i=4";
    const Transcription done =
        service->transcribeURL("  " + link + "\n", [&](const TranscriptionProgress& p) { progress.push_back(p); }, {});

    EXPECT_EQ(resolver->links, std::vector<std::string>{link});
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), TranscriptionProgress::downloading(0));
    EXPECT_EQ(done.status, Status::completed);
    EXPECT_EQ(done.sourceType, Transcription::SourceType::podcast);
    EXPECT_EQ(done.sourceURL, link);
    EXPECT_EQ(done.fileName, "Climate special");
    EXPECT_EQ(done.channelName, "Morning Brief");
    EXPECT_EQ(done.videoDescription, "About the climate");
    EXPECT_EQ(done.durationMs, 61000);
    ASSERT_TRUE(done.filePath);
    EXPECT_EQ(fs::path(*done.filePath).filename(), "Climate special.mp3");
    const std::optional<Transcription> stored = repository->fetch(done.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->sourceURL, link);

    const auto operations = telemetry->events<TelemetryEventSpec::TranscriptionOperation>();
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].outcome, Outcome::success);
    EXPECT_EQ(operations[0].source, Source::podcast);
    EXPECT_EQ(operations[0].platform, TelemetryURLPlatform::applePodcasts);
}

TEST_F(PodcastTranscriptionTest, ResolverFailuresAndCancellationAreReportedWithoutARow) {
    auto service = podcastService({.podcastResolver = resolver});
    resolver->answer = []() -> ResolvedPodcastEpisode { throw PodcastResolveError::episodeNotFound(); };
    try {
        (void)service->transcribeURL("https://podcasts.apple.com/us/podcast/brief/id123?i=4");
        FAIL() << "expected episodeNotFound";
    } catch (const PodcastResolveError& error) {
        EXPECT_EQ(error, PodcastResolveError::episodeNotFound());
    }
    const auto failed = telemetry->events<TelemetryEventSpec::TranscriptionFailed>();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].source, Source::podcast);
    EXPECT_EQ(failed[0].stage, Stage::download);
    EXPECT_EQ(failed[0].errorDetail, "That podcast episode could not be found on Apple Podcasts");

    resolver->answer = []() -> ResolvedPodcastEpisode { throw CancellationError(); };
    EXPECT_THROW((void)service->transcribeURL("https://podcasts.apple.com/us/podcast/brief/id123"),
                 CancellationError);
    const auto cancelled = telemetry->events<TelemetryEventSpec::TranscriptionCancelled>();
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0].stage, Stage::download);
    EXPECT_EQ(cancelled[0].audioDurationSeconds, std::nullopt);

    const auto operations = telemetry->events<TelemetryEventSpec::TranscriptionOperation>();
    ASSERT_EQ(operations.size(), 2u);
    EXPECT_EQ(operations[0].outcome, Outcome::failure);
    EXPECT_EQ(operations[0].errorType, "PodcastResolveError.episodeNotFound");
    EXPECT_EQ(operations[1].outcome, Outcome::cancelled);
    EXPECT_EQ(operations[1].errorType, std::nullopt);
    EXPECT_EQ(repository->count(), 0);
}

TEST_F(PodcastTranscriptionTest, WithoutAnAudioFetcherTheDownloadFails) {
    resolver->answer = [] {
        return ResolvedPodcastEpisode{.audioURL = "https://cdn.example/a.mp3", .episodeTitle = "A"};
    };
    auto service = podcastService({.podcastResolver = resolver});
    try {
        (void)service->transcribeURL("https://podcasts.apple.com/us/podcast/brief/id123");
        FAIL() << "expected requestFailed";
    } catch (const PodcastAudioFetchError& error) {
        EXPECT_EQ(error.description(), "Episode download failed: Podcast audio fetcher unavailable");
    }
    EXPECT_EQ(repository->count(), 0);
}

TEST_F(PodcastTranscriptionTest, SearchesRunTheWholeRoadAgainstTheDirectory) {
    serveShowAndFeed();
    auto service = podcastService(realRoad());

    const Transcription transient = service->transcribePodcastQueryTransient("Morning Brief 12 climate", {}, {});
    EXPECT_EQ(transient.status, Status::completed);
    EXPECT_EQ(transient.rawTranscript, "hello from the episode");
    EXPECT_EQ(repository->count(), 0);
    EXPECT_FALSE(fs::exists(AppPaths::youtubeDownloadsDir() + "/Climate special 12.mp3"));

    const Transcription saved = service->transcribePodcastQuery("Morning Brief 12 climate", {}, {});
    EXPECT_EQ(repository->count(), 1);
    EXPECT_EQ(saved.sourceURL, server.url("/audio/episode12"));
    EXPECT_EQ(saved.sourceType, Transcription::SourceType::podcast);
    EXPECT_EQ(saved.fileName, "Climate special 12");
    EXPECT_EQ(saved.channelName, "Morning Brief");
    EXPECT_EQ(saved.thumbnailURL, "https://art.example/600.jpg");

    std::vector<std::string> paths;
    for (const RecordedRequest& request : server.requests()) paths.push_back(request.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/search", "/feed.xml", "/audio/episode12", "/search", "/feed.xml",
                                               "/audio/episode12"}));
    EXPECT_EQ(server.requests()[0].query, "term=Morning%20Brief&entity=podcast&limit=10");

    // A search the directory cannot answer leaves no row and reports a failure.
    server.on("GET", "/search", HttpTestResponse::text(503, "busy"));
    try {
        (void)service->transcribePodcastQuery("Morning Brief", {}, {});
        FAIL() << "expected requestFailed";
    } catch (const PodcastSearchError& error) {
        EXPECT_EQ(error.description(), "Podcast search failed: HTTP 503");
    }
    EXPECT_EQ(repository->count(), 1);
    EXPECT_EQ(telemetry->events<TelemetryEventSpec::TranscriptionFailed>().back().errorType,
              "PodcastSearchError.requestFailed");
}

}  // namespace
}  // namespace tolvane
