// The media-link road over the transcription service's fixture (a real
// migrated database, a scripted recogniser): a scripted downloader reaches
// the failure and timing edges, the real downloader the link check, and the
// system's yt-dlp with a local HTTP server the whole road.

#include "core/transcription/MediaLinkTranscriber.hpp"

#include "core/stt/STTError.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/process/ChildProcess.hpp"
#include "tests/core/transcription/TranscriptionServiceFixture.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/WaitUntil.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace tolvane::testing;
using Source = TelemetryTranscriptionSource;
using Stage = TelemetryTranscriptionStage;
using Outcome = ObservabilityOutcome;
using Status = Transcription::TranscriptionStatus;
using DownloadResult = YouTubeDownloading::DownloadResult;

// Answers each download as told, after reporting the given percentages.
class ScriptedDownloader final : public YouTubeDownloading {
public:
    using YouTubeDownloading::download;
    std::function<DownloadResult(const std::string& url)> answer;
    std::vector<int> percents;
    std::vector<std::string> urls;

    DownloadResult download(const std::string& url, const ProgressHandler& onProgress, std::stop_token) override {
        urls.push_back(url);
        for (int percent : percents) onProgress(percent);
        return answer(url);
    }
};

class RecordingConverter final : public YouTubeAudioPlaybackConverting {
public:
    std::string convertToPlayableM4AIfNeeded(const std::string& inputPath,
                                             const std::optional<YouTubeAudioArtifactMetadata>& metadata,
                                             std::stop_token) override {
        std::lock_guard lock(mutex);
        calls.emplace_back(inputPath, metadata);
        return inputPath;
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::optional<YouTubeAudioArtifactMetadata>>> calls;
};

class MediaLinkTranscriberTest : public TranscriptionServiceFixture {
protected:
    MediaLinkTranscriberTest() { transcriber->setText("hello from the link"); }

    // A file in the downloads folder, as the downloader leaves it.
    fs::path downloaded(const std::string& name) const {
        const fs::path folder = AppPaths::youtubeDownloadsDir();
        fs::create_directories(folder);
        std::ofstream(folder / name) << "audio bytes";
        return folder / name;
    }

    std::unique_ptr<TranscriptionService> linkService(bool keepDownloads = true) {
        auto links = std::make_shared<MediaLinkTranscriber>(
            MediaLinkTranscriber::Dependencies{.youtubeDownloader = downloader, .playbackConverter = converter});
        return makeService([&](TranscriptionServiceDependencies& dependencies, TranscriptionServiceSettings& settings) {
            dependencies.mediaLinks = links;
            settings.shouldKeepDownloadedAudio = [keepDownloads] { return keepDownloads; };
        });
    }

    std::shared_ptr<ScriptedDownloader> downloader = std::make_shared<ScriptedDownloader>();
    std::shared_ptr<RecordingConverter> converter = std::make_shared<RecordingConverter>();
};

TEST_F(MediaLinkTranscriberTest, KeptDownloadBecomesTheRowsAudioAndUnplayableAudioIsConverted) {
    const fs::path file = downloaded("Talk.WEBM");
    downloader->percents = {10, 55};
    downloader->answer = [&](const std::string&) {
        return DownloadResult{.audioFileURL = file,
                              .title = "Untitled",
                              .durationSeconds = 0,
                              .channelName = " Chan ",
                              .thumbnailURL = "https://img.example/t.jpg",
                              .videoDescription = std::nullopt,
                              .uploadDate = "20240131"};
    };
    metadata->answer = MediaMetadata("Embedded Title", "Other Artist", "About it", std::vector<std::uint8_t>{1, 2},
                                     std::optional<std::int64_t>(4200));
    std::vector<TranscriptionProgress> progress;
    auto service = linkService();
    const Transcription done = service->transcribeURL(
        " https://youtu.be/AbC_dEf-123\n", [&](const TranscriptionProgress& p) { progress.push_back(p); }, {});

    EXPECT_EQ(downloader->urls, std::vector<std::string>{"https://youtu.be/AbC_dEf-123"});
    ASSERT_GE(progress.size(), 4u);
    EXPECT_EQ(std::vector<TranscriptionProgress>(progress.begin(), progress.begin() + 4),
              (std::vector<TranscriptionProgress>{TranscriptionProgress::downloading(0),
                                                  TranscriptionProgress::downloading(10),
                                                  TranscriptionProgress::downloading(55),
                                                  TranscriptionProgress::downloading(100)}));
    EXPECT_EQ(done.status, Status::completed);
    EXPECT_EQ(done.fileName, "Embedded Title");
    EXPECT_EQ(done.filePath, file.string());
    EXPECT_EQ(done.sourceURL, "https://youtu.be/AbC_dEf-123");
    EXPECT_EQ(done.sourceType, Transcription::SourceType::youtube);
    EXPECT_EQ(done.channelName, "Chan");
    EXPECT_EQ(done.videoDescription, "About it");
    EXPECT_EQ(done.thumbnailURL, "https://img.example/t.jpg");
    EXPECT_EQ(done.durationMs, 4200);  // no usable duration from the link: the file's own
    EXPECT_TRUE(fs::exists(file));
    // A thumbnail link wins over embedded artwork.
    EXPECT_TRUE(thumbnails->cached().empty());

    background.drain(std::chrono::seconds(30));
    ASSERT_EQ(converter->calls.size(), 1u);
    EXPECT_EQ(converter->calls[0].first, file.string());
    EXPECT_EQ(converter->calls[0].second,
              YouTubeAudioArtifactMetadata("Embedded Title", "Chan", "About it", "https://img.example/t.jpg"));

    const auto operations = telemetry->events<TelemetryEventSpec::TranscriptionOperation>();
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].outcome, Outcome::success);
    EXPECT_EQ(operations[0].source, Source::youtube);
    EXPECT_EQ(operations[0].inputKind, ObservabilityInputKind::youtube);
    EXPECT_EQ(operations[0].platform, TelemetryURLPlatform::youtube);
    const auto started = telemetry->events<TelemetryEventSpec::TranscriptionStarted>();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].audioDurationSeconds, std::nullopt);
}

