#include "core/dictation/DictationRepository.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/transcription/TranscriptionRepository.hpp"
#include "core/database/Database.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/process/ChildProcess.hpp"
#include "tests/core/store/StoreTestSupport.hpp"
#include "tests/support/CLIRunner.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/LockHolder.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using SourceType = Transcription::SourceType;

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

class HistoryDeleteCommandsTests : public ::testing::Test {
protected:
    testing::TempState state;
    testing::CLIRunner cli;
    fs::path appSupport = AppPaths::appSupportDir();
    fs::path recordings = AppPaths::meetingRecordingsDir();
    DatabaseManager manager{tolvane::testing::migratedLibraryAt(AppPaths::databasePath())};
    TranscriptionRepository repository{manager.dbQueue(), [] {}};

    Transcription saved(SourceType type, const std::string& fileName, std::optional<fs::path> filePath) {
        Transcription t;
        t.fileName = fileName;
        t.sourceType = type;
        t.status = Transcription::TranscriptionStatus::completed;
        if (filePath) t.filePath = filePath->string();
        repository.save(t);
        return t;
    }

    // A finished meeting session folder under the recordings folder.
    Transcription meeting(const std::string& folderName) {
        const auto folder = recordings / folderName;
        touch(folder / "meeting-playback.m4a");
        touch(folder / "microphone-raw.m4a");
        touch(folder / "meeting-recording-metadata.json");
        touch(folder / "meeting.md");
        return saved(SourceType::meeting, folderName, folder / "meeting-playback.m4a");
    }
};

TEST_F(HistoryDeleteCommandsTests, DeleteTranscriptionRemovesOnlyDownloadedMedia) {
    const auto downloaded = appSupport / "youtube-downloads" / "clip.m4a";
    const auto outside = state.root() / "Videos" / "clip.m4a";
    const auto source = state.root() / "Documents" / "talk.wav";
    touch(downloaded);
    touch(outside);
    touch(source);
    const auto inside = saved(SourceType::youtube, "Inside clip", downloaded);
    const auto elsewhere = saved(SourceType::youtube, "Outside clip", outside);
    const auto file = saved(SourceType::file, "talk.wav", source);

    const auto result = cli.run({"history", "delete-transcription", inside.id.uuidString()});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "Deleted transcription: \"Inside clip\"\n");
    EXPECT_FALSE(fs::exists(downloaded));
    EXPECT_FALSE(repository.fetch(inside.id));

    for (const auto& [row, path] : {std::pair{elsewhere, outside}, std::pair{file, source}}) {
        const auto other = cli.run({"history", "delete-transcription", row.id.uuidString(), "--json"});
        EXPECT_EQ(other.exitCode, 0) << other.standardOutput;
        EXPECT_EQ(nlohmann::json::parse(other.standardOutput),
                  (nlohmann::json{{"ok", true}, {"kind", "transcription"}, {"id", row.id.uuidString()}}));
        EXPECT_TRUE(fs::exists(path)) << path;
        EXPECT_FALSE(repository.fetch(row.id));
    }
}

TEST_F(HistoryDeleteCommandsTests, DeleteMeetingAudioDetachesOnce) {
    const auto row = meeting("Weekly");
    const auto folder = recordings / "Weekly";
    const auto first = cli.run({"history", "delete-meeting-audio", row.id.uuidString(), "--json"});
    ASSERT_EQ(first.exitCode, 0) << first.standardOutput << first.standardError;
    EXPECT_EQ(nlohmann::json::parse(first.standardOutput),
              (nlohmann::json{{"ok", true},
                              {"id", row.id.uuidString()},
                              {"removedOwnedAudio", true},
                              {"hadAudioPath", true}}));
    EXPECT_FALSE(fs::exists(folder / "meeting-playback.m4a"));
    EXPECT_FALSE(fs::exists(folder / "microphone-raw.m4a"));
    EXPECT_TRUE(fs::exists(folder / "meeting.md"));
    const auto stored = repository.fetch(row.id).value();
    EXPECT_FALSE(stored.filePath);
    EXPECT_EQ(stored.meetingArtifactFolderPath, folder.string());

    const auto second = cli.run({"history", "delete-meeting-audio", row.id.uuidString()});
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.standardOutput, "No meeting audio attached for: \"Weekly\"\n");

    const auto notMeeting = saved(SourceType::file, "notes.wav", std::nullopt);
    const auto refused = cli.run({"history", "delete-meeting-audio", notMeeting.id.uuidString()});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.standardError.find("is not a meeting recording."), std::string::npos);
}

