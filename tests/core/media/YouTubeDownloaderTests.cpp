#include "core/media/YouTubeDownloader.hpp"

#include "base/Error.hpp"
#include "core/media/BinaryBootstrapError.hpp"
#include "platform/crypto/Crypto.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/text/Text.hpp"
#include "tests/core/media/MediaTestSupport.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using Kind = YouTubeDownloadError::Kind;

// ---------------------------------------------------------------- pure rules

TEST(YouTubeDownloadErrors, ClassificationOfYtDlpOutput) {
    const std::string longLine = "ERROR: " + std::string(2000, 'x');
    const struct {
        std::string output;
        Kind kind;
        std::string message;  // for downloadFailed
    } cases[] = {
        {"ERROR: [youtube] abc: Video unavailable", Kind::videoNotFound, ""},
        {"  ERROR: [youtube] abc: PRIVATE VIDEO. Sign in\n", Kind::videoNotFound, ""},
        {"ERROR: [youtube] abc: Sign in to confirm you're not a bot. Use --cookies-from-browser", Kind::blockedByYouTube,
         ""},
        {"ERROR: [generic] abc: Sign in to confirm you're not a bot", Kind::downloadFailed,
         "ERROR: [generic] abc: Sign in to confirm you're not a bot"},
        {"WARNING: a\nERROR: b", Kind::downloadFailed, "ERROR: b"},
        {"WARNING: a\r\nWARNING: b", Kind::downloadFailed, "WARNING: a"},
        {"\n  some text  \nWARNING: b", Kind::downloadFailed, "some text"},
        {"ERROR: unrelated\nWARNING: FFmpeg Not Found", Kind::downloadFailed,
         "FFmpeg is missing or inaccessible for this runtime."},
        {"WARNING: x\nERROR: No supported JavaScript runtime could be found", Kind::downloadFailed,
         "No supported JavaScript runtime found for media extraction. Install Node.js (recommended) or Deno and "
         "retry."},
        {"ERROR: unable to open /home/someone/Music/out.m4a for writing", Kind::downloadFailed,
         "ERROR: unable to open <path>"},
        {longLine, Kind::downloadFailed, longLine.substr(0, 512)},
        {" \n ", Kind::downloadFailed, "Unknown error"},
    };
    for (const auto& c : cases) {
        const YouTubeDownloadError error = YouTubeDownloader::classifiedDownloadError(c.output);
        EXPECT_EQ(error.kind(), c.kind) << c.output;
        EXPECT_EQ(error.message(), c.message) << c.output;
    }
    EXPECT_EQ(YouTubeDownloadError::downloadFailed("Unknown error").description(), "Download failed: Unknown error");
}

TEST(YouTubeDownloadErrors, PyInstallerFailuresAskForAReinstall) {
    EXPECT_TRUE(YouTubeDownloader::isPyInstallerLibraryValidationError(
        YouTubeDownloadError::downloadFailed("[PYI-123:ERROR] Failed to load Python shared library '/x'")));
    EXPECT_TRUE(YouTubeDownloader::isPyInstallerLibraryValidationError(
        YouTubeDownloadError::downloadFailed("pyi-: mapping process and mapped file have different Team IDs")));
    EXPECT_FALSE(YouTubeDownloader::isPyInstallerLibraryValidationError(YouTubeDownloadError::videoNotFound()));
    EXPECT_FALSE(YouTubeDownloader::isPyInstallerLibraryValidationError(YouTubeDownloadError::timedOut()));
    EXPECT_FALSE(YouTubeDownloader::isPyInstallerLibraryValidationError(
        GenericError("Other", "x", "Failed to load Python shared library")));
}