TEST_F(MediaLinkTranscriberTest, PlayableKeptAudioIsNotConvertedAndUntitledMediaStaysUntitled) {
    const fs::path file = downloaded("Talk.m4a");
    downloader->answer = [&](const std::string&) {
        return DownloadResult{.audioFileURL = file, .title = "Untitled", .durationSeconds = 61};
    };
    auto service = linkService();
    const Transcription done = service->transcribeURL("https://media.example/talk");
    background.drain(std::chrono::seconds(30));
    EXPECT_TRUE(converter->calls.empty());
    EXPECT_EQ(done.fileName, "Untitled");
    EXPECT_EQ(done.durationMs, 61000);
    const auto operations = telemetry->events<TelemetryEventSpec::TranscriptionOperation>();
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].inputKind, ObservabilityInputKind::media);
    EXPECT_EQ(operations[0].platform, TelemetryURLPlatform::other);
    EXPECT_EQ(telemetry->events<TelemetryEventSpec::TranscriptionStarted>()[0].audioDurationSeconds, 61.0);
}

TEST_F(MediaLinkTranscriberTest, WithoutADownloaderALinkIsUnavailable) {
    auto links = std::make_shared<MediaLinkTranscriber>(MediaLinkTranscriber::Dependencies{});
    auto service = makeService([&](TranscriptionServiceDependencies& dependencies, TranscriptionServiceSettings&) {
        dependencies.mediaLinks = links;
    });
    try {
        (void)service->transcribeURL("https://youtu.be/AbC_dEf-123");
        FAIL() << "expected ytDlpNotFound";
    } catch (const YouTubeDownloadError& error) {
        EXPECT_EQ(error.description(), "yt-dlp not found. Run the app once to install dependencies.");
    }
    const auto operations = telemetry->events<TelemetryEventSpec::TranscriptionOperation>();
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].outcome, Outcome::unavailable);
    EXPECT_EQ(operations[0].stage, Stage::download);
    EXPECT_EQ(operations[0].errorType, "YouTubeDownloadError.ytDlpNotFound");
    EXPECT_TRUE(telemetry->events<TelemetryEventSpec::TranscriptionFailed>().empty());
    EXPECT_EQ(repository->count(), 0);
}

