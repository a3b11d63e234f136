#include "core/transcription/TranscriptionAssetCleanup.hpp"

#include "core/foundation/AppPaths.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/transcription/TranscriptionRepository.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/log/LogSinks.hpp"
#include "tests/core/store/StoreTestSupport.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using SourceType = Transcription::SourceType;
using Status = Transcription::TranscriptionStatus;
namespace Cleanup = TranscriptionAssetCleanup;

void touch(const fs::path& path, const std::string& text = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

class TranscriptionAssetCleanupTests : public ::testing::Test {
protected:
    testing::TempState state;
    fs::path appSupport = AppPaths::appSupportDir();
    fs::path recordings = AppPaths::meetingRecordingsDir();
    DatabaseManager manager{tolvane::testing::migratedLibraryAt(AppPaths::databasePath())};
    TranscriptionRepository repository{manager.dbQueue(), [] {}};

    Transcription saved(SourceType type, std::optional<fs::path> filePath, Status status = Status::completed) {
        Transcription t;
        t.fileName = "recording";
        t.sourceType = type;
        t.status = status;
        if (filePath) t.filePath = filePath->string();
        repository.save(t);
        return t;
    }
};

TEST_F(TranscriptionAssetCleanupTests, NameRules) {
    EXPECT_TRUE(Cleanup::isStandardMeetingAudioFileName("meeting-playback.m4a"));
    EXPECT_FALSE(Cleanup::isStandardMeetingAudioFileName("Meeting-Playback.m4a"));
    EXPECT_TRUE(Cleanup::isManagedMeetingAudioFileName("/a/b/Talk.WAV"));
    EXPECT_FALSE(Cleanup::isManagedMeetingAudioFileName("notes.md"));
    EXPECT_FALSE(Cleanup::isManagedMeetingAudioFileName("m4a"));
}

TEST_F(TranscriptionAssetCleanupTests, OwnedAssetsBySourceType) {
    const auto downloaded = appSupport / "youtube-downloads" / "clip.m4a";
    const auto outside = state.root() / "Music" / "podcast.mp3";
    const auto userFile = appSupport / "youtube-downloads" / "mine.wav";
    touch(downloaded);
    touch(outside);
    touch(userFile);

    Cleanup::removeOwnedAssets(saved(SourceType::file, userFile));
    EXPECT_TRUE(fs::exists(userFile)) << "a file transcription's source is never touched";
    Cleanup::removeOwnedAssets(saved(SourceType::podcast, outside));
    EXPECT_TRUE(fs::exists(outside));
    Cleanup::removeOwnedAssets(saved(SourceType::podcast, appSupport / "youtube-downloads"));
    EXPECT_TRUE(fs::is_directory(appSupport / "youtube-downloads"));
    Cleanup::removeOwnedAssets(saved(SourceType::youtube, appSupport / "youtube-downloads" / ".." / "x.m4a"));
    Cleanup::removeOwnedAssets(saved(SourceType::youtube, downloaded));
    EXPECT_FALSE(fs::exists(downloaded));
}

TEST_F(TranscriptionAssetCleanupTests, KnownMeetingFolders) {
    EXPECT_TRUE(Cleanup::isKnownMeetingFolder(recordings / "session"));
    EXPECT_TRUE(Cleanup::isKnownMeetingFolder(appSupport / "meeting-recordings" / "session"));
    EXPECT_FALSE(Cleanup::isKnownMeetingFolder(recordings)) << "the root itself is not a meeting folder";

    const auto moved = state.root() / "elsewhere" / "moved";
    fs::create_directories(moved);
    EXPECT_FALSE(Cleanup::isKnownMeetingFolder(moved));
    touch(moved / "manifest.json", R"({"schema":"other"})");
    EXPECT_FALSE(Cleanup::isKnownMeetingFolder(moved));
    touch(moved / "manifest.json", R"({"schema":"com.tolvane.meeting-session","x":1})");
    EXPECT_TRUE(Cleanup::isKnownMeetingFolder(moved));
    fs::remove(moved / "manifest.json");
    touch(moved / "meeting-recording-metadata.json", "{}");
    EXPECT_TRUE(Cleanup::isKnownMeetingFolder(moved));
}

TEST_F(TranscriptionAssetCleanupTests, WholeFolderRemovalNeedsProofOfOwnership) {
    // A session folder with the metadata file goes whole.
    const auto session = recordings / "session";
    touch(session / "meeting-recording-metadata.json", "{}");
    touch(session / "meeting.md");
    EXPECT_TRUE(Cleanup::removeOwnedMeetingAudio(saved(SourceType::meeting, session / "meeting-playback.m4a")));
    EXPECT_FALSE(fs::exists(session));

    // A folder under the root without markers that is not the recorded artifact folder stays.
    const auto unrelated = recordings / "Family Photos";
    touch(unrelated / "holiday.m4a");
    EXPECT_FALSE(Cleanup::removeOwnedMeetingAudio(saved(SourceType::meeting, unrelated / "holiday.m4a")));
    EXPECT_TRUE(fs::exists(unrelated / "holiday.m4a"));

    // The recordings folder itself is never removed.
    touch(recordings / "loose.m4a");
    EXPECT_FALSE(Cleanup::removeOwnedMeetingAudio(saved(SourceType::meeting, recordings / "loose.m4a")));
    EXPECT_TRUE(fs::exists(recordings / "loose.m4a"));

    // The meeting's recorded artifact folder directly in a recordings folder goes whole.
    auto recorded = saved(SourceType::meeting, std::nullopt);
    const auto artifactFolder = recordings / "artifacts";
    touch(artifactFolder / "transcript.json");
    recorded.meetingArtifactFolderPath = artifactFolder.string();
    EXPECT_TRUE(Cleanup::removeOwnedMeetingAudio(recorded));
    EXPECT_FALSE(fs::exists(artifactFolder));
}

TEST_F(TranscriptionAssetCleanupTests, DetachRemovesOnlyTheMeetingsAudio) {
    const auto folder = recordings / "session";
    for (const auto* name : {"Team sync.m4a", "microphone-raw.m4a", "system.m4a", "transcript.json", "meeting.md",
                             "notes.md", "custom.ogg"}) {
        touch(folder / name);
    }
    const auto meeting = saved(SourceType::meeting, folder / "Team sync.m4a");
    EXPECT_EQ(Cleanup::detachOwnedMeetingAudio(meeting, repository), (MeetingAudioDetachResult{true, true}));
    for (const auto* gone : {"Team sync.m4a", "microphone-raw.m4a", "system.m4a"}) {
        EXPECT_FALSE(fs::exists(folder / gone)) << gone;
    }
    for (const auto* kept : {"transcript.json", "meeting.md", "notes.md", "custom.ogg"}) {
        EXPECT_TRUE(fs::exists(folder / kept)) << kept;
    }
    const auto stored = repository.fetch(meeting.id).value();
    EXPECT_FALSE(stored.filePath);
    EXPECT_EQ(stored.meetingArtifactFolderPath, folder.string());

    // An audio path with an unmanaged extension is not a candidate.
    touch(folder / "meeting.m4a");
    const auto oggMeeting = saved(SourceType::meeting, folder / "custom.ogg");
    EXPECT_TRUE(Cleanup::detachOwnedMeetingAudio(oggMeeting, repository).removedOwnedAudio);
    EXPECT_TRUE(fs::exists(folder / "custom.ogg"));
    EXPECT_FALSE(fs::exists(folder / "meeting.m4a"));

    const auto noAudio = saved(SourceType::meeting, fs::path());
    const auto result = Cleanup::detachOwnedMeetingAudio(noAudio, repository);
    EXPECT_EQ(result, (MeetingAudioDetachResult{false, false}));
    EXPECT_TRUE(result.detached());

    const auto unmanaged = saved(SourceType::meeting, state.root() / "Desktop" / "call.m4a");
    touch(state.root() / "Desktop" / "call.m4a");
    EXPECT_EQ(Cleanup::detachOwnedMeetingAudio(unmanaged, repository), (MeetingAudioDetachResult{false, true}));
    EXPECT_TRUE(fs::exists(state.root() / "Desktop" / "call.m4a"));
}

TEST_F(TranscriptionAssetCleanupTests, DetachWaitsForFinalization) {
    const auto folder = recordings / "live";
    touch(folder / "meeting-playback.m4a");
    const auto processing = saved(SourceType::meeting, folder / "meeting-playback.m4a", Status::processing);
    touch(folder / "recording.lock", "{}");
    const auto locked = saved(SourceType::meeting, folder / "meeting-playback.m4a");
    for (const auto& meeting : {processing, locked}) {
        try {
            (void)Cleanup::detachOwnedMeetingAudio(meeting, repository);
            ADD_FAILURE() << "detached";
        } catch (const TranscriptionAssetCleanupError& error) {
            EXPECT_EQ(error.description(), "Meeting audio can be removed after transcription finishes or stops.");
        }
    }
    EXPECT_TRUE(fs::exists(folder / "meeting-playback.m4a"));
}

TEST_F(TranscriptionAssetCleanupTests, BulkClearRefusesWhileAnyFolderIsLocked) {
    std::vector<Transcription> meetings;
    for (const auto* name : {"a", "b", "c"}) {
        touch(recordings / name / "meeting-playback.m4a");
        meetings.push_back(saved(SourceType::meeting, recordings / name / "meeting-playback.m4a"));
    }
    touch(recordings / "b" / "recording.lock", "{}");
    try {
        (void)Cleanup::clearManagedMeetingAudio(recordings.string(), repository);
        FAIL() << "cleared";
    } catch (const TranscriptionAssetCleanupError& error) {
        EXPECT_EQ(error.description(),
                  "Could not remove app-owned audio: meeting audio is still awaiting transcription or recovery");
    }
    for (const auto& meeting : meetings) {
        EXPECT_TRUE(fs::exists(*meeting.filePath));
        EXPECT_EQ(repository.fetch(meeting.id)->filePath, meeting.filePath);
    }
}

TEST_F(TranscriptionAssetCleanupTests, BulkClearForgetsOnlyRemovedAudio) {
    touch(recordings / "a" / "meeting-playback.m4a");
    touch(recordings / "a" / "Take 2.MP3");
    touch(recordings / "a" / "notes.md");
    touch(recordings / "a" / "manifest.json");
    touch(recordings / "a" / "nested" / "deep.m4a");
    touch(recordings / "a" / "voice.ogg");
    touch(recordings / "top.m4a");
    const auto removed = saved(SourceType::meeting, recordings / "a" / "meeting-playback.m4a");
    const auto kept = saved(SourceType::meeting, recordings / "a" / "voice.ogg");
    const auto topLevel = saved(SourceType::meeting, recordings / "top.m4a");
    const auto outside = saved(SourceType::meeting, state.root() / "other" / "x.m4a");

    const auto cleared = Cleanup::clearManagedMeetingAudio(recordings.string(), repository);
    EXPECT_EQ(cleared, std::vector<UUID>{removed.id});
    EXPECT_FALSE(fs::exists(recordings / "a" / "Take 2.MP3"));
    for (const auto& path : {recordings / "a" / "notes.md", recordings / "a" / "manifest.json",
                             recordings / "a" / "nested" / "deep.m4a", recordings / "top.m4a"}) {
        EXPECT_TRUE(fs::exists(path)) << path;
    }
    EXPECT_FALSE(repository.fetch(removed.id)->filePath);
    EXPECT_EQ(repository.fetch(removed.id)->meetingArtifactFolderPath, (recordings / "a").string());
    for (const auto& still : {kept, topLevel, outside}) {
        EXPECT_EQ(repository.fetch(still.id)->filePath, still.filePath);
    }
}

// Ownership is decided on where a path really leads: a link inside an owned
// folder that points out of it is never followed, whatever the path text says.
TEST_F(TranscriptionAssetCleanupTests, RemovalNeverFollowsALinkOutOfTheOwnedFolders) {
    const auto elsewhere = state.root() / "elsewhere";
    for (const auto* name : {"a.wav", "clip.m4a", "meeting.m4a", "Team.m4a"}) touch(elsewhere / name, "precious");
    const fs::path dictations = AppPaths::dictationsDir();
    const auto downloads = appSupport / "youtube-downloads";
    for (const auto& folder : {dictations, downloads, recordings / "session"}) fs::create_directories(folder);
    fs::create_directory_symlink(elsewhere, dictations / "lnk");
    fs::create_symlink(elsewhere / "a.wav", dictations / "alias.wav");
    fs::create_directory_symlink(elsewhere, downloads / "lnk");
    fs::create_directory_symlink(elsewhere, recordings / "linked-meeting");
    fs::create_symlink(elsewhere / "Team.m4a", recordings / "session" / "Team.m4a");
    touch(recordings / "session" / "meeting-playback.m4a");

    platform::ScopedLogCapture log(platform::LogLevel::error);
    Cleanup::removeOwnedDictationAudio((dictations / "lnk" / "a.wav").string());
    Cleanup::removeOwnedDictationAudio((dictations / "alias.wav").string());
    Cleanup::removeOwnedAssets(saved(SourceType::podcast, downloads / "lnk" / "clip.m4a"));

    const auto linkedMeeting = saved(SourceType::meeting, recordings / "linked-meeting" / "a.wav");
    EXPECT_EQ(Cleanup::detachOwnedMeetingAudio(linkedMeeting, repository), (MeetingAudioDetachResult{false, true}));
    EXPECT_EQ(repository.fetch(linkedMeeting.id)->filePath, linkedMeeting.filePath);
    EXPECT_FALSE(Cleanup::removeOwnedMeetingAudio(linkedMeeting));

    // In a real meeting folder the standard files go; a name linking out stays.
    const auto session = saved(SourceType::meeting, recordings / "session" / "Team.m4a");
    EXPECT_TRUE(Cleanup::detachOwnedMeetingAudio(session, repository).removedOwnedAudio);
    EXPECT_FALSE(fs::exists(recordings / "session" / "meeting-playback.m4a"));

    for (const auto* name : {"a.wav", "clip.m4a", "meeting.m4a", "Team.m4a"}) {
        EXPECT_EQ(platform::readFile(elsewhere / name), "precious") << name;
    }
    const auto messages = log.messages();
    const auto refusals = [&](std::string_view prefix) {
        return std::count_if(messages.begin(), messages.end(),
                             [&](const std::string& message) { return message.starts_with(prefix); });
    };
    EXPECT_EQ(refusals("Refusing to remove dictation audio outside the dictations folder"), 2);
    EXPECT_EQ(refusals("Refusing to remove downloaded-media asset outside app support"), 1);
    EXPECT_EQ(refusals("Refusing to remove meeting audio outside app support"), 1);
    EXPECT_EQ(refusals("Refusing to remove meeting folder outside app support"), 1);
}

// Deleting a meeting whose folder is (or runs through) a link removes the
// link and leaves the folder it points to whole, marker file or not; lock
// files go only into a recordings folder, never beside a folder a row names.
TEST_F(TranscriptionAssetCleanupTests, DeletingAMeetingBehindALinkRemovesTheLinkOnly) {
    const auto elsewhere = state.root() / "elsewhere";
    const auto marked = elsewhere / "b";
    const auto unmarked = elsewhere / "c";
    const auto nested = elsewhere / "nested" / "d";
    for (const auto& folder : {marked, nested}) touch(folder / "meeting-recording-metadata.json", "{}");
    for (const auto& folder : {marked, unmarked, nested}) {
        touch(folder / "meeting-playback.m4a", "precious");
        touch(folder / "unrelated.txt", "precious");
    }
    fs::create_directories(recordings);
    fs::create_directory_symlink(marked, recordings / "s2");
    fs::create_directory_symlink(unmarked, recordings / "s3");
    fs::create_directory_symlink(elsewhere / "nested", recordings / "via");
    const auto moved = state.root() / "moved-out" / "session";
    touch(moved / "meeting-recording-metadata.json", "{}");

    struct Case {
        fs::path folder;
        std::optional<fs::path> linkGone;
    };
    for (const auto& [folder, linkGone] : {Case{recordings / "s2", recordings / "s2"},
                                           Case{recordings / "s3", std::nullopt},
                                           Case{recordings / "via" / "d", recordings / "via"}}) {
        const auto meeting = saved(SourceType::meeting, folder / "meeting-playback.m4a");
        EXPECT_TRUE(Cleanup::deleteTranscription(meeting, repository)) << folder;
        EXPECT_FALSE(repository.fetch(meeting.id)) << folder;
        if (linkGone) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(*linkGone))) << *linkGone;
        }
    }
    EXPECT_TRUE(fs::is_symlink(recordings / "s3")) << "a link to a folder that is not a meeting's stays";
    for (const auto& folder : {marked, unmarked, nested}) {
        EXPECT_EQ(platform::readFile(folder / "meeting-playback.m4a"), "precious") << folder;
        EXPECT_EQ(platform::readFile(folder / "unrelated.txt"), "precious") << folder;
    }

    // A moved meeting folder outside the recordings folders still goes whole,
    // without a lease file beside it.
    EXPECT_TRUE(Cleanup::deleteTranscription(saved(SourceType::meeting, moved / "meeting-playback.m4a"), repository));
    EXPECT_FALSE(fs::exists(moved));
    for (const auto& parent : {elsewhere, elsewhere / "nested", moved.parent_path()}) {
        EXPECT_FALSE(fs::exists(parent / ".meeting-media-mutation.lock")) << parent;
    }
    EXPECT_TRUE(fs::exists(recordings / ".meeting-media-mutation.lock"));
}

TEST_F(TranscriptionAssetCleanupTests, OwnedDictationAudio) {
    const fs::path dictations = AppPaths::dictationsDir();
    touch(dictations / "plain.wav");
    touch(dictations / "real" / "inner.wav");
    fs::create_directory_symlink(dictations / "real", dictations / "alias");
    touch(dictations / ".." / "escaped.wav");

    Cleanup::removeOwnedDictationAudio((dictations / "plain.wav").string());
    Cleanup::removeOwnedDictationAudio((dictations / "alias" / "inner.wav").string());
    Cleanup::removeOwnedDictationAudio((dictations / ".." / "escaped.wav").string());
    Cleanup::removeOwnedDictationAudio((dictations / "gone.wav").string());
    Cleanup::removeOwnedDictationAudio(dictations.string());

    EXPECT_FALSE(fs::exists(dictations / "plain.wav"));
    EXPECT_FALSE(fs::exists(dictations / "real" / "inner.wav")) << "a link that stays inside the folder is owned";
    EXPECT_TRUE(fs::exists(dictations / ".." / "escaped.wav"));
    EXPECT_TRUE(fs::is_directory(dictations));
}

}  // namespace
}  // namespace tolvane
