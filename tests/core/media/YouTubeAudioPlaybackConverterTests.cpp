// The playback converter with the real ffmpeg and with scripts standing in
// for it, a cover served by a local HTTP server, and the files each run
// leaves behind.

#include "core/media/YouTubeAudioPlaybackConverter.hpp"

#include "core/media/MediaMetadataExtractor.hpp"
#include "platform/fs/FileSystem.hpp"
#include "tests/core/media/MediaTestSupport.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using Converter = YouTubeAudioPlaybackConverter;
using ConverterError = YouTubeAudioPlaybackConverterError;
using testing::HttpTestResponse;
using testing::folderEntries;
using testing::makeMedia;

template <typename Call>
ConverterError converterFailureOf(Call call) {
    try {
        call();
    } catch (const ConverterError& error) {
        return error;
    }
    ADD_FAILURE() << "expected a YouTubeAudioPlaybackConverterError";
    return ConverterError::conversionFailed("(none)");
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        result.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return result;
}

TEST(YouTubeAudioPlaybackConverterArgumentsTest, CommandLinesTagsAndNames) {
    EXPECT_EQ(Converter::ffmpegArguments("/in/a.webm", "/out/a.tmp.m4a", std::nullopt, std::nullopt),
              (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-nostdin", "-i", "/in/a.webm", "-vn",
                                        "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", "-y",
                                        "/out/a.tmp.m4a"}));

    const YouTubeAudioArtifactMetadata artistOnly("   ", " Ann \n", std::nullopt, "https://img.example/a.jpg");
    EXPECT_EQ(artistOnly.title, std::nullopt);
    EXPECT_EQ(artistOnly.artist, "Ann");
    EXPECT_EQ(Converter::ffmpegArguments("/in/a.webm", "/o.m4a", artistOnly, "/c.jpg"),
              (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-nostdin", "-i", "/in/a.webm", "-i",
                                        "/c.jpg", "-map", "0:a:0", "-map", "1:v:0", "-c:a", "aac", "-b:a", "192k",
                                        "-c:v", "mjpeg", "-disposition:v", "attached_pic", "-metadata", "artist=Ann",
                                        "-metadata", "album_artist=Ann", "-movflags", "+faststart", "-y", "/o.m4a"}));
    EXPECT_EQ(YouTubeAudioArtifactMetadata("T \"x\"", std::nullopt, "D", std::nullopt).ffmpegMetadataArguments(),
              (std::vector<std::string>{"-metadata", "title=T \"x\"", "-metadata", "description=D", "-metadata",
                                        "comment=D"}));

    for (const auto& [path, expected] : std::vector<std::pair<std::string, bool>>{
             {"/a/b.WEBM", true}, {"b.Opus", true}, {"b.weba", true}, {"b.ogg", true}, {"b.mkv", true},
             {"b.mp3", false}, {"b.m4a", false}, {"/a/b", false}, {"/a.webm/b", false}}) {
        EXPECT_EQ(Converter::needsConversion(path), expected) << path;
    }

    const UUID uuid = *UUID::fromString("11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(Converter::temporaryOutputURL("/d/talk.m4a", uuid),
              fs::path("/d/talk.tmp-11111111-2222-4333-8444-555555555555.m4a"));
    for (const auto& [link, expected] : std::vector<std::pair<std::string, std::string>>{
             {"https://i.example/vi/x/maxres.webp?x=1", "webp"},
             {"https://i.example/cover", "jpg"},
             {"https://i.example/a.b/cover", "jpg"},
             {"https://i.example/cover.", "jpg"},
             {"https://i.example/cover.abcdefghijk", "jpg"},
             {"https://i.example/cover.p%2Fng", "jpg"},
             {"https://i.example/cover.PNG", "PNG"}}) {
        EXPECT_EQ(Converter::thumbnailExtension(link), expected) << link;
    }
}

class YouTubeAudioPlaybackConverterTest : public ::testing::Test {
protected:
    testing::TempState state;
    testing::HttpTestServer server;
    fs::path downloads = state.root() / "youtube-downloads";
    fs::path runs = state.root() / "runs.txt";
    Converter converter;

    void SetUp() override {
        fs::create_directories(downloads);
        fs::create_directories(state.root() / "stub");
        state.setEnv("TOLVANE_FFMPEG_PATH", testing::systemFFmpeg());
    }

    // A script standing in for FFmpeg: appends its arguments as one line to
    // `runs` and then runs `body` ("$out" is the output path).
    void useScriptFFmpeg(const std::string& body) {
        const fs::path script = testing::writeScript(
            state.root() / "stub" / "ffmpeg",
            "printf '%s\\n' \"$*\" >> '" + runs.string() + "'\nfor out in \"$@\"; do :; done\n" + body);
        state.setEnv("TOLVANE_FFMPEG_PATH", script.string());
    }

    std::vector<std::string> recordedRuns() const { return fs::exists(runs) ? lines(platform::readFile(runs)) : std::vector<std::string>{}; }