TEST(YouTubeDownloadFiles, SelectsTheAudioFileOfTheDownload) {
    const std::string id = "7A0C5C1E-0000-4000-8000-000000000001";
    const struct {
        std::vector<std::string> names;
        std::optional<std::string> selected;
    } cases[] = {
        {{id + ".webm.part", id + ".webm"}, id + ".webm"},
        {{id + ".f140.m4a.part-Frag3", id + ".m4a"}, id + ".m4a"},
        {{id + ".info.json", id + ".opus"}, id + ".opus"},
        {{id + ".M4A"}, id + ".M4A"},
        {{id + ".aac"}, std::nullopt},
        {{id + ".mka", id + ".oga", id + ".mp3.temp", id + ".mp3.ytdl"}, std::nullopt},
        {{"other.m4a"}, std::nullopt},
        {{id}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(YouTubeDownloader::selectDownloadedAudioFile(c.names, id), c.selected) << c.names.front();
    }
}

TEST(YouTubeDownloadFiles, ReadableNames) {
    std::string title;
    for (int i = 0; i < 200; ++i) title += "\u00e9";  // two bytes each
    std::string threeByteAtEdge(179, 'a');
    threeByteAtEdge += "\u20ac";  // would end at byte 182
    const struct {
        std::string title;
        std::optional<std::string> channel;
        std::optional<std::string> date;
        std::string stem;
    } cases[] = {
        {"Untitled", std::nullopt, std::nullopt, "YouTube Audio"},
        {"A/B: C", "  X  ", "2024-01-31", "2024-01-31 - X - A B C"},
        {"My Talk", "Some Channel", "20240131", "2024-01-31 - Some Channel - My Talk"},
        {"T", std::nullopt, "2024131", "T"},
        {"T", std::nullopt, "2024-1-31", "T"},
        {"T", std::nullopt, "2024/01/31", "T"},
        {"Say \"hi\"\\\tnow\u200b!", std::nullopt, std::nullopt, "Say hi now !"},
        {"Untitled", "Chan", std::nullopt, "Chan"},
        {title, std::nullopt, std::nullopt, title.substr(0, 180)},
        {threeByteAtEdge, std::nullopt, std::nullopt, std::string(179, 'a')},
        {" / : ", std::nullopt, std::nullopt, "YouTube Audio"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(YouTubeDownloader::readableAudioFileStem(c.title, c.channel, c.date), c.stem) << c.title;
    }
    EXPECT_EQ(YouTubeDownloader::normalizedFileExtension(" .MP3 "), "mp3");
    EXPECT_EQ(YouTubeDownloader::normalizedFileExtension(""), "m4a");
    EXPECT_EQ(YouTubeDownloader::normalizedFileExtension(".."), "m4a");
}

TEST(YouTubeDownloadFiles, TakenNamesGetTheNextNumber) {
    testing::TempState state;
    const fs::path folder = state.root() / "downloads";
    fs::create_directories(folder);
    for (const char* name : {"Talk.m4a", "Talk (1).m4a", "a", "b"}) std::ofstream(folder / name) << name;
    const auto bracketed = [](fs::path wanted) {
        return [wanted](int attempt) { return platform::parenthesizedAlternative(wanted, attempt); };
    };
    EXPECT_EQ(platform::moveItemWithoutOverwrite(folder / "a", bracketed(folder / "Talk.m4a")), folder / "Talk (2).m4a");
    EXPECT_EQ(platform::moveItemWithoutOverwrite(folder / "b", bracketed(folder / "New.m4a")), folder / "New.m4a");
    EXPECT_EQ(platform::readFile(folder / "Talk.m4a"), "Talk.m4a");
}

// ---------------------------------------------------------------- runs of a scripted yt-dlp

// A stand-in for yt-dlp in the managed place: it records each run's
// arguments and answers the metadata run and the audio run with the given
// shell snippets (`$out` is the output template with "mp3" as extension).
class ScriptedYtDlpTest : public ::testing::Test {
protected:
    static constexpr std::string_view releasePath = "/yt-dlp/yt-dlp/releases/latest/download/";

    void SetUp() override {
        fs::create_directories(tolvane::AppPaths::binDir());
        fs::create_directories(runs());
        server.on("GET", std::string(releasePath) + "yt-dlp_linux", testing::HttpTestResponse::text(404, "none"));
    }

    [[nodiscard]] fs::path runs() const { return state.root() / "runs"; }
    [[nodiscard]] fs::path versionAsks() const { return state.root() / "version-asks"; }
    [[nodiscard]] fs::path downloads() const { return tolvane::AppPaths::youtubeDownloadsDir(); }

    // The body shared by every stand-in. It answers "--version" with
    // `versionAnswer` and counts the questions in `versionAsks()`.
    [[nodiscard]] std::string script(const std::string& metadata, const std::string& audio) const {
        return "if [ \"$*\" = --version ]; then echo asked >> '" + versionAsks().string() + "'; echo '" +
               versionAnswer + "'; exit 0; fi\n"
               "n=$(ls '" + runs().string() + "' | wc -l)\n"
               "printf '%s\\n' \"$@\" > '" + runs().string() + "/'$n\n"
               "out=''; prev=''\n"
               "for a in \"$@\"; do [ \"$prev\" = -o ] && out=$(printf '%s' \"$a\" | sed 's/%(ext)s/mp3/'); "
               "prev=$a; done\n"
               "case \" $* \" in *' --dump-json '*)\n" + metadata + "\n;; *)\n" + audio + "\n;; esac\n";
    }

    void installYtDlp(const std::string& metadata, const std::string& audio) {
        testing::writeScript(tolvane::AppPaths::ytDlpBinaryPath(), script(metadata, audio));
    }

    // Without a runtime table of its own, no JavaScript runtime is looked for.
    [[nodiscard]] std::unique_ptr<YouTubeDownloader> downloader(
        YouTubeDownloader::Options options = {.javaScriptRuntimes = {}}) {
        BinaryBootstrap::Dependencies dependencies;
        dependencies.bundledYtDlpPath = [] { return std::optional<std::string>(); };
        dependencies.releaseBaseURL = server.baseURL();
        return std::make_unique<YouTubeDownloader>(std::make_shared<BinaryBootstrap>(std::move(dependencies)),
                                                   [] { return YouTubeAudioQuality::m4a; }, std::move(options));
    }

    [[nodiscard]] std::vector<std::vector<std::string>> recordedRuns() const {
        std::vector<std::vector<std::string>> all;
        for (std::size_t n = 0; fs::exists(runs() / std::to_string(n)); ++n) {
            std::vector<std::string> arguments;
            std::ifstream in(runs() / std::to_string(n));
            for (std::string line; std::getline(in, line);) arguments.push_back(line);
            all.push_back(std::move(arguments));
        }
        return all;
    }

    testing::TempState state;
    testing::HttpTestServer server;
    // A release with the JavaScript runtime options.
    std::string versionAnswer = "2025.11.12";
};

TEST_F(ScriptedYtDlpTest, ReadsMetadataAndReportsEachWholePercentOnce) {
    installYtDlp(R"(echo '{"duration": 212.7, "uploader": "Some  Uploader", "release_date": "20240131", "x": 1}')",
                 "printf '[download]  45.3%% of 10.00MiB\\n[download]  45.4%% of 10.00MiB\\n'\n"
                 "printf '[info] 80%% done\\n' >&2\n"
                 "printf 'x' > \"${out%.mp3}.mp3.part\"; printf 'audio' > \"$out\"\n"
                 "printf '[DOWNLOAD] 100%% of 10.00MiB' >&2");
    std::mutex mutex;
    std::vector<int> reported;
    const auto result = downloader()->download(
        " https://media.example/talk.mp3\n",
        [&](int percent) {
            std::lock_guard lock(mutex);
            reported.push_back(percent);
        },
        {});

    EXPECT_EQ(reported, (std::vector<int>{45, 100}));
    EXPECT_EQ(result.title, "Untitled");
    EXPECT_EQ(result.durationSeconds, std::nullopt);
    EXPECT_EQ(result.channelName, "Some  Uploader");
    EXPECT_EQ(result.uploadDate, "20240131");
    EXPECT_EQ(result.audioFileURL, downloads() / "2024-01-31 - Some Uploader.mp3");
    EXPECT_EQ(testing::folderEntries(downloads()), (std::vector<std::string>{"2024-01-31 - Some Uploader.mp3"}));

    const auto runs = recordedRuns();
    ASSERT_EQ(runs.size(), 2u);
    const std::vector<std::string> metadataTail = {"--skip-download", "--dump-json", "--no-playlist", "--",
                                                   "https://media.example/talk.mp3"};
    EXPECT_EQ(runs[0].front(), "--ffmpeg-location");
    EXPECT_TRUE(std::equal(metadataTail.rbegin(), metadataTail.rend(), runs[0].rbegin()));
    const std::vector<std::string> audioHead = {"-f", "bestaudio[ext=m4a]/bestaudio/best", "--no-playlist",
                                                "--retries", "3", "--concurrent-fragments", "4", "--embed-metadata",
                                                "--newline", "-o"};
    ASSERT_EQ(runs[1].size(), 2 + audioHead.size() + 3);
    EXPECT_TRUE(std::equal(audioHead.begin(), audioHead.end(), runs[1].begin() + 2));
    EXPECT_EQ(runs[1].back(), "https://media.example/talk.mp3");
}

TEST_F(ScriptedYtDlpTest, UnavailableVideoFailsOnceWithoutRetry) {
    installYtDlp("echo 'ERROR: [youtube] abc: Video unavailable' >&2; exit 1", "exit 1");
    // The first runtime found, fixed places before the search path, is handed over.
    const fs::path deno = testing::writeScript(state.root() / "deno", "exit 0");
    YouTubeDownloader::Options options{.javaScriptRuntimes = {
                                           {"node", {(state.root() / "missing-node").string()}, {"no-such-node"}},
                                           {"deno", {(state.root() / "missing-deno").string(), deno.string()}, {"sh"}},
                                       }};
    try {
        (void)downloader(options)->download("  https://youtu.be/AbC_dEf-123\n");
        FAIL() << "expected videoNotFound";
    } catch (const YouTubeDownloadError& error) {
        EXPECT_EQ(error.kind(), Kind::videoNotFound);
        EXPECT_EQ(error.description(), "Video not found, private, or unavailable");
    }
    const auto runs = recordedRuns();
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_GE(runs[0].size(), 5u);
    EXPECT_EQ(std::vector<std::string>(runs[0].begin(), runs[0].begin() + 4),
              (std::vector<std::string>{"--no-js-runtimes", "--js-runtimes", "deno:" + deno.string(),
                                        "--ffmpeg-location"}));
    EXPECT_EQ(runs[0][runs[0].size() - 2], "--");
    EXPECT_EQ(runs[0].back(), "https://youtu.be/AbC_dEf-123");
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ScriptedYtDlpTest, OnlyAReleaseWithTheRuntimeOptionsIsHandedARuntimeAndItIsAskedOnce) {
    const fs::path deno = testing::writeScript(state.root() / "deno", "exit 0");
    const YouTubeDownloader::Options options{.javaScriptRuntimes = {{"deno", {deno.string()}, {}}}};
    const std::vector<std::string> runtimeArguments{"--no-js-runtimes", "--js-runtimes", "deno:" + deno.string()};
    const struct {
        std::string version;
        bool handedTheRuntime;
    } cases[] = {
        {"2023.03.04", false},  // Debian 12's copy, the seed
        {"2025.10.22", false},
        {std::string(YouTubeDownloader::firstReleaseWithJavaScriptRuntimeOptions), true},
        {"2026.01.29.231508", true},  // a nightly build
        {"Usage: yt-dlp [OPTIONS] URL", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        fs::remove_all(runs());
        fs::create_directories(runs());
        fs::remove(versionAsks());
        versionAnswer = c.version;
        installYtDlp(R"(echo '{"title": "T"}')", "printf 'audio' > \"$out\"");
        const auto downloads = downloader(options);
        (void)downloads->download("https://media.example/a.mp3");
        (void)downloads->download("https://media.example/b.mp3");

        const auto runs = recordedRuns();
        ASSERT_EQ(runs.size(), 4u);
        for (const auto& run : runs) {
            ASSERT_GE(run.size(), 3u);
            EXPECT_EQ(std::vector<std::string>(run.begin(), run.begin() + 3) == runtimeArguments, c.handedTheRuntime);
            EXPECT_EQ(run.front() == "--ffmpeg-location", !c.handedTheRuntime);
        }
        EXPECT_EQ(platform::readFile(versionAsks()), "asked\n");
    }
    // Without a runtime found, yt-dlp is not even asked.
    fs::remove(versionAsks());
    installYtDlp(R"(echo '{"title": "T"}')", "printf 'audio' > \"$out\"");
    (void)downloader()->download("https://media.example/c.mp3");
    EXPECT_FALSE(fs::exists(versionAsks()));

    EXPECT_TRUE(YouTubeDownloader::acceptsJavaScriptRuntimeOptions(" 2025.11.12\n"));
    EXPECT_TRUE(YouTubeDownloader::acceptsJavaScriptRuntimeOptions("2025.12.01"));
    for (const char* version : {"2025.11.11", "2025.11", "v2025.11.12", "2025.11.12-dev", ""}) {
        EXPECT_FALSE(YouTubeDownloader::acceptsJavaScriptRuntimeOptions(version)) << version;
    }
}

TEST_F(ScriptedYtDlpTest, BlockedDownloadUpdatesYtDlpOnceAndRetriesOnce) {
    const std::string blocked =
        "echo \"ERROR: [youtube] abc: Sign in to confirm you're not a bot. Use --cookies-from-browser\" >&2; exit 1";
    installYtDlp(blocked, "exit 1");
    const std::string released = "#!/bin/sh\n" + script(blocked, "exit 1") + "\n";
    server.on("GET", std::string(releasePath) + "yt-dlp_linux", testing::HttpTestResponse::text(200, released));
    server.on("GET", std::string(releasePath) + "SHA2-256SUMS",
              testing::HttpTestResponse::text(200, platform::sha256Hex(released) + "  yt-dlp_linux\n"));
    try {
        (void)downloader()->download("https://www.youtube.com/watch?v=AbC_dEf-123");
        FAIL() << "expected blockedByYouTube";
    } catch (const YouTubeDownloadError& error) {
        EXPECT_EQ(error.kind(), Kind::blockedByYouTube);
    }
    EXPECT_EQ(recordedRuns().size(), 2u);
    std::size_t assetRequests = 0;
    for (const auto& request : server.requests()) assetRequests += request.path.ends_with("/yt-dlp_linux");
    EXPECT_EQ(assetRequests, 1u);
    EXPECT_EQ(platform::readFile(tolvane::AppPaths::ytDlpBinaryPath()), released);
}

TEST_F(ScriptedYtDlpTest, FailedRunsReportOneScrubbedLine) {
    const std::string longPathLine = "ERROR: cannot write /home/someone/" + std::string(2000, 'x');
    const struct {
        std::string standardError;
        std::string description;
    } cases[] = {
        {"WARNING: slow\nERROR: Postprocessing: ffmpeg not found. Please install",
         "Download failed: FFmpeg is missing or inaccessible for this runtime."},
        {longPathLine, "Download failed: ERROR: cannot write <path>"},
        {"", "Download failed: Unknown error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        fs::remove_all(runs());
        fs::create_directories(runs());
        testing::writeScript(state.root() / "message", "cat <<'EOF' >&2\n" + c.standardError + "\nEOF");
        // The run works in the private scratch folder.
        installYtDlp("pwd > '" + (state.root() / "cwd").string() + "'; '" + (state.root() / "message").string() +
                         "'; exit 1",
                     "exit 1");
        try {
            (void)downloader()->download("https://media.example/a.mp3");
            FAIL() << "expected downloadFailed";
        } catch (const YouTubeDownloadError& error) {
            EXPECT_EQ(error.description(), c.description);
        }
        // A failed update (the release host answers 404) leaves the first error and no second attempt.
        EXPECT_EQ(recordedRuns().size(), 1u);
        EXPECT_EQ(platform::trimmed(platform::readFile(state.root() / "cwd")),
                  fs::canonical(tolvane::AppPaths::tempDir()).string());
    }
}

TEST_F(ScriptedYtDlpTest, RejectedLinkRunsNothing) {
    installYtDlp("exit 0", "exit 0");
    for (const char* link : {"not a link", "ftp://media.example/a.mp3", "-o/etc/x", ""}) {
        try {
            (void)downloader()->download(link);
            FAIL() << link;
        } catch (const YouTubeDownloadError& error) {
            EXPECT_EQ(error.description(), "Not a valid media URL") << link;
        }
    }
    EXPECT_TRUE(recordedRuns().empty());
}

TEST_F(ScriptedYtDlpTest, CancellingTheAudioRunEndsItAndLeavesNoFile) {
    installYtDlp(R"(echo '{"title": "T"}')",
                 "printf 'x' > \"${out%.mp3}.mp3.part\"; echo '[download]   1.0% of 1MiB'; sleep 30 & wait");
    std::stop_source stop;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW((void)downloader()->download(
                     "https://media.example/a.mp3", [&](int) { stop.request_stop(); }, stop.get_token()),
                 CancellationError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_TRUE(testing::folderEntries(downloads()).empty());
    EXPECT_EQ(recordedRuns().size(), 2u);
}

TEST_F(ScriptedYtDlpTest, RunPastItsLimitTimesOut) {
    installYtDlp(R"(echo '{"title": "T"}')", "printf 'x' > \"${out%.mp3}.webm.part\"; sleep 30 & wait");
    YouTubeDownloader::Options options{.javaScriptRuntimes = {}};
    options.audioTimeLimit = std::chrono::milliseconds(300);
    try {
        (void)downloader(options)->download("https://media.example/a.mp3");
        FAIL() << "expected timedOut";
    } catch (const YouTubeDownloadError& error) {
        EXPECT_EQ(error.kind(), Kind::timedOut);
        EXPECT_EQ(error.description(), "Download timed out \u2014 the connection may have stalled");
    }
    EXPECT_TRUE(testing::folderEntries(downloads()).empty());
}

TEST_F(ScriptedYtDlpTest, MissingManagedCopyWithoutSeedOrReleaseIsAnError) {
    EXPECT_THROW((void)downloader()->download("https://media.example/a.mp3"), BinaryBootstrapError);
    EXPECT_TRUE(recordedRuns().empty());
}

// ---------------------------------------------------------------- the system's yt-dlp

TEST(DebianYtDlp, DownloadsADirectLinkIntoTheDownloadsFolder) {
    if (!AppPaths::bundledYtDlpPath()) GTEST_SKIP() << "yt-dlp is not installed (scripts/install-deps)";
    testing::TempState state;
    const fs::path source = state.root() / "talk.mp3";
    testing::makeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-b:a", "64k", source.string()});
    testing::HttpTestServer server;
    testing::HttpTestResponse media = testing::HttpTestResponse::text(200, platform::readFile(source));
    media.contentType = "audio/mpeg";
    server.on("GET", "/talk.mp3", media);

    BinaryBootstrap::Dependencies dependencies;
    dependencies.releaseBaseURL = server.baseURL();
    // The runtime table finds node where it is installed; Debian's yt-dlp
    // predates the runtime options and runs without them.
    YouTubeDownloader downloader(std::make_shared<BinaryBootstrap>(std::move(dependencies)),
                                 [] { return YouTubeAudioQuality::bestAvailable; });

    std::vector<int> reported;
    std::mutex mutex;
    const auto first = downloader.download(server.url("/talk.mp3"), [&](int percent) {
        std::lock_guard lock(mutex);
        reported.push_back(percent);
    }, {});
    const auto second = downloader.download(server.url("/talk.mp3"));

    EXPECT_EQ(first.title, "talk");
    EXPECT_EQ(first.audioFileURL.parent_path(), fs::path(AppPaths::youtubeDownloadsDir()));
    EXPECT_EQ(first.audioFileURL.extension(), ".mp3");
    EXPECT_GE(fs::file_size(first.audioFileURL), fs::file_size(source) / 2);
    EXPECT_EQ(second.audioFileURL.filename().string(),
              first.audioFileURL.stem().string() + " (1)" + first.audioFileURL.extension().string());
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), 100);
    for (int percent : reported) EXPECT_TRUE(percent >= 0 && percent <= 100) << percent;
    EXPECT_EQ(testing::folderEntries(AppPaths::youtubeDownloadsDir()).size(), 2u);
}

}  // namespace
}  // namespace tolvane