TEST_F(HistoryDeleteCommandsTests, RecordingLockAndUnmanagedFoldersChangeNothing) {
    const auto row = meeting("Live");
    touch(recordings / "Live" / "recording.lock");
    const auto deleteRun = cli.run({"history", "delete-transcription", row.id.uuidString()});
    EXPECT_EQ(deleteRun.exitCode, 1);
    EXPECT_NE(deleteRun.standardError.find(
                  "Could not remove app-owned audio: meeting audio is still awaiting transcription or recovery"),
              std::string::npos)
        << deleteRun.standardError;
    const auto detachRun = cli.run({"history", "delete-meeting-audio", row.id.uuidString()});
    EXPECT_EQ(detachRun.exitCode, 1);
    EXPECT_NE(detachRun.standardError.find("Meeting audio can be removed after transcription finishes or stops."),
              std::string::npos);
    EXPECT_TRUE(fs::exists(recordings / "Live" / "meeting-playback.m4a"));
    EXPECT_EQ(repository.fetch(row.id)->filePath, row.filePath);

    const auto audio = state.root() / "Desktop" / "call.m4a";
    touch(audio);
    const auto unmanaged = saved(SourceType::meeting, "Call", audio);
    const auto unmanagedRun = cli.run({"history", "delete-meeting-audio", unmanaged.id.uuidString()});
    EXPECT_EQ(unmanagedRun.exitCode, 2);
    EXPECT_NE(unmanagedRun.standardError.find("Meeting audio is not stored in Tolvane's managed recordings folder."),
              std::string::npos);
    EXPECT_TRUE(fs::exists(audio));
}

TEST_F(HistoryDeleteCommandsTests, RecordingLockRefusesTheDeletionOfAMeetingKnownOnlyByItsAudioPath) {
    // No metadata file, no manifest, no stored artifact folder, outside the
    // recordings folder: the folder is known only from the audio path.
    const auto folder = state.root() / "Elsewhere" / "Session";
    touch(folder / "meeting-playback.m4a");
    touch(folder / "recording.lock");
    const auto row = saved(SourceType::meeting, "Session", folder / "meeting-playback.m4a");

    const auto run = cli.run({"history", "delete-transcription", row.id.uuidString()});
    EXPECT_EQ(run.exitCode, 1) << run.standardOutput << run.standardError;
    EXPECT_NE(run.standardError.find(
                  "Could not remove app-owned audio: meeting audio is still awaiting transcription or recovery"),
              std::string::npos)
        << run.standardError;
    EXPECT_TRUE(repository.fetch(row.id).has_value());
    EXPECT_TRUE(fs::exists(folder / "meeting-playback.m4a"));
    EXPECT_TRUE(fs::exists(folder / "recording.lock"));
}