    fs::path makeWebm(const std::string& name) const {
        const fs::path input = downloads / name;
        makeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "libopus", "-f", "webm", "-y",
                   input.string()});
        return input;
    }

    void serveCover(const std::string& path) {
        const fs::path png = state.root() / "cover.png";
        makeMedia({"-f", "lavfi", "-i", "color=c=green:s=16x16", "-frames:v", "1", "-y", png.string()});
        HttpTestResponse cover = HttpTestResponse::text(200, platform::readFile(png));
        cover.contentType = "image/png";
        server.on("GET", path, cover);
    }
};

TEST_F(YouTubeAudioPlaybackConverterTest, PlayableOrMissingInputsRunNothing) {
    useScriptFFmpeg("exit 1");
    for (const std::string path : {"/nowhere/a.mp3", "/nowhere/a.m4a", "/nowhere/a"}) {
        EXPECT_EQ(converter.convertToPlayableM4AIfNeeded(path, std::nullopt, {}), path);
    }
    platform::replaceItem(downloads / "gone.m4a", std::string_view("converted earlier"));
    EXPECT_EQ(converter.convertToPlayableM4AIfNeeded((downloads / "gone.webm").string(), std::nullopt, {}),
              (downloads / "gone.m4a").string());

    const ConverterError missing = converterFailureOf(
        [&] { (void)converter.convertToPlayableM4AIfNeeded((downloads / "none.ogg").string(), std::nullopt, {}); });
    EXPECT_EQ(missing.kind(), ConverterError::Kind::sourceMissing);
    EXPECT_EQ(missing.message(), (downloads / "none.ogg").string());
    EXPECT_EQ(recordedRuns(), std::vector<std::string>{});
}

TEST_F(YouTubeAudioPlaybackConverterTest, UpperCaseWebmBecomesATaggedM4AWithCover) {
    const fs::path input = makeWebm("talk.WEBM");
    platform::replaceItem(downloads / "talk.m4a", std::string_view("stale"));
    serveCover("/vi/cover");
    const YouTubeAudioArtifactMetadata metadata("Talk Title", "Host Name", "About the talk", server.url("/vi/cover"));

    const std::string output = converter.convertToPlayableM4AIfNeeded(input.string(), metadata, {});
    EXPECT_EQ(output, (downloads / "talk.m4a").string());
    EXPECT_EQ(folderEntries(downloads), (std::vector<std::string>{"talk.WEBM", "talk.m4a"}));
    EXPECT_EQ(server.requestCount(), 1u);

    const MediaMetadata tags = AVMediaMetadataExtractor().metadata(output);
    EXPECT_EQ(tags.title, "Talk Title");
    EXPECT_EQ(tags.author, "Host Name");
    EXPECT_EQ(tags.description, "About the talk");
    EXPECT_TRUE(tags.artworkData.has_value());
    ASSERT_TRUE(tags.durationMs.has_value());
    EXPECT_NEAR(double(*tags.durationMs), 1000.0, 100.0);
}

TEST_F(YouTubeAudioPlaybackConverterTest, WithoutMetadataTheCommandLineIsThePlainOne) {
    const fs::path input = makeWebm("plain.webm");
    useScriptFFmpeg("printf 'aac' > \"$out\"");
    EXPECT_EQ(converter.convertToPlayableM4AIfNeeded(input.string(), std::nullopt, {}), (downloads / "plain.m4a").string());

    const auto recorded = recordedRuns();
    ASSERT_EQ(recorded.size(), 1u);
    const std::string prefix = "-hide_banner -loglevel error -nostdin -i " + input.string() + " -vn -c:a aac -b:a 192k -movflags +faststart -y " +
                               (downloads / "plain.tmp-").string();
    EXPECT_TRUE(recorded[0].starts_with(prefix)) << recorded[0];
    EXPECT_TRUE(recorded[0].ends_with(".m4a")) << recorded[0];
    EXPECT_EQ(recorded[0].size(), prefix.size() + 36 + 4);
    EXPECT_EQ(platform::readFile(downloads / "plain.m4a"), "aac");
}

