#include "core/attribution/SpeakerCorrectionRepository.hpp"
#include "core/database/Database.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/store/DatabaseManager.hpp"

#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using Branch = SpeakerCorrectionBranchState;
using HistoryCase = SpeakerCorrectionHistoryError::Case;
using Repo = SpeakerCorrectionRepository;

const TranscriptFingerprint oldPrint{"old"};
const TranscriptFingerprint newPrint{"new"};

class SpeakerCorrectionRepositoryTests : public ::testing::Test {
protected:
    void SetUp() override {
        manager = std::make_unique<DatabaseManager>(state.root() / "library.sqlite");
        queue = manager->dbQueue();
        for (const UUID& id : {t1, t2}) {
            queue->write([&](Database& db) {
                db.execute(
                    "INSERT INTO transcriptions (id, createdAt, fileName, filePath, status, updatedAt) "
                    "VALUES (?, '2026-01-01 00:00:00.000', 'f', '/f.wav', 'completed', '2026-01-01 00:00:00.000')",
                    {id});
            });
        }
    }

    // Inserts an edit with the next sequence of its transcription.
    SpeakerCorrection add(const UUID& transcription, const TranscriptFingerprint& print, std::optional<UUID> parent,
                          Branch branch = Branch::current) {
        return queue->write([&](Database& db) {
            SpeakerCorrection edit{
                .id = UUID(),
                .transcriptionId = transcription,
                .parentId = parent,
                .sequence = Repo::nextSequence(db, transcription),
                .transcriptFingerprint = print,
                .payload = SpeakerCorrectionCommand::rename("S1", "Ana"),
                .branchState = branch,
                .createdAt = Date::fromMillisecondsSince1970(1'760'000'000'123),
            };
            Repo::insert(db, edit);
            return edit;
        });
    }

    void setState(const UUID& transcription, const TranscriptFingerprint& print, std::optional<UUID> head) {
        queue->write([&](Database& db) {
            db.execute(
                "INSERT OR REPLACE INTO speaker_correction_states (transcriptionId, transcriptFingerprint, headId, "
                "revision, updatedAt) VALUES (?, ?, ?, 1, '2026-01-01 00:00:00.000')",
                {transcription, print.rawValue, head});
        });
    }

    SpeakerCorrectionState stateOf(const UUID& transcription, const TranscriptFingerprint& print,
                                   std::optional<UUID> head) {
        return {transcription, print.rawValue, head, 1, Date()};
    }

    HistoryCase walkFailure(const SpeakerCorrectionState& s, UUID& at) {
        try {
            queue->read([&](Database& db) { (void)Repo::fetchActiveCorrections(db, s); });
        } catch (const SpeakerCorrectionHistoryError& error) {
            at = error.correctionId().value_or(UUID());
            return error.errorCase();
        }
        ADD_FAILURE() << "the walk did not fail";
        return HistoryCase::concurrentModification;
    }

    Branch branchOf(const UUID& id) {
        return queue->read([&](Database& db) {
            return *fromRaw<Branch>(db.fetchOne("SELECT branchState FROM speaker_corrections WHERE id = ?", {id})
                                        ->text("branchState"));
        });
    }

    tolvane::testing::TempState state;
    std::unique_ptr<DatabaseManager> manager;
    std::shared_ptr<DatabaseQueue> queue;
    UUID t1, t2;
};

TEST_F(SpeakerCorrectionRepositoryTests, StoredRowsReadBackAndSequencesContinueAcrossFingerprints) {
    EXPECT_EQ(queue->read([&](Database& db) { return Repo::nextSequence(db, t1); }), 1);
    std::optional<UUID> parent;
    std::vector<SpeakerCorrection> written;
    for (int i = 0; i < 7; ++i) {
        written.push_back(add(t1, oldPrint, parent));
        parent = written.back().id;
    }
    EXPECT_EQ(queue->read([&](Database& db) { return Repo::nextSequence(db, t1); }), 8);
    EXPECT_EQ(queue->read([&](Database& db) { return Repo::nextSequence(db, t2); }), 1);
    const auto fresh = add(t1, newPrint, std::nullopt);
    EXPECT_EQ(fresh.sequence, 8);

    Repo repository(queue);
    const auto history = repository.fetchHistory(t1);
    ASSERT_EQ(history.size(), 8u);
    EXPECT_EQ(history.front(), written.front());
    EXPECT_EQ(history.back(), fresh);
    EXPECT_EQ(queue->read([&](Database& db) { return Repo::fetchHistory(db, t1, newPrint); }),
              std::vector<SpeakerCorrection>{fresh});

    setState(t1, oldPrint, written.back().id);
    EXPECT_EQ(repository.fetchActiveCorrections(t1), written);
    EXPECT_TRUE(repository.fetchActiveCorrections(t2).empty());
    EXPECT_EQ(repository.fetchState(t2), std::nullopt);

    const auto stored = queue->read([&](Database& db) {
        return db.fetchOne(
            "SELECT typeof(id) AS kind, length(id) AS size, operation, createdAt FROM speaker_corrections WHERE id = ?",
            {fresh.id});
    });
    EXPECT_EQ(stored->text("kind"), "blob");
    EXPECT_EQ(stored->integer("size"), 16);
    EXPECT_EQ(stored->text("operation"), "rename");
    EXPECT_EQ(stored->text("createdAt"), "2025-10-09 08:53:20.123");
}