TEST_F(HistoryDeleteCommandsTests, FlagValuesAreUsageErrorsAndHelpFollowsTheDeclarationOrder) {
    for (const char* flag : {"--json=false", "--json=banana"}) {
        const auto run = cli.run({"history", "dictations", flag});
        EXPECT_EQ(run.exitCode, 2) << flag;
        EXPECT_EQ(run.standardOutput, "") << flag;
    }
    const auto help = cli.run({"history", "clear-meeting-audio", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.standardOutput.find("[--database <database>] [--json]"), std::string::npos) << help.standardOutput;
    const auto database = help.standardOutput.find("\n  --database");
    const auto json = help.standardOutput.find("\n  --json");
    ASSERT_NE(database, std::string::npos);
    ASSERT_NE(json, std::string::npos);
    EXPECT_LT(database, json);
    EXPECT_EQ(help.standardOutput.find("--meeting-recordings-directory"), std::string::npos);
}

TEST_F(HistoryDeleteCommandsTests, ClearMeetingAudio) {
    const auto a = meeting("A");
    const auto b = meeting("B");
    touch(recordings / "A" / "notes.md");
    const auto result = cli.run({"history", "clear-meeting-audio", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.standardOutput << result.standardError;
    const auto json = nlohmann::json::parse(result.standardOutput);
    EXPECT_EQ(json.at("deletedCount"), 2);
    EXPECT_EQ(json.at("ids").size(), 2u);
    EXPECT_FALSE(fs::exists(recordings / "A" / "meeting-playback.m4a"));
    EXPECT_TRUE(fs::exists(recordings / "A" / "notes.md"));
    EXPECT_TRUE(fs::exists(recordings / "B" / "meeting.md"));
    EXPECT_FALSE(repository.fetch(a.id)->filePath);

    touch(recordings / "B" / "recording.lock");
    // An unreadable lock is not a listed session, but the folder guard still refuses it.
    const auto locked = cli.run({"history", "clear-meeting-audio"});
    EXPECT_EQ(locked.exitCode, 1);
    EXPECT_NE(locked.standardError.find("meeting audio is still awaiting transcription or recovery"),
              std::string::npos);
    const auto hidden = cli.run({"history", "clear-meeting-audio", "--meeting-recordings-directory", "/tmp"});
    EXPECT_EQ(hidden.exitCode, 2);
    EXPECT_NE(hidden.standardError.find("--meeting-recordings-directory is only available in debug/test builds."),
              std::string::npos);
}

TEST_F(HistoryDeleteCommandsTests, ClearMeetingAudioRefusesWhileASessionHoldsAReadableLock) {
    const auto a = meeting("A");
    std::ofstream(recordings / "A" / "recording.lock")
        << R"({"schemaVersion":2,"sessionId":"6F1B3A52-2C55-4C8B-8E54-2D0B4D7E1A11",)"
           R"("startedAt":"2025-03-14T09:26:53Z","pid":0,"displayName":"A","state":"awaitingTranscription"})";
    const auto result = cli.run({"history", "clear-meeting-audio"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.standardError.find("A meeting recording is in progress or awaiting transcription/recovery."),
              std::string::npos);
    EXPECT_TRUE(fs::exists(recordings / "A" / "meeting-playback.m4a"));
}

TEST_F(HistoryDeleteCommandsTests, MediaLeaseHeldByAnotherProcessFailsTheDeletionAtOnce) {
    const auto row = meeting("Busy");
    const auto lockFile = recordings / ".meeting-media-mutation.lock";
    platform::ChildProcess holder(testing::lockHolderProcess(lockFile));
    ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(lockFile); }, std::chrono::seconds(10)));

    testing::CLIResult result;
    // The lock is taken right after flock creates the file: retry until the refusal is seen.
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            const auto started = std::chrono::steady_clock::now();
            result = cli.run({"history", "delete-transcription", row.id.uuidString()});
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
            return result.exitCode != 0 || !repository.fetch(row.id);
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.standardError.find("is being used by another operation."), std::string::npos)
        << result.standardError;
    EXPECT_TRUE(repository.fetch(row.id));
    EXPECT_TRUE(fs::exists(recordings / "Busy" / "meeting-playback.m4a"));
    holder.terminate();
}

TEST_F(HistoryDeleteCommandsTests, DeleteDictationRemovesOnlyOwnedAudio) {
    DictationRepository dictations(manager.dbQueue());
    const auto owned = fs::path(AppPaths::dictationsDir()) / "d1.wav";
    const auto outside = fs::path(AppPaths::dictationsDir()) / ".." / "escaped.wav";
    touch(owned);
    touch(outside);
    Dictation first;
    first.rawTranscript = std::string(59, 'a') + "éb and more";
    first.audioPath = owned.string();
    dictations.save(first);
    Dictation second;
    second.rawTranscript = "short";
    second.audioPath = outside.string();
    dictations.save(second);

    const auto result = cli.run({"history", "delete-dictation", first.id.uuidString()});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "Deleted dictation: \"" + std::string(59, 'a') + "é\"\n");
    EXPECT_FALSE(fs::exists(owned));
    EXPECT_EQ(cli.run({"history", "delete-dictation", second.id.uuidString()}).exitCode, 0);
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_FALSE(dictations.fetch(second.id));

    // A link in the dictations folder that leads out of it is never followed;
    // the row goes all the same. "--" lets the identifier follow.
    const auto elsewhere = state.root() / "elsewhere";
    touch(elsewhere / "a.wav");
    fs::create_directory_symlink(elsewhere, fs::path(AppPaths::dictationsDir()) / "lnk");
    Dictation linked;
    linked.rawTranscript = "linked";
    linked.audioPath = (fs::path(AppPaths::dictationsDir()) / "lnk" / "a.wav").string();
    dictations.save(linked);
    const auto run = cli.run({"history", "delete-dictation", "--", linked.id.uuidString()});
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    EXPECT_TRUE(fs::exists(elsewhere / "a.wav"));
    EXPECT_FALSE(dictations.fetch(linked.id));
    EXPECT_NE(platform::readFile(fs::path(AppPaths::logsDir()) / "tolvane.log")
                  .find("Refusing to remove dictation audio outside the dictations folder"),
              std::string::npos);
}

