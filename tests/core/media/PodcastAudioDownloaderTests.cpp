// Episode audio downloads from a server on 127.0.0.1 into the downloads folder.
#include "core/media/PodcastAudioDownloader.hpp"

#include "base/Error.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/foundation/Observability.hpp"
#include "core/media/PodcastErrors.hpp"
#include "platform/fs/FileSystem.hpp"
#include "tests/core/media/MediaTestSupport.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::HttpTestResponse;

class PodcastAudioDownloaderTests : public ::testing::Test {
protected:
    PodcastAudioDownloader downloader() {
        return PodcastAudioDownloader({.client = nullptr, .diagnostics = [this](const std::string& line) {
                                           std::lock_guard lock(mutex);
                                           diagnostics.push_back(line);
                                       }});
    }
    HttpTestResponse audio(std::string mime, std::string body = std::string(4000, 'a')) {
        HttpTestResponse response = HttpTestResponse::text(200, std::move(body));
        response.contentType = std::move(mime);
        return response;
    }
    fs::path folder() const { return AppPaths::youtubeDownloadsDir(); }
    std::vector<std::string> files() const { return testing::folderEntries(folder()); }

    testing::TempState state;
    testing::HttpTestServer server;
    std::mutex mutex;
    std::vector<std::string> diagnostics;
};

TEST_F(PodcastAudioDownloaderTests, SavesUnderTheEpisodeNameWithAnAudioExtension) {
    struct Case {
        std::string path;
        std::string mime;
        std::string saved;
    };
    const std::vector<Case> cases = {
        {"/plain", "audio/mpeg", "Plain.mp3"},
        {"/m4a", "audio/x-m4a", "M4a.m4a"},
        {"/aac", "audio/aac", "Aac.m4a"},
        {"/opus", "audio/opus", "Opus.ogg"},
        {"/wav", "audio/x-wav", "Wav.wav"},
        {"/octet", "application/octet-stream", "Octet.mp3"},
        {"/page.php", "audio/mp4", "Php.m4a"},
        {"/clip.webm", "audio/mpeg", "Webm.webm"},
        {"/LOUD.MP3", "application/octet-stream", "Loud.mp3"},
    };
    PodcastAudioDownloader fetcher = downloader();
    for (const Case& c : cases) {
        server.on("GET", c.path, audio(c.mime));
        const std::string stem = c.saved.substr(0, c.saved.find('.'));
        const fs::path file = fetcher.fetch("  " + server.url(c.path) + " \n", stem, {});
        EXPECT_EQ(file, folder() / c.saved) << c.path;
        EXPECT_EQ(platform::readFile(file), std::string(4000, 'a'));
    }
    const testing::RecordedRequest request = server.requests().front();
    EXPECT_EQ(request.header("User-Agent").value_or("").substr(0, 14), "Tolvane/1.0 (+");
    EXPECT_EQ(request.header("Accept"), "audio/*, application/octet-stream;q=0.9, */*;q=0.8");
    EXPECT_EQ(files().size(), cases.size());
}

TEST_F(PodcastAudioDownloaderTests, TheRequestedLinkDecidesTheExtensionAndTakenNamesAreKept) {
    server.on("GET", "/episode.mp3", HttpTestResponse::redirect(server.url("/moved.m4a")));
    server.on("GET", "/moved.m4a", audio("audio/mp4", "new"));
    platform::createDirectories(folder());
    for (const char* taken : {"Show.mp3", "Show (1).mp3"}) platform::replaceItem(folder() / taken, "old");

    PodcastAudioDownloader fetcher = downloader();
    const fs::path file = fetcher.fetch(server.url("/episode.mp3"), "Show", {});
    EXPECT_EQ(file.filename(), "Show (2).mp3");
    EXPECT_EQ(platform::readFile(folder() / "Show.mp3"), "old");
    EXPECT_EQ(platform::readFile(folder() / "Show (1).mp3"), "old");
    EXPECT_EQ(platform::readFile(file), "new");

    EXPECT_EQ(fetcher.fetch(server.url("/moved.m4a"), std::nullopt, {}).filename(), "Podcast Episode.m4a");
}