TEST_F(SpeakerCorrectionRepositoryTests, ChainWalkFaults) {
    const auto root = add(t1, oldPrint, std::nullopt);
    const auto middle = add(t1, newPrint, root.id);
    const auto head = add(t1, oldPrint, middle.id);
    UUID at;
    EXPECT_EQ(walkFailure(stateOf(t1, oldPrint, head.id), at), HistoryCase::mismatchedFingerprint);
    EXPECT_EQ(at, middle.id);

    const UUID absent;
    EXPECT_EQ(walkFailure(stateOf(t1, oldPrint, absent), at), HistoryCase::missingHead);
    EXPECT_EQ(at, absent);

    // A grandparent that is gone: the link is written on a connection without
    // foreign-key checks.
    const auto orphanParent = add(t2, oldPrint, std::nullopt);
    const auto orphan = add(t2, oldPrint, orphanParent.id);
    const UUID gone;
    DatabaseQueue::open(state.root() / "library.sqlite", {.foreignKeysEnabled = false})->write([&](Database& db) {
        db.execute("UPDATE speaker_corrections SET parentId = ? WHERE id = ?", {gone, orphanParent.id});
    });
    EXPECT_EQ(walkFailure(stateOf(t2, oldPrint, orphan.id), at), HistoryCase::missingHead);
    EXPECT_EQ(at, gone);

    // Two edits naming each other.
    queue->write([&](Database& db) {
        db.execute("UPDATE speaker_corrections SET parentId = ? WHERE id = ?", {orphan.id, orphanParent.id});
    });
    EXPECT_EQ(walkFailure(stateOf(t2, oldPrint, orphan.id), at), HistoryCase::cycle);
    EXPECT_EQ(at, orphan.id);

    // A state without head reads nothing.
    EXPECT_TRUE(queue->read([&](Database& db) {
        return Repo::fetchActiveCorrections(db, stateOf(t2, oldPrint, std::nullopt));
    }).empty());
    EXPECT_EQ(SpeakerCorrectionHistoryError::concurrentModification().description(),
              "The transcript correction history changed during the edit. Read the latest transcript and retry.");
    EXPECT_EQ(SpeakerCorrectionHistoryError::cycle(orphan.id).description(), "cycle(" + orphan.id.uuidString() + ")");
}

TEST_F(SpeakerCorrectionRepositoryTests, AbandonAndRedoCandidateStayInTheirFingerprint) {
    const auto head = add(t1, oldPrint, std::nullopt);
    const auto laterChild = add(t1, oldPrint, head.id, Branch::redo);
    const auto otherRoot = add(t1, newPrint, std::nullopt, Branch::redo);
    const auto rootRedo = add(t1, oldPrint, std::nullopt, Branch::redo);
    const auto otherTranscription = add(t2, oldPrint, std::nullopt, Branch::redo);

    queue->read([&](Database& db) {
        EXPECT_EQ(Repo::fetchRedoCandidate(db, stateOf(t1, oldPrint, head.id)), laterChild);
        EXPECT_EQ(Repo::fetchRedoCandidate(db, stateOf(t1, oldPrint, std::nullopt)), rootRedo);
        EXPECT_EQ(Repo::fetchRedoCandidate(db, stateOf(t1, newPrint, std::nullopt)), otherRoot);
        EXPECT_EQ(Repo::fetchRedoCandidate(db, stateOf(t1, newPrint, head.id)), std::nullopt);
    });

    queue->write([&](Database& db) { Repo::abandonRedoBranch(db, t1, oldPrint); });
    EXPECT_EQ(branchOf(head.id), Branch::current);
    EXPECT_EQ(branchOf(laterChild.id), Branch::abandoned);
    EXPECT_EQ(branchOf(rootRedo.id), Branch::abandoned);
    EXPECT_EQ(branchOf(otherRoot.id), Branch::redo);
    EXPECT_EQ(branchOf(otherTranscription.id), Branch::redo);
}

TEST_F(SpeakerCorrectionRepositoryTests, RowsOfANewerBuildAreNamed) {
    const auto edit = add(t1, oldPrint, std::nullopt);
    for (const char* column : {"payload", "operation", "branchState"}) {
        queue->write([&](Database& db) {
            db.execute("DROP TABLE IF EXISTS saved");
            db.execute("CREATE TEMP TABLE saved AS SELECT * FROM speaker_corrections");
        });
        const std::string value = std::string(column) == "payload" ? R"({"kind":"reset","version":4})" : "future";
        queue->write([&](Database& db) {
            db.execute("PRAGMA ignore_check_constraints = ON");
            db.execute("UPDATE speaker_corrections SET " + std::string(column) + " = ? WHERE id = ?", {value, edit.id});
            db.execute("PRAGMA ignore_check_constraints = OFF");
        });
        try {
            (void)Repo(queue).fetchHistory(t1);
            ADD_FAILURE() << column;
        } catch (const UnreadableSpeakerCorrectionError& error) {
            EXPECT_EQ(error.correctionId(), edit.id) << column;
        }
        queue->write([&](Database& db) {
            db.execute("DELETE FROM speaker_corrections");
            db.execute("INSERT INTO speaker_corrections SELECT * FROM saved");
        });
    }
    EXPECT_EQ(Repo(queue).fetchHistory(t1).size(), 1u);
}

TEST_F(SpeakerCorrectionRepositoryTests, DeletingTheTranscriptionRemovesItsHistory) {
    const auto edit = add(t1, oldPrint, std::nullopt);
    setState(t1, oldPrint, edit.id);
    add(t2, oldPrint, std::nullopt);
    queue->write([&](Database& db) { db.execute("DELETE FROM transcriptions WHERE id = ?", {t1}); });
    Repo repository(queue);
    EXPECT_TRUE(repository.fetchHistory(t1).empty());
    EXPECT_EQ(repository.fetchState(t1), std::nullopt);
    EXPECT_EQ(repository.fetchHistory(t2).size(), 1u);
}

}  // namespace
}  // namespace tolvane