TEST_F(HistoryDeleteCommandsTests, MeetingFolderLinkedOutOfTheRecordingsIsNeverEntered) {
    const auto elsewhere = state.root() / "elsewhere";
    touch(elsewhere / "meeting.m4a");
    touch(elsewhere / "notes.md");
    fs::create_directories(recordings);
    fs::create_directory_symlink(elsewhere, recordings / "Linked");
    const auto row = saved(SourceType::meeting, "Linked", recordings / "Linked" / "meeting.m4a");

    const auto detach = cli.run({"history", "delete-meeting-audio", row.id.uuidString()});
    EXPECT_EQ(detach.exitCode, 2);
    EXPECT_NE(detach.standardError.find("Meeting audio is not stored in Tolvane's managed recordings folder."),
              std::string::npos)
        << detach.standardError;
    EXPECT_EQ(repository.fetch(row.id)->filePath, row.filePath);

    const auto remove = cli.run({"history", "delete-transcription", row.id.uuidString()});
    EXPECT_EQ(remove.exitCode, 0) << remove.standardError;
    EXPECT_FALSE(repository.fetch(row.id));
    EXPECT_TRUE(fs::exists(elsewhere / "meeting.m4a"));
    EXPECT_TRUE(fs::exists(elsewhere / "notes.md"));
}

// A row whose saved data does not decode can still be removed by its id
// prefix: its files by the usual rules when its source type reads, else left
// in place and named.
TEST_F(HistoryDeleteCommandsTests, DeleteTranscriptionRemovesARowThatDoesNotDecode) {
    const auto downloaded = appSupport / "youtube-downloads" / "clip.m4a";
    const auto mine = state.root() / "Documents" / "mine.m4a";
    touch(downloaded);
    touch(mine);
    const auto damaged = saved(SourceType::youtube, "Damaged", downloaded);
    const auto unknownKind = saved(SourceType::file, "Unknown kind", mine);
    manager.dbQueue()->write([&](Database& db) {
        db.execute("UPDATE transcriptions SET status = 'bogus', wordTimestamps = '[{oops' WHERE id = ?", {damaged.id});
        db.execute("UPDATE transcriptions SET sourceType = 'hologram' WHERE id = ?", {unknownKind.id});
    });
    ASSERT_THROW((void)repository.fetch(damaged.id), TranscriptionDecodingError);

    const auto prefix = damaged.id.lowercasedString().substr(0, 8);
    const auto first = cli.run({"history", "delete-transcription", prefix});
    EXPECT_EQ(first.exitCode, 0) << first.standardError;
    EXPECT_EQ(first.standardOutput, "Deleted transcription: \"Damaged\"\n");
    EXPECT_FALSE(fs::exists(downloaded));

    const auto second = cli.run({"history", "delete-transcription", unknownKind.id.uuidString(), "--json"});
    EXPECT_EQ(second.exitCode, 0) << second.standardError;
    EXPECT_EQ(nlohmann::json::parse(second.standardOutput)["id"], unknownKind.id.uuidString());
    EXPECT_TRUE(fs::exists(mine));
    EXPECT_NE(second.standardError.find("files were left in place: \"" + mine.string() + "\""), std::string::npos)
        << second.standardError;

    const auto count = manager.dbQueue()->read(
        [](Database& db) { return db.fetchInt64("SELECT COUNT(*) FROM transcriptions").value_or(-1); });
    EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace tolvane
