// The transcription repository over a real migrated database file: saves and
// the merge rule, lookups, updates and the compare-and-set transition,
// deletion with share publications, meeting labels and guarded text edits.

#include "core/foundation/AppNotifications.hpp"
#include "core/database/Database.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/transcription/TranscriptionMeetingLabelRepository.hpp"
#include "core/transcription/TranscriptionProgress.hpp"
#include "core/transcription/TranscriptionRepository.hpp"
#include "tests/core/store/StoreTestSupport.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tolvane {
namespace {

using testing::TempState;
using Status = Transcription::TranscriptionStatus;
using SourceType = Transcription::SourceType;
using namespace std::chrono_literals;

Transcription makeTranscription(std::string fileName, SourceType sourceType = SourceType::file,
                                Status status = Status::completed, std::int64_t minutesAgo = 0) {
    Transcription t;
    t.id = UUID();
    t.createdAt = Date::fromMillisecondsSince1970(1'700'000'000'000 - minutesAgo * 60'000);
    t.updatedAt = t.createdAt;
    t.fileName = std::move(fileName);
    t.sourceType = sourceType;
    t.status = status;
    return t;
}

UUID uuid(std::string_view text) { return *UUID::fromString(text); }

class RepositoryTest : public ::testing::Test {
protected:
    TempState state;
    DatabaseManager manager{tolvane::testing::migratedLibraryAt(state.root() / "tolvane.db")};
    std::atomic<int> notifications{0};
    TranscriptionRepository repo{manager.dbQueue(), [this] { ++notifications; }};
};

TEST_F(RepositoryTest, SaveInsertsThenUpdatesTheSameRow) {
    auto t = makeTranscription("a.m4a");
    repo.save(t);
    t.rawTranscript = "hello";
    repo.save(t);
    EXPECT_EQ(repo.count(), 1);
    EXPECT_EQ(repo.fetch(t.id)->rawTranscript, "hello");
}

TEST_F(RepositoryTest, SavePreservingUserMetadataKeepsUserFieldsAndTakesTheNewTranscript) {
    auto stored = makeTranscription("Call.m4a");
    stored.userNotes = "notes";
    stored.isFavorite = true;
    stored.titleOverride = "Mine";
    stored.filePath = "/audio/call.m4a";
    stored.chatMessages = std::vector<ChatMessage>{};
    stored.updatedAt = Date::fromMillisecondsSince1970(1'800'000'000'000);
    repo.save(stored);

    auto incoming = stored;
    incoming.userNotes.reset();
    incoming.isFavorite = false;
    incoming.titleOverride.reset();
    incoming.filePath = "/tmp/new.wav";
    incoming.rawTranscript = "new text";
    incoming.updatedAt = Date::fromMillisecondsSince1970(1'750'000'000'000);
    const auto merged = repo.savePreservingUserMetadata(incoming, "Call.m4a");
    EXPECT_EQ(merged.userNotes, "notes");
    EXPECT_TRUE(merged.isFavorite);
    EXPECT_EQ(merged.titleOverride, "Mine");
    EXPECT_EQ(merged.filePath, "/audio/call.m4a");
    EXPECT_EQ(merged.rawTranscript, "new text");
    EXPECT_EQ(merged.updatedAt, stored.updatedAt);
    EXPECT_EQ(repo.fetch(stored.id)->rawTranscript, "new text");
}

TEST(TranscriptionMergeRule, FileNameAndDerivedTitle) {
    struct Case {
        const char* label;
        SourceType sourceType;
        const char* storedName;
        std::optional<std::string> storedOverride;
        const char* originalName;
        const char* newName;
        const char* expectedName;
        const char* expectedDerivedTitle;
    };
    const Case cases[] = {
        {"file renamed by the pipeline", SourceType::file, "Call.m4a", std::nullopt, "Call.m4a", "call-2.m4a",
         "call-2.m4a", "new title"},
        {"meeting with an override keeps its name", SourceType::meeting, "Call.m4a", "Weekly", "Call.m4a",
         "call-2.m4a", "Call.m4a", "stored title"},
        {"meeting with a blank override", SourceType::meeting, "Call.m4a", "  ", "Call.m4a", "call-2.m4a",
         "call-2.m4a", "new title"},
        {"name given by the user wins", SourceType::file, "Weekly sync", std::nullopt, "recording.m4a", "other.m4a",
         "Weekly sync", "new title"},
        {"canonically equivalent names are equal", SourceType::file, "Re\xCC\x81sume\xCC\x81.m4a", std::nullopt,
         "R\xC3\xA9sum\xC3\xA9.m4a", "next.m4a", "next.m4a", "new title"},
    };
    for (const auto& c : cases) {
        auto stored = makeTranscription(c.storedName, c.sourceType);
        stored.titleOverride = c.storedOverride;
        stored.derivedTitle = "stored title";
        auto incoming = stored;
        incoming.fileName = c.newName;
        incoming.derivedTitle = "new title";
        const auto merged = TranscriptionRepository::preservingUserMetadata(incoming, stored, c.originalName);
        EXPECT_EQ(merged.fileName, c.expectedName) << c.label;
        EXPECT_EQ(merged.derivedTitle, c.expectedDerivedTitle) << c.label;
    }
}

TEST_F(RepositoryTest, PreservingSavesOfADeletedRowThrowAndWriteNothing) {
    const auto t = makeTranscription("gone.m4a");
    EXPECT_THROW((void)repo.savePreservingUserMetadata(t, t.fileName), TranscriptionCompletionError);
    EXPECT_THROW(repo.savePreservingMeetingClassification(t), TranscriptionCompletionError);
    EXPECT_EQ(repo.count(), 0);
    EXPECT_EQ(TranscriptionCompletionError::recordingDeleted().description(),
              "This recording was deleted before transcription completed.");
}

TEST_F(RepositoryTest, IDPrefixLookupMatchesBlobAndTextIdsLiterally) {
    auto blob = makeTranscription("blob");
    blob.id = uuid("1A2B3C00-0000-4000-8000-000000000001");
    repo.save(blob);
    auto other = makeTranscription("other", SourceType::file, Status::completed, 5);
    other.id = uuid("FFFF0000-0000-4000-8000-000000000002");
    repo.save(other);
    // A row written by an older build with its id as text.
    manager.dbQueue()->write([](Database& db) {
        db.execute(
            "INSERT INTO transcriptions (id, createdAt, fileName, status, updatedAt) VALUES "
            "('1a2b3c99-0000-4000-8000-000000000003', '2020-01-01 00:00:00.000', 'text', 'completed', "
            "'2020-01-01 00:00:00.000')");
    });

    EXPECT_EQ(repo.fetchByIDPrefix("  1A2B-3c \n").size(), 2u);
    EXPECT_EQ(repo.fetchByIDPrefix("---").size(), 3u);
    EXPECT_TRUE(repo.fetchByIDPrefix("1a2b%").empty());
    EXPECT_TRUE(repo.fetchByIDPrefix("1a_b").empty());
    EXPECT_TRUE(repo.fetchByIDPrefix("   ").empty());
    EXPECT_TRUE(repo.fetchBySourceTypeWithIDPrefix(SourceType::meeting, "1a2b").empty());
}

TEST_F(RepositoryTest, FileNameAndVideoLookups) {
    repo.save(makeTranscription("Notes.m4a"));
    repo.save(makeTranscription("notes.m4a "));
    EXPECT_EQ(repo.fetchByFileName("  notes.M4A ").size(), 1u);

    auto older = makeTranscription("v1", SourceType::youtube, Status::completed, 10);
    older.sourceURL = "https://www.youtube.com/watch?v=abc_123";
    auto newer = makeTranscription("v2", SourceType::youtube, Status::completed, 1);
    newer.sourceURL = older.sourceURL;
    auto processing = makeTranscription("v3", SourceType::youtube, Status::processing, 0);
    processing.sourceURL = older.sourceURL;
    for (const auto& t : {older, newer, processing}) repo.save(t);
    EXPECT_EQ(repo.fetchCompletedByVideoID(" abc_123 ")->id, newer.id);
    EXPECT_FALSE(repo.fetchCompletedByVideoID("abc%123"));
    EXPECT_FALSE(repo.fetchCompletedByVideoID("  "));
}

TEST_F(RepositoryTest, RetentionCandidatesComeOldestRetentionStartFirst) {
    const Date cutoff = Date::fromMillisecondsSince1970(1'700'000'000'000 - 30 * 60'000);
    auto a = makeTranscription("a", SourceType::meeting, Status::completed, 100);
    a.filePath = "/m/a.m4a";
    auto b = makeTranscription("b", SourceType::meeting, Status::completed, 200);
    b.filePath = "/m/b.m4a";
    b.audioRetentionStartedAt = Date::fromMillisecondsSince1970(1'700'000'000'000 - 50 * 60'000);
    auto late = makeTranscription("late", SourceType::meeting, Status::completed, 300);
    late.filePath = "/m/c.m4a";
    late.audioRetentionStartedAt = Date::fromMillisecondsSince1970(1'700'000'000'000);
    auto empty = makeTranscription("empty", SourceType::meeting, Status::completed, 300);
    empty.filePath = "";
    for (const auto& t : {a, b, late, empty}) repo.save(t);
    const auto candidates = repo.fetchMeetingAudioRetentionCandidates(cutoff);
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].id, a.id);
    EXPECT_EQ(candidates[1].id, b.id);
}

TEST_F(RepositoryTest, TransitionStatusIsCompareAndSet) {
    auto t = makeTranscription("x", SourceType::file, Status::cancelled);
    repo.save(t);
    EXPECT_FALSE(repo.transitionStatus(t.id, Status::processing, Status::completed, std::nullopt));
    EXPECT_EQ(repo.fetch(t.id)->updatedAt, t.updatedAt);

    t.status = Status::processing;
    t.errorMessage = "old";
    repo.save(t);
    // Two racers: exactly one moves the row out of processing.
    std::atomic<int> wins{0};
    std::thread first([&] { wins += repo.transitionStatus(t.id, Status::processing, Status::completed, std::nullopt); });
    std::thread second([&] { wins += repo.transitionStatus(t.id, Status::processing, Status::error, "failed"); });
    first.join();
    second.join();
    EXPECT_EQ(wins.load(), 1);
    const auto stored = repo.fetch(t.id);
    EXPECT_NE(stored->status, Status::processing);
    EXPECT_EQ(stored->errorMessage.has_value(), stored->status == Status::error);
}

TEST_F(RepositoryTest, FieldUpdates) {
    auto meeting = makeTranscription("Old", SourceType::meeting);
    auto podcast = makeTranscription("Pod", SourceType::podcast);
    podcast.titleOverride = "keep";
    auto file = makeTranscription("File");
    file.titleOverride = "Same";
    for (const auto& t : {meeting, podcast, file}) repo.save(t);

    const auto renamed = repo.updateFileName(meeting.id, "  Q3 planning ");
    EXPECT_EQ(renamed->fileName, "  Q3 planning ");
    EXPECT_EQ(renamed->derivedTitle, "  Q3 planning ");
    EXPECT_EQ(renamed->titleOverride, "Q3 planning");
    EXPECT_FALSE(repo.updateFileName(meeting.id, "   ")->titleOverride);
    EXPECT_EQ(repo.updateFileName(podcast.id, "Renamed")->titleOverride, "keep");
    EXPECT_FALSE(repo.updateFileName(UUID(), "none"));

    repo.updateTitleOverride(file.id, "  Same ");
    EXPECT_EQ(repo.fetch(file.id)->updatedAt, file.updatedAt);
    repo.updateTitleOverride(podcast.id, "New");
    EXPECT_EQ(repo.fetch(podcast.id)->titleOverride, "keep");

    repo.updateFilePath(meeting.id, "/rec/2024/../meet/audio.m4a");
    EXPECT_EQ(repo.fetch(meeting.id)->meetingArtifactFolderPath, "/rec/meet");

    EXPECT_TRUE(repo.updateUserNotes(file.id, "n"));
    EXPECT_FALSE(repo.updateUserNotes(UUID(), "n"));
}

TEST_F(RepositoryTest, ClearingMeetingAudioUnderARootLeavesSiblingFolders) {
    auto inside = makeTranscription("in", SourceType::meeting);
    inside.filePath = "/a/b/c/audio.m4a";
    auto sibling = makeTranscription("sib", SourceType::meeting);
    sibling.filePath = "/a/bc/audio.m4a";
    repo.save(inside);
    repo.save(sibling);
    EXPECT_EQ(repo.clearStoredAudioPathsForMeetingTranscriptions("/a/b"), std::vector<UUID>{inside.id});
    const auto cleared = repo.fetch(inside.id);
    EXPECT_FALSE(cleared->filePath);
    EXPECT_EQ(cleared->meetingArtifactFolderPath, "/a/b/c");
    EXPECT_EQ(repo.fetch(sibling.id)->filePath, "/a/bc/audio.m4a");
}

void insertPublication(Database& db, const UUID& transcriptionId, const std::string& remote) {
    db.execute(
        "INSERT INTO share_publications (id, remoteShareId, locatorCommitment, ownerId, createdCredentialGeneration, "
        "contentRevision, createdAt, updatedAt, expiresAt, maxExpiresAt, transcriptionId, contentDigest) "
        "VALUES (?, ?, ?, 'owner', 1, 1, ?, ?, ?, ?, ?, 'digest')",
        {UUID(), remote, "c-" + remote, Date(), Date(), Date(), Date(), transcriptionId});
}

TEST_F(RepositoryTest, DeletionDetachesSharesAndNotifiesOnce) {
    const auto shared = makeTranscription("shared");
    repo.save(shared);
    manager.dbQueue()->write([&](Database& db) {
        insertPublication(db, shared.id, "r1");
        insertPublication(db, shared.id, "r2");
    });
    EXPECT_TRUE(repo.remove(shared.id));
    EXPECT_EQ(notifications.load(), 1);
    manager.dbQueue()->read([](Database& db) {
        EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM share_outbox_operations WHERE kind = 'delete'"), 2);
        EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM share_publications WHERE isDetached = 1 AND "
                                "transcriptionId IS NULL AND contentDigest IS NULL"),
                  2);
    });
    EXPECT_FALSE(repo.remove(UUID()));
    EXPECT_EQ(notifications.load(), 1);