TEST(PodcastAudioDownloaderNameTests, SanitizedStems) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, "Podcast Episode"},
        {"Part: one/two \"three\"\\four", "Part one two three four"},
        {"///", "Podcast Episode"},
        {"  tabs\tand\nlines\x01here  ", "tabs and lines here"},
        {std::string(130, 'x'), std::string(120, 'x')},
    };
    for (const auto& [name, stem] : cases) EXPECT_EQ(PodcastAudioDownloader::sanitizedStem(name), stem);
}

TEST_F(PodcastAudioDownloaderTests, RefusalsThrowLeaveNoFileAndWriteOneDiagnosticsLine) {
    server.on("GET", "/missing.mp3", HttpTestResponse::text(404, "not here"));
    HttpTestResponse forbidden = HttpTestResponse::text(403, "no");
    server.on("GET", "/forbidden.mp3", forbidden);
    PodcastAudioDownloader fetcher = downloader();

    try {
        (void)fetcher.fetch(server.url("/missing.mp3"), "Show", {});
        FAIL() << "no error";
    } catch (const PodcastAudioFetchError& error) {
        EXPECT_EQ(error.description(), "Episode download failed: HTTP 404");
    }
    EXPECT_EQ(files(), std::vector<std::string>{});
    EXPECT_THROW((void)fetcher.fetch(server.url("/forbidden.mp3"), "Show", {}), PodcastAudioFetchError);
    EXPECT_EQ(files(), std::vector<std::string>{});
    ASSERT_EQ(diagnostics.size(), 2u);
    EXPECT_TRUE(diagnostics[0].starts_with("podcast_audio_fetch_failed status=404 ")) << diagnostics[0];
    EXPECT_EQ(diagnostics[1], "podcast_audio_fetch_failed status=403 server=\"unknown\" retry_after=\"none\" "
                              "cf_ray_present=false authentication_challenge_present=false");

    HttpTestResponse flagged = HttpTestResponse::text(429, "slow down");
    flagged.headers = {{"Server", "edge \"one\""}, {"Retry-After", "120"}, {"CF-RAY", "abc"},
                       {"WWW-Authenticate", "Basic"}};
    server.on("GET", "/limited.mp3", flagged);
    EXPECT_THROW((void)fetcher.fetch(server.url("/limited.mp3"), "Show", {}), PodcastAudioFetchError);
    EXPECT_EQ(diagnostics.back(), "podcast_audio_fetch_failed status=429 server=\"edge 'one'\" retry_after=\"120\" "
                                  "cf_ray_present=true authentication_challenge_present=true");

    const std::string line = PodcastAudioDownloader::refusalLine(500, "a\r\nb\nc\rd" + std::string(600, 'z'),
                                                                 std::nullopt, false, false);
    EXPECT_TRUE(line.starts_with("podcast_audio_fetch_failed status=500 server=\"a b c d")) << line;
    // "a b c d" and 505 of the z make 512 characters.
    EXPECT_NE(line.find(std::string(505, 'z') + "\" retry_after"), std::string::npos);
    EXPECT_EQ(line.find(std::string(506, 'z')), std::string::npos);
}

TEST_F(PodcastAudioDownloaderTests, WithoutItsOwnSinkTheRefusalLineGoesToTheProcessSink) {
    server.on("GET", "/missing.mp3", HttpTestResponse::text(404, "not here"));
    std::vector<std::string> lines;
    Observability::DiagnosticsSink previous =
        Observability::setDiagnosticsSink([&lines](const std::string& line) { lines.push_back(line); });
    PodcastAudioDownloader fetcher;
    EXPECT_THROW((void)fetcher.fetch(server.url("/missing.mp3"), "Show", {}), PodcastAudioFetchError);
    Observability::setDiagnosticsSink(std::move(previous));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("podcast_audio_fetch_failed status=404 server=")) << lines[0];
    EXPECT_EQ(files(), std::vector<std::string>{});
}