TEST_F(MediaLinkTranscriberTest, RejectedLinkFailsAtTheDownloadStageWithoutARow) {
    // The real downloader rejects the link before it looks for yt-dlp.
    auto links = std::make_shared<MediaLinkTranscriber>(MediaLinkTranscriber::Dependencies{
        .youtubeDownloader = std::make_shared<YouTubeDownloader>(std::make_shared<BinaryBootstrap>(),
                                                                 [] { return YouTubeAudioQuality::m4a; })});
    auto service = makeService([&](TranscriptionServiceDependencies& dependencies, TranscriptionServiceSettings&) {
        dependencies.mediaLinks = links;
    });
    try {
        (void)service->transcribeURL("ftp://media.example/a.mp3");
        FAIL() << "expected invalidURL";
    } catch (const YouTubeDownloadError& error) {
        EXPECT_EQ(error.description(), "Not a valid media URL");
    }
    const auto failed = telemetry->events<TelemetryEventSpec::TranscriptionFailed>();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].stage, Stage::download);
    EXPECT_EQ(failed[0].errorType, "YouTubeDownloadError.invalidURL");
    const auto operations = telemetry->events<TelemetryEventSpec::TranscriptionOperation>();
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].outcome, Outcome::failure);
    EXPECT_EQ(operations[0].stage, Stage::download);
    EXPECT_EQ(repository->count(), 0);
    EXPECT_FALSE(fs::exists(AppPaths::ytDlpBinaryPath()));
}

TEST_F(MediaLinkTranscriberTest, TransientCallsLeaveNoRowThumbnailOrFile) {
    const fs::path first = downloaded("a.webm");
    const fs::path second = downloaded("b.webm");
    std::vector<fs::path> files = {first, second};
    downloader->answer = [&](const std::string&) {
        fs::path next = files.front();
        files.erase(files.begin());
        return DownloadResult{.audioFileURL = next, .title = "Talk", .thumbnailURL = "https://img.example/t.jpg"};
    };
    metadata->answer = MediaMetadata(std::nullopt, std::nullopt, std::nullopt, std::vector<std::uint8_t>{1},
                                     std::nullopt);
    auto service = linkService(true);
    const Transcription done = service->transcribeURLTransient("https://media.example/a");
    EXPECT_EQ(done.filePath, std::nullopt);
    EXPECT_FALSE(fs::exists(first));

    transcriber->failure = [] { throw STTError::transcriptionFailed("engine fell over"); };
    EXPECT_THROW((void)service->transcribeURLTransient("https://media.example/b"), STTError);
    EXPECT_FALSE(fs::exists(second));

    background.drain(std::chrono::seconds(30));
    EXPECT_EQ(repository->count(), 0);
    EXPECT_TRUE(thumbnails->cached().empty());
    EXPECT_TRUE(converter->calls.empty());
    EXPECT_EQ(telemetry->events<TelemetryEventSpec::TranscriptionStarted>().size(), 2u);
}

TEST_F(MediaLinkTranscriberTest, DownloadsNotKeptAreGoneAlsoAfterAFailure) {
    const fs::path file = downloaded("kept-not.mp3");
    downloader->answer = [&](const std::string&) { return DownloadResult{.audioFileURL = file, .title = "T"}; };
    transcriber->failure = [] { throw STTError::transcriptionFailed("engine fell over"); };
    auto service = linkService(false);
    EXPECT_THROW((void)service->transcribeURL("https://media.example/a"), STTError);
    EXPECT_FALSE(fs::exists(file));
    const auto rows = repository->fetchAll(std::nullopt);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, Status::error);
    EXPECT_EQ(rows[0].filePath, std::nullopt);
}

TEST_F(MediaLinkTranscriberTest, KeptAudioStaysWhenTranscriptionFails) {
    const fs::path file = downloaded("kept.mp3");
    downloader->answer = [&](const std::string&) { return DownloadResult{.audioFileURL = file, .title = "T"}; };
    transcriber->failure = [] { throw STTError::transcriptionFailed("engine fell over"); };
    auto service = linkService(true);
    EXPECT_THROW((void)service->transcribeURL("https://media.example/a"), STTError);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(repository->fetchAll(std::nullopt).at(0).filePath, file.string());
}

TEST_F(MediaLinkTranscriberTest, CancellationRightAfterTheDownloadDeletesTheFile) {
    const fs::path file = downloaded("c.mp3");
    std::stop_source stop;
    downloader->answer = [&](const std::string&) {
        stop.request_stop();
        return DownloadResult{.audioFileURL = file, .title = "T", .durationSeconds = 30};
    };
    auto service = linkService(true);
    EXPECT_THROW((void)service->transcribeURL("https://media.example/a", {}, stop.get_token()), CancellationError);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(repository->count(), 0);
    const auto cancelled = telemetry->events<TelemetryEventSpec::TranscriptionCancelled>();
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0].stage, Stage::download);
    EXPECT_EQ(cancelled[0].audioDurationSeconds, 30.0);
    const auto operations = telemetry->events<TelemetryEventSpec::TranscriptionOperation>();
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].outcome, Outcome::cancelled);
    EXPECT_EQ(operations[0].errorType, std::nullopt);
}