    const auto plain = makeTranscription("plain");
    repo.save(plain);
    EXPECT_TRUE(repo.prepareForDeletion(plain.id).empty());
    EXPECT_TRUE(repo.fetch(plain.id));
    repo.deleteAll();
    EXPECT_EQ(repo.count(), 0);
    EXPECT_EQ(notifications.load(), 1);
}

class RepositoryCountingNotifier final : public DistributedNotifying {
public:
    void postNotification(std::string_view name, bool deliverImmediately) override {
        if (name == AppNotifications::tolvaneShareStopQueued && deliverImmediately) ++count;
    }
    std::atomic<int> count{0};
};

TEST(TranscriptionRepositoryNotifier, PostsForFilesAndNeverForMemoryDatabases) {
    TempState state;
    auto notifier = std::make_shared<RepositoryCountingNotifier>();
    auto previous = DistributedNotificationCenter::setBackend(notifier);
    for (const bool inMemory : {false, true}) {
        DatabaseManager manager = inMemory ? DatabaseManager::inMemory() : DatabaseManager(state.root() / "n.db");
        TranscriptionRepository repo(manager.dbQueue());
        const auto t = makeTranscription("t");
        repo.save(t);
        manager.dbQueue()->write([&](Database& db) { insertPublication(db, t.id, inMemory ? "m" : "f"); });
        EXPECT_EQ(repo.prepareForDeletion(t.id), std::vector<std::string>{inMemory ? "m" : "f"});
    }
    DistributedNotificationCenter::setBackend(previous);
    EXPECT_EQ(notifier->count.load(), 1);
}