TEST_F(PodcastAudioDownloaderTests, InvalidLinksFailBeforeAnyRequest) {
    PodcastAudioDownloader fetcher = downloader();
    for (const std::string link : {"ftp://host/a.mp3", "host/a.mp3", "", "   "}) {
        try {
            (void)fetcher.fetch(link, "x", {});
            ADD_FAILURE() << link;
        } catch (const PodcastAudioFetchError& error) {
            EXPECT_EQ(error, PodcastAudioFetchError::invalidURL()) << link;
            EXPECT_EQ(error.description(), "The episode audio URL is not valid");
        }
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(PodcastAudioDownloaderTests, ProgressIsWholePercentWithoutRepeats) {
    HttpTestResponse trickled = audio("audio/mpeg", std::string(100000, 'b'));
    trickled.trickleChunk = 7000;
    trickled.tricklePause = std::chrono::milliseconds(2);
    server.on("GET", "/long.mp3", trickled);
    HttpTestResponse chunked = audio("audio/mpeg", std::string(50000, 'c'));
    chunked.chunked = true;
    chunked.trickleChunk = 5000;
    server.on("GET", "/chunked.mp3", chunked);
    PodcastAudioDownloader fetcher = downloader();

    std::vector<int> percents;
    (void)fetcher.fetch(server.url("/long.mp3"), "Long", [&](int p) { percents.push_back(p); }, {});
    ASSERT_FALSE(percents.empty());
    EXPECT_GT(percents.size(), 2u);
    EXPECT_EQ(percents.back(), 100);
    EXPECT_EQ(std::count(percents.begin(), percents.end(), 100), 1);
    for (std::size_t i = 1; i < percents.size(); ++i) EXPECT_GT(percents[i], percents[i - 1]);

    percents.clear();
    (void)fetcher.fetch(server.url("/chunked.mp3"), "Chunked", [&](int p) { percents.push_back(p); }, {});
    EXPECT_EQ(percents, std::vector<int>{100});
}

TEST_F(PodcastAudioDownloaderTests, CancellationEndsTheDownloadAndLeavesNoFile) {
    HttpTestResponse stalled = audio("audio/mpeg", std::string(100000, 'd'));
    stalled.stallAfter = 1000;
    server.on("GET", "/stall.mp3", stalled);
    PodcastAudioDownloader fetcher = downloader();
    std::stop_source stop;
    std::atomic<bool> threw{false};
    std::thread worker([&] {
        try {
            (void)fetcher.fetch(server.url("/stall.mp3"), "Stall", {}, stop.get_token());
        } catch (const CancellationError&) {
            threw = true;
        }
    });
    ASSERT_TRUE(testing::waitUntil([&] { return server.requestCount() == 1; }, std::chrono::seconds(10)));
    stop.request_stop();
    worker.join();
    EXPECT_TRUE(threw.load());
    EXPECT_EQ(files(), std::vector<std::string>{});
}

// An enclosure that never ends stops at the episode limit with a sentence
// that says so, and leaves nothing in the downloads folder.
TEST_F(PodcastAudioDownloaderTests, AnEndlessEnclosureStopsAtTheEpisodeLimit) {
    HttpTestResponse endless = audio("audio/mpeg", std::string(16384, 'e'));
    endless.endless = true;
    server.on("GET", "/endless.mp3", endless);
    PodcastAudioDownloader fetcher({.maximumEpisodeBytes = 65536});
    try {
        (void)fetcher.fetch(server.url("/endless.mp3"), "Endless", {});
        ADD_FAILURE() << "an endless enclosure must fail";
    } catch (const PodcastAudioFetchError& error) {
        EXPECT_EQ(error.description(),
                  "Episode download failed: the episode is larger than this program accepts (at most 65536 bytes)");
    }
    EXPECT_EQ(files(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tolvane