TEST_F(MediaLinkTranscriberTest, CancellationDuringTheDownloadIsReportedWithoutDuration) {
    downloader->answer = [](const std::string&) -> DownloadResult { throw CancellationError(); };
    auto service = linkService(true);
    EXPECT_THROW((void)service->transcribeURL("https://media.example/a"), CancellationError);
    const auto cancelled = telemetry->events<TelemetryEventSpec::TranscriptionCancelled>();
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0].stage, Stage::download);
    EXPECT_EQ(cancelled[0].audioDurationSeconds, std::nullopt);
    EXPECT_TRUE(telemetry->events<TelemetryEventSpec::TranscriptionFailed>().empty());
    EXPECT_EQ(telemetry->events<TelemetryEventSpec::TranscriptionOperation>().at(0).outcome, Outcome::cancelled);
    EXPECT_EQ(repository->count(), 0);
}

TEST_F(MediaLinkTranscriberTest, AFailedFirstSaveReportsPersistenceAndDeletesTheDownload) {
    const fs::path file = downloaded("s.mp3");
    downloader->answer = [&](const std::string&) {
        return DownloadResult{.audioFileURL = file, .title = "T", .durationSeconds = 12};
    };
    execute("CREATE TRIGGER refuse BEFORE INSERT ON transcriptions BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    auto service = linkService(true);
    EXPECT_ANY_THROW((void)service->transcribeURL("https://media.example/a"));
    EXPECT_FALSE(fs::exists(file));
    const auto operations = telemetry->events<TelemetryEventSpec::TranscriptionOperation>();
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].stage, Stage::persistence);
    EXPECT_EQ(operations[0].audioDurationSeconds, 12.0);
    EXPECT_TRUE(telemetry->events<TelemetryEventSpec::TranscriptionStarted>().empty());
}

// ---------------------------------------------------------------- the whole road with the system's yt-dlp

TEST_F(MediaLinkTranscriberTest, DirectMediaLinkThroughTheSystemsYtDlp) {
    if (!AppPaths::bundledYtDlpPath()) GTEST_SKIP() << "yt-dlp is not installed (scripts/install-deps)";
    const fs::path source = state.root() / "episode.mp3";
    {
        platform::ProcessConfiguration ffmpeg;
        ffmpeg.executable = platform::findExecutable("ffmpeg", platform::currentSearchPath()).value_or("ffmpeg");
        ffmpeg.arguments = {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                            source.string()};
        ffmpeg.standardInput = platform::ProcessInput::null();
        platform::RunOptions limit;
        limit.timeLimit = std::chrono::seconds(60);
        ASSERT_TRUE(platform::runProcess(ffmpeg, limit).succeeded());
    }
    HttpTestServer server;
    HttpTestResponse media = HttpTestResponse::text(200, platform::readFile(source));
    media.contentType = "audio/mpeg";
    server.on("GET", "/episode.mp3", media);

    YouTubeDownloader::Options options;
    options.javaScriptRuntimes = {};  // Debian's yt-dlp predates "--js-runtimes"
    auto links = std::make_shared<MediaLinkTranscriber>(MediaLinkTranscriber::Dependencies{
        .youtubeDownloader = std::make_shared<YouTubeDownloader>(
            std::make_shared<BinaryBootstrap>(BinaryBootstrap::Dependencies{.releaseBaseURL = server.baseURL()}),
            [] { return YouTubeAudioQuality::m4a; }, options)});
    auto service = makeService([&](TranscriptionServiceDependencies& dependencies, TranscriptionServiceSettings&) {
        dependencies.mediaLinks = links;
    });
    const Transcription done = service->transcribeURL(server.url("/episode.mp3"));
    EXPECT_EQ(done.status, Status::completed);
    EXPECT_EQ(done.fileName, "episode");
    ASSERT_TRUE(done.filePath);
    EXPECT_EQ(fs::path(*done.filePath).parent_path(), fs::path(AppPaths::youtubeDownloadsDir()));
    EXPECT_TRUE(fs::exists(*done.filePath));
    EXPECT_EQ(repository->fetch(done.id)->sourceURL, server.url("/episode.mp3"));
}

}  // namespace
}  // namespace tolvane