// ---------------------------------------------------------------- labels

TEST_F(RepositoryTest, MeetingLabelsOrderReplaceAndRollback) {
    const auto meeting = makeTranscription("m", SourceType::meeting);
    const auto other = makeTranscription("o", SourceType::meeting);
    repo.save(meeting);
    repo.save(other);
    const UUID beta, zulu, alpha;
    manager.dbQueue()->write([&](Database& db) {
        for (const auto& [id, name, order] : {std::tuple{beta, "beta", 2}, {zulu, "Zulu", 1}, {alpha, "alpha", 1}}) {
            db.execute("INSERT INTO meeting_labels (id, name, sortOrder, createdAt, updatedAt) VALUES (?, ?, ?, ?, ?)",
                       {id, name, order, Date(), Date()});
        }
    });
    TranscriptionMeetingLabelRepository labels(manager.dbQueue());
    labels.add(beta, meeting.id);
    labels.add(zulu, meeting.id);
    labels.add(alpha, meeting.id);
    labels.add(alpha, meeting.id);
    labels.add(alpha, other.id);
    std::vector<std::string> names;
    for (const auto& label : labels.labels(meeting.id)) names.push_back(label.name);
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Zulu", "beta"}));
    labels.remove(beta, other.id);
    EXPECT_THROW(labels.add(UUID(), meeting.id), std::exception);

    EXPECT_THROW(labels.replaceLabels(meeting.id, {alpha, UUID()}), std::exception);
    EXPECT_EQ(labels.labelIDs(meeting.id), (std::set<UUID>{alpha, beta, zulu}));
    labels.replaceLabels(meeting.id, {});
    EXPECT_TRUE(labels.labelIDs(meeting.id).empty());
    EXPECT_EQ(labels.labelIDs(other.id), std::set<UUID>{alpha});
    EXPECT_EQ(repo.fetch(meeting.id)->updatedAt, meeting.updatedAt);

    EXPECT_TRUE(repo.remove(other.id));
    manager.dbQueue()->read([](Database& db) {
        EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM transcription_meeting_labels"), 0);
    });
}