TEST_F(YouTubeAudioPlaybackConverterTest, AFailedRunWithCoverIsRetriedOnceWithoutIt) {
    const fs::path input = makeWebm("retry.opus");
    serveCover("/cover.png");
    useScriptFFmpeg("case \"$*\" in *attached_pic*) echo 'cover broke' >&2; exit 1;; esac\nprintf 'aac' > \"$out\"");

    const YouTubeAudioArtifactMetadata metadata("T", std::nullopt, std::nullopt, server.url("/cover.png"));
    EXPECT_EQ(converter.convertToPlayableM4AIfNeeded(input.string(), metadata, {}), (downloads / "retry.m4a").string());
    const auto recorded = recordedRuns();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_NE(recorded[0].find(".thumb-"), std::string::npos);
    EXPECT_NE(recorded[0].find(".png -map 0:a:0 -map 1:v:0"), std::string::npos);
    EXPECT_EQ(recorded[1].find("-map"), std::string::npos);
    EXPECT_NE(recorded[1].find("-vn -c:a aac -b:a 192k -metadata title=T -movflags"), std::string::npos);
    EXPECT_EQ(folderEntries(downloads), (std::vector<std::string>{"retry.m4a", "retry.opus"}));

    // Without a cover a failure is final; a cover answered with 404 is no cover.
    useScriptFFmpeg("echo 'no luck' >&2; exit 1");
    fs::remove(runs);
    const YouTubeAudioArtifactMetadata missingCover(std::nullopt, std::nullopt, std::nullopt, server.url("/gone.jpg"));
    const ConverterError failure =
        converterFailureOf([&] { (void)converter.convertToPlayableM4AIfNeeded(input.string(), missingCover, {}); });
    EXPECT_EQ(failure, ConverterError::conversionFailed("no luck"));
    EXPECT_EQ(recordedRuns().size(), 1u);
}

TEST_F(YouTubeAudioPlaybackConverterTest, FailuresKeepTheTailOfTheErrorOutputAndLeaveNoTemporaryFile) {
    const fs::path input = makeWebm("fail.mkv");
    useScriptFFmpeg("printf 'x' > \"$out\"\nhead -c 616 /dev/zero | tr '\\0' 'a' >&2\nhead -c 384 /dev/zero | tr '\\0' 'b' >&2\nexit 1");
    const ConverterError longFailure =
        converterFailureOf([&] { (void)converter.convertToPlayableM4AIfNeeded(input.string(), std::nullopt, {}); });
    EXPECT_EQ(longFailure.kind(), ConverterError::Kind::conversionFailed);
    EXPECT_EQ(longFailure.message(), "..." + std::string(384, 'b'));
    EXPECT_EQ(folderEntries(downloads), std::vector<std::string>{"fail.mkv"});

    useScriptFFmpeg("printf '  short failure \\n' >&2\nexit 1");
    EXPECT_EQ(converterFailureOf([&] { (void)converter.convertToPlayableM4AIfNeeded(input.string(), std::nullopt, {}); })
                  .message(),
              "short failure");

    useScriptFFmpeg(": > \"$out\"\nexit 0");
    EXPECT_EQ(converterFailureOf([&] { (void)converter.convertToPlayableM4AIfNeeded(input.string(), std::nullopt, {}); }),
              ConverterError::conversionFailed("FFmpeg produced an empty output file"));
    EXPECT_EQ(folderEntries(downloads), std::vector<std::string>{"fail.mkv"});

    // A dynamic-loader failure of the only FFmpeg there is is not retried.
    useScriptFFmpeg("echo 'dyld: Library not loaded' >&2\nexit 1");
    state.setEnv("PATH", (state.root() / "stub").string());
    fs::remove(runs);
    EXPECT_EQ(converterFailureOf([&] { (void)converter.convertToPlayableM4AIfNeeded(input.string(), std::nullopt, {}); })
                  .message(),
              "dyld: Library not loaded");
    EXPECT_EQ(recordedRuns().size(), 1u);

    state.setEnv("TOLVANE_FFMPEG_PATH", std::nullopt);
    state.setEnv("PATH", (state.root() / "empty").string());
    EXPECT_EQ(converterFailureOf([&] { (void)converter.convertToPlayableM4AIfNeeded(input.string(), std::nullopt, {}); }),
              ConverterError::ffmpegUnavailable());
    EXPECT_EQ(ConverterError::ffmpegUnavailable().message(), "FFmpeg is unavailable for this runtime.");
}

TEST_F(YouTubeAudioPlaybackConverterTest, CancellationStopsFFmpegAndRemovesTheTemporaryFiles) {
    const fs::path input = makeWebm("cancel.webm");
    serveCover("/c.jpg");
    useScriptFFmpeg("printf 'partial' > \"$out\"\nexec sleep 30");
    std::stop_source stop;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            const YouTubeAudioArtifactMetadata metadata("T", std::nullopt, std::nullopt, server.url("/c.jpg"));
            (void)converter.convertToPlayableM4AIfNeeded(input.string(), metadata, stop.get_token());
        } catch (...) {
            failure = std::current_exception();
        }
    });
    const bool started = testing::waitUntil([&] {
        const auto entries = folderEntries(downloads);
        return std::any_of(entries.begin(), entries.end(),
                           [](const std::string& name) { return name.find(".tmp-") != std::string::npos && name.ends_with(".m4a"); });
    });
    EXPECT_TRUE(started);
    stop.request_stop();
    worker.join();
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), CancellationError);
    EXPECT_EQ(folderEntries(downloads), std::vector<std::string>{"cancel.webm"});
    EXPECT_EQ(recordedRuns().size(), 1u);
}

}  // namespace
}  // namespace tolvane
