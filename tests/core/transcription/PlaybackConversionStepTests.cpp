// The background playback conversion over a real database file: the row moves
// to the converted file only after a successful conversion, and every failure
// leaves the row on the download, which stays on disk.

#include "core/transcription/PlaybackConversionStep.hpp"

#include "core/store/DatabaseManager.hpp"
#include "core/transcription/TranscriptionRepository.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/log/LogSinks.hpp"
#include "platform/process/ChildProcess.hpp"
#include "tests/core/store/StoreTestSupport.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A converter answering through a function.
class ScriptedConverter final : public YouTubeAudioPlaybackConverting {
public:
    explicit ScriptedConverter(std::function<std::string(const std::string&)> answer) : answer_(std::move(answer)) {}
    std::string convertToPlayableM4AIfNeeded(const std::string& inputPath,
                                             const std::optional<YouTubeAudioArtifactMetadata>&,
                                             std::stop_token) override {
        return answer_(inputPath);
    }

private:
    std::function<std::string(const std::string&)> answer_;
};

// The real repository whose file-path update fails.
class FailingPathUpdates final : public TranscriptionRepositoryProtocol {
public:
    explicit FailingPathUpdates(std::shared_ptr<TranscriptionRepository> inner) : inner_(std::move(inner)) {}
    void save(const Transcription& t) override { inner_->save(t); }
    Transcription savePreservingUserMetadata(const Transcription& t, const std::string& name) override {
        return inner_->savePreservingUserMetadata(t, name);
    }
    std::optional<Transcription> fetch(const UUID& id) override { return inner_->fetch(id); }
    std::vector<Transcription> fetchAll(std::optional<std::int64_t> limit) override { return inner_->fetchAll(limit); }
    bool remove(const UUID& id) override { return inner_->remove(id); }
    void deleteAll() override { inner_->deleteAll(); }
    void updateStatus(const UUID& id, Transcription::TranscriptionStatus status,
                      const std::optional<std::string>& message) override {
        inner_->updateStatus(id, status, message);
    }
    void updateFilePath(const UUID&, const std::optional<std::string>&) override {
        throw std::runtime_error("database is locked");
    }

private:
    std::shared_ptr<TranscriptionRepository> inner_;
};

class PlaybackConversionStepTest : public ::testing::Test {
protected:
    testing::TempState state;
    DatabaseManager manager{tolvane::testing::migratedLibraryAt(state.root() / "tolvane.db")};
    std::shared_ptr<TranscriptionRepository> repo = std::make_shared<TranscriptionRepository>(manager.dbQueue());
    fs::path downloads = state.root() / "youtube-downloads";
    BackgroundTasks tasks;
    platform::ScopedLogCapture log;

    void SetUp() override { fs::create_directories(downloads); }

    Transcription savedDownload(const fs::path& file) {
        Transcription t;
        t.id = UUID();
        t.fileName = file.filename().string();
        t.filePath = file.string();
        t.sourceType = Transcription::SourceType::youtube;
        t.status = Transcription::TranscriptionStatus::completed;
        repo->save(t);
        return t;
    }

    std::optional<std::string> rowPath(const UUID& id) { return repo->fetch(id)->filePath; }

    bool logged(std::string_view event) const {
        const auto messages = log.messages();
        return std::any_of(messages.begin(), messages.end(),
                           [&](const std::string& message) { return message.starts_with(event); });
    }
};

TEST_F(PlaybackConversionStepTest, AKeptWebmIsConvertedAndTheRowPointsAtTheM4A) {
    const fs::path input = downloads / "episode.WEBM";
    platform::ProcessConfiguration ffmpeg;
    ffmpeg.executable = platform::findExecutable("ffmpeg", platform::currentSearchPath()).value_or("ffmpeg");
    ffmpeg.arguments = {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libopus",
                        "-f", "webm", "-y", input.string()};
    ASSERT_TRUE(platform::runProcess(ffmpeg).succeeded());
    const Transcription saved = savedDownload(input);

    PlaybackConversionStep step(std::make_shared<YouTubeAudioPlaybackConverter>(), repo, tasks);
    step.schedulePlaybackConversion(saved.id, input.string(),
                                    YouTubeAudioArtifactMetadata("Episode", "Show", std::nullopt, std::nullopt));
    ASSERT_TRUE(tasks.drain(120s));

    const fs::path output = downloads / "episode.m4a";
    EXPECT_EQ(rowPath(saved.id), output.string());
    EXPECT_TRUE(fs::exists(output));
    EXPECT_FALSE(fs::exists(input));
    EXPECT_TRUE(logged("youtube_audio_postprocessed id=" + saved.id.uuidString()));
}

TEST_F(PlaybackConversionStepTest, AConverterReturningTheInputChangesNothing) {
    const fs::path input = downloads / "already.webm";
    platform::replaceItem(input, std::string_view("audio"));
    const Transcription saved = savedDownload(input);
    PlaybackConversionStep step(std::make_shared<ScriptedConverter>([](const std::string& in) { return in; }), repo,
                                tasks);
    step.run(saved.id, input.string(), std::nullopt, {});
    EXPECT_EQ(rowPath(saved.id), input.string());
    EXPECT_TRUE(fs::exists(input));
    EXPECT_EQ(log.messages(), std::vector<std::string>{});
}

TEST_F(PlaybackConversionStepTest, AFailingConverterLeavesTheRowOnTheInput) {
    const fs::path input = downloads / "broken.ogg";
    platform::replaceItem(input, std::string_view("audio"));
    const Transcription saved = savedDownload(input);
    PlaybackConversionStep step(std::make_shared<ScriptedConverter>([](const std::string&) -> std::string {
                                    throw YouTubeAudioPlaybackConverterError::conversionFailed("codec trouble");
                                }),
                                repo, tasks);
    step.schedulePlaybackConversion(saved.id, input.string(), std::nullopt);
    ASSERT_TRUE(tasks.drain(30s));
    EXPECT_EQ(rowPath(saved.id), input.string());
    EXPECT_TRUE(fs::exists(input));
    EXPECT_TRUE(logged("youtube_audio_postprocess_failed id=" + saved.id.uuidString() +
                       " error_type=YouTubeAudioPlaybackConverterError.conversionFailed error_detail="));
}

TEST_F(PlaybackConversionStepTest, AFailedRowUpdateKeepsBothFilesAndTheOldPath) {
    const fs::path input = downloads / "kept.opus";
    platform::replaceItem(input, std::string_view("audio"));
    const Transcription saved = savedDownload(input);
    const fs::path output = downloads / "kept.m4a";
    PlaybackConversionStep step(std::make_shared<ScriptedConverter>([&](const std::string&) {
                                    platform::replaceItem(output, std::string_view("aac"));
                                    return output.string();
                                }),
                                std::make_shared<FailingPathUpdates>(repo), tasks);
    step.run(saved.id, input.string(), std::nullopt, {});
    EXPECT_EQ(rowPath(saved.id), input.string());
    EXPECT_TRUE(fs::exists(input));
    EXPECT_TRUE(fs::exists(output));
    EXPECT_TRUE(logged("youtube_audio_postprocess_failed"));
}

}  // namespace
}  // namespace tolvane