// ---------------------------------------------------------------- guarded edits

TEST_F(RepositoryTest, GuardedTranscriptEdits) {
    auto t = makeTranscription("edit");
    t.rawTranscript = "automatic";
    repo.save(t);
    manager.dbQueue()->write([&](Database& db) {
        db.execute(
            "INSERT INTO cards (transcriptionId, cardSchemaVersion, transcriptHash, segmenterVersion, promptVersion, "
            "model, generatedAt, synopsis, topics, decisions, actions) VALUES (?, 1, 'h', 1, 'p', 'm', ?, 's', '[]', "
            "'[]', '[]')",
            {t.id, Date()});
    });

    // A rename between snapshot and save does not break the guard.
    auto snapshot = repo.transcriptEditSnapshot(t);
    repo.updateFileName(t.id, "renamed");
    const auto edited = repo.updateTranscriptText("corrected", snapshot);
    EXPECT_EQ(edited.cleanTranscript, "corrected");
    EXPECT_TRUE(edited.isTranscriptEdited);
    manager.dbQueue()->read([&](Database& db) {
        EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM cards WHERE transcriptionId = ?", {t.id}), 0);
        // The searchable lines follow the edited text.
        EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM segments WHERE transcriptionId = ? AND text LIKE '%corrected%'",
                                {t.id}),
                  1);
    });
    try {
        (void)repo.updateTranscriptText("again", snapshot);
        ADD_FAILURE() << "the old snapshot was accepted";
    } catch (const TranscriptEditError& error) {
        EXPECT_EQ(error.description(),
                  "The transcript changed. Copy your draft, then reopen the recording before editing again.");
    }

    // Saving the automatic text clears the edit.
    snapshot = repo.transcriptEditSnapshot(edited);
    const auto reverted = repo.updateTranscriptText("automatic", snapshot);
    EXPECT_FALSE(reverted.cleanTranscript);
    EXPECT_FALSE(reverted.isTranscriptEdited);

    // Timed transcripts take whole-text edits only once edited.
    auto timed = reverted;
    timed.wordTimestamps = std::vector<WordTimestamp>{{.word = "automatic", .startMs = 0, .endMs = 500}};
    repo.save(timed);
    snapshot = repo.transcriptEditSnapshot(timed);
    EXPECT_EQ(([&] {
                  try {
                      (void)repo.updateTranscriptText("x", snapshot);
                  } catch (const TranscriptEditError& error) {
                      return error.kind();
                  }
                  return TranscriptEditError::Kind::unsupported;
              })(),
              TranscriptEditError::Kind::timed);

    // Processing rows refuse a snapshot; deleted rows refuse the save.
    auto processing = timed;
    processing.status = Status::processing;
    repo.save(processing);
    EXPECT_THROW((void)repo.transcriptEditSnapshot(processing), TranscriptEditError);
    processing.status = Status::completed;
    repo.save(processing);
    snapshot = repo.transcriptEditSnapshot(processing);
    repo.remove(t.id);
    try {
        (void)repo.updateTranscriptText("x", snapshot);
        ADD_FAILURE();
    } catch (const TranscriptEditError& error) {
        EXPECT_EQ(error.description(), "This recording was deleted. Your draft has not been saved.");
    }
}

TEST_F(RepositoryTest, ACorrectionStateChangeBreaksTheEditGuard) {
    auto t = makeTranscription("c");
    t.rawTranscript = "text";
    repo.save(t);
    const auto snapshot = repo.transcriptEditSnapshot(t);
    manager.dbQueue()->write([&](Database& db) {
        db.execute("INSERT INTO speaker_correction_states (transcriptionId, transcriptFingerprint, revision, updatedAt) "
                   "VALUES (?, 'fp', 1, ?)",
                   {t.id, Date()});
    });
    EXPECT_THROW((void)repo.updateTranscriptText("new", snapshot), TranscriptEditError);
    EXPECT_EQ(repo.fetch(t.id)->cleanTranscript, std::nullopt);
}

TEST(TranscriptionProgressTests, Fractions) {
    EXPECT_EQ(TranscriptionProgress::transcribing(150).fraction(), 1.0);
    EXPECT_EQ(TranscriptionProgress::downloading(42).fraction(), 0.42);
    EXPECT_EQ(TranscriptionProgress::downloading(-10).fraction(), -0.1);
    EXPECT_FALSE(TranscriptionProgress::converting().fraction());
}

}  // namespace
}  // namespace tolvane
