// The speaker correction service on a real migrated library: revisions and
// branches, the guards in their order, restarts after re-transcription, the
// compare-and-set, publishing, and histories this build cannot read.

#include "core/database/DatabaseError.hpp"
#include "core/transcription/SegmentRepository.hpp"
#include "tests/core/attribution/AttributionLibraryFixture.hpp"

#include <gmock/gmock.h>

namespace tolvane {
namespace {

using testing::AttributionLibraryTest;
using Pairs = std::vector<std::pair<std::int64_t, std::string>>;

class SpeakerCorrectionServiceTests : public AttributionLibraryTest {};

TEST_F(SpeakerCorrectionServiceTests, ApplyApplyUndoUndoRedo) {
    const auto fp = fingerprint();
    const auto first = service.apply(stored.id, C::rename("S1", "Cy"), fp, 0);
    EXPECT_EQ(first.revision, 1);
    EXPECT_TRUE(first.canUndo);
    EXPECT_FALSE(first.canRedo);
    EXPECT_EQ(first.attribution.speakers.front().label, "Cy");
    const auto stateAfterFirst = state();
    ASSERT_TRUE(stateAfterFirst);
    EXPECT_EQ(stateAfterFirst->updatedAt, clock);
    const auto root = read([&](Database& db) {
        return db.fetchOne("SELECT * FROM speaker_corrections WHERE transcriptionId = ?", {stored.id});
    });
    EXPECT_EQ(root->integer("sequence"), 1);
    EXPECT_EQ(root->optionalUUID("parentId"), std::nullopt);
    EXPECT_EQ(root->date("createdAt"), clock);

    EXPECT_EQ(service.apply(stored.id, C::rename("S2", "Di"), fp, 1).revision, 2);
    const auto undone = service.undo(stored.id, fp, 2);
    EXPECT_EQ(undone.revision, 3);
    EXPECT_TRUE(undone.canUndo);
    EXPECT_TRUE(undone.canRedo);
    const auto allUndone = service.undo(stored.id, fp, 3);
    EXPECT_EQ(allUndone.revision, 4);
    EXPECT_FALSE(allUndone.canUndo);
    EXPECT_TRUE(allUndone.canRedo);
    EXPECT_EQ(allUndone.attribution.speakers, *stored.speakers);
    EXPECT_EQ(state()->headId, std::nullopt);
    EXPECT_EQ(branches(), (Pairs{{1, "redo"}, {2, "redo"}}));

    // The read side agrees with what the calls returned.
    const auto read = projection();
    EXPECT_EQ(read.correctionRevision(), 4);
    EXPECT_FALSE(read.canUndo);
    EXPECT_TRUE(read.canRedo);

    const auto redone = service.redo(stored.id, fp, 4);
    EXPECT_EQ(redone.revision, 5);
    EXPECT_EQ(branches(), (Pairs{{1, "current"}, {2, "redo"}}));
    EXPECT_EQ(state()->headId, root->uuid("id"));
    EXPECT_TRUE(redone.canUndo);
    EXPECT_TRUE(redone.canRedo);
    EXPECT_EQ(redone.attribution.speakers.front().label, "Cy");
    EXPECT_EQ(redone.attribution.speakers.at(1).label, "Bo");
}

TEST_F(SpeakerCorrectionServiceTests, ApplyingAfterAnUndoAbandonsTheRedoBranch) {
    const auto fp = fingerprint();
    service.apply(stored.id, C::rename("S1", "A"), fp, 0);
    service.apply(stored.id, C::rename("S1", "B"), fp, 1);
    service.undo(stored.id, fp, 2);
    const auto c = service.apply(stored.id, C::rename("S1", "C"), fp, 3);
    EXPECT_EQ(c.revision, 4);
    EXPECT_FALSE(c.canRedo);
    EXPECT_EQ(branches(), (Pairs{{1, "current"}, {2, "abandoned"}, {3, "current"}}));
    const auto parents = read([&](Database& db) {
        return db.fetchOne(
            "SELECT c.parentId = a.id AS linked FROM speaker_corrections c, speaker_corrections a "
            "WHERE c.sequence = 3 AND a.sequence = 1 AND c.transcriptionId = ?",
            {stored.id});
    });
    EXPECT_TRUE(parents->boolean("linked"));
    EXPECT_EQ(failure([&] { service.redo(stored.id, fp, 4); }),
              std::pair(Kind::nothingToRedo, std::string("There is no transcript correction to redo.")));
}

TEST_F(SpeakerCorrectionServiceTests, GuardsInTheirOrder) {
    const std::string conflictText = "The transcript changed since it was read. Read the latest transcript and retry.";
    const auto fp = fingerprint();

    // First apply with a revision the caller cannot have read: no state row.
    EXPECT_EQ(failure([&] { service.apply(stored.id, C::rename("S1", "X"), fp, 3); }),
              std::pair(Kind::conflict, conflictText));
    EXPECT_EQ(state(), std::nullopt);
    // A wrong fingerprint is a conflict even with the right revision.
    EXPECT_EQ(failure([&] { service.apply(stored.id, C::rename("S1", "X"), TranscriptFingerprint{"stale"}, 0); }),
              std::pair(Kind::conflict, conflictText));
    EXPECT_EQ(state(), std::nullopt);
    // A blank replacement is refused by the replay; nothing is stored.
    EXPECT_EQ(failure([&] { service.apply(stored.id, C::editText(line(0), " \n"), fp, 0); }),
              std::pair(Kind::invalidCommand, std::string("Replacement text cannot be empty.")));
    EXPECT_EQ(state(), std::nullopt);
    EXPECT_EQ(count("SELECT COUNT(*) FROM speaker_corrections WHERE transcriptionId = ?"), 0);

    service.apply(stored.id, C::rename("S1", "X"), fp, 0);
    // An undo that read an older revision.
    EXPECT_EQ(failure([&] { service.undo(stored.id, fp, 0); }), std::pair(Kind::conflict, conflictText));
    EXPECT_EQ(state()->revision, 1);
    // The transcription's own checks come before fingerprint and revision.
    EXPECT_EQ(failure([&] { service.apply(UUID(), C::rename("S1", "X"), fp, 1); }).second, "Transcript not found.");

    restore([](Transcription& t) { t.status = Transcription::TranscriptionStatus::processing; });
    EXPECT_EQ(failure([&] { service.apply(stored.id, C::rename("S1", "Y"), fp, 1); }),
              std::pair(Kind::transcriptionIncomplete,
                        std::string("Transcript editing is available after transcription completes.")));
    restore([](Transcription& t) {
        t.status = Transcription::TranscriptionStatus::completed;
        t.wordTimestamps.reset();
    });
    EXPECT_EQ(failure([&] { service.apply(stored.id, C::rename("S1", "Y"), fp, 1); }),
              std::pair(Kind::timingsRequired, std::string("Timed transcript editing requires word timestamps.")));
    EXPECT_EQ(state()->revision, 1);
}

TEST_F(SpeakerCorrectionServiceTests, UntimedTranscriptsTakeSpeakerEditsButNoTextEdits) {
    restore([](Transcription& t) {
        t.isTranscriptEdited = true;
        t.cleanTranscript = "edited as plain text";
    });
    const auto fp = fingerprint();
    EXPECT_EQ(failure([&] { service.apply(stored.id, C::editText(line(0), "Hi"), fp, 0); }),
              std::pair(Kind::untimedTranscriptEdit, std::string("This transcript has no safe timed-text alignment.")));
    EXPECT_EQ(state(), std::nullopt);
    EXPECT_EQ(service.apply(stored.id, C::rename("S1", "Cy"), fp, 0).revision, 1);
}

TEST_F(SpeakerCorrectionServiceTests, ReTranscriptionRestartsTheHistory) {
    const auto old = fingerprint();
    service.apply(stored.id, C::rename("S1", "A"), old, 0);
    service.apply(stored.id, C::rename("S2", "B"), old, 1);
    service.undo(stored.id, old, 2);

    restore([](Transcription& t) { (*t.wordTimestamps)[3].word = "word"; });
    const auto fresh = fingerprint();
    ASSERT_NE(fresh, old);
    // The new transcript shows no corrections and reads as revision 0.
    EXPECT_EQ(projection().correctionRevision(), 0);
    EXPECT_FALSE(projection().canRedo);

    EXPECT_EQ(failure([&] { service.apply(stored.id, C::rename("S1", "C"), fresh, 2); }).first, Kind::conflict);
    EXPECT_EQ(failure([&] { service.undo(stored.id, fresh, 3); }),
              std::pair(Kind::nothingToUndo, std::string("There is no transcript correction to undo.")));
    EXPECT_EQ(failure([&] { service.redo(stored.id, fresh, 3); }).first, Kind::nothingToRedo);

    const auto restarted = service.apply(stored.id, C::rename("S1", "C"), fresh, 0);
    EXPECT_EQ(restarted.revision, 1);
    EXPECT_EQ(restarted.attribution.fingerprint, fresh);
    EXPECT_FALSE(restarted.canRedo);  // the old redo edit belongs to the old transcript
    const auto edit = read([&](Database& db) {
        return db.fetchOne("SELECT * FROM speaker_corrections WHERE transcriptFingerprint = ?", {fresh.rawValue});
    });
    EXPECT_EQ(edit->integer("sequence"), 3);
    EXPECT_EQ(edit->optionalUUID("parentId"), std::nullopt);
    // The old edits stay stored under their own fingerprint.
    EXPECT_EQ(branches(), (Pairs{{1, "current"}, {2, "redo"}, {3, "current"}}));
}

TEST_F(SpeakerCorrectionServiceTests, ALostCompareAndSetRollsEverythingBack) {
    const auto fp = fingerprint();
    service.apply(stored.id, C::rename("S1", "A"), fp, 0);
    addCard();
    const auto before = testing::dumpDatabase(*queue);
    // Another writer raises the revision between this call's reads and its advance.
    write([](Database& db) {
        db.execute("CREATE TRIGGER racing_writer AFTER INSERT ON speaker_corrections BEGIN "
                   "UPDATE speaker_correction_states SET revision = revision + 1 "
                   "WHERE transcriptionId = NEW.transcriptionId; END");
    });
    const auto withTrigger = testing::dumpDatabase(*queue);
    try {
        service.apply(stored.id, C::rename("S2", "B"), fp, 1);
        ADD_FAILURE() << "the apply succeeded";
    } catch (const SpeakerCorrectionHistoryError& error) {
        EXPECT_EQ(error.errorCase(), SpeakerCorrectionHistoryError::Case::concurrentModification);
    }
    EXPECT_EQ(testing::dumpDatabase(*queue), withTrigger);
    write([](Database& db) { db.execute("DROP TRIGGER racing_writer"); });
    EXPECT_EQ(testing::dumpDatabase(*queue), before);
}

TEST_F(SpeakerCorrectionServiceTests, EveryCallRepublishesSegmentsAndDropsTheCard) {
    const auto fp = fingerprint();
    SegmentRepository(queue).replaceSegments(stored);
    EXPECT_EQ(segmentSpeakers(), (std::vector<std::string>{"Ana", "Bo"}));
    const auto cards = "SELECT COUNT(*) FROM cards WHERE transcriptionId = ?";

    addCard();
    service.apply(stored.id, C::rename("S1", "Cy"), fp, 0);
    EXPECT_EQ(segmentSpeakers(), (std::vector<std::string>{"Cy", "Bo"}));
    EXPECT_EQ(count(cards), 0);

    // An undo back to the automatic transcript publishes too.
    addCard();
    service.undo(stored.id, fp, 1);
    EXPECT_EQ(segmentSpeakers(), (std::vector<std::string>{"Ana", "Bo"}));
    EXPECT_EQ(count(cards), 0);

    // A failing segment replacement leaves history, state and card alone.
    addCard();
    write([](Database& db) {
        db.execute("CREATE TRIGGER failing_segments BEFORE INSERT ON segments BEGIN "
                   "SELECT RAISE(ABORT, 'segments unavailable'); END");
    });
    const auto before = testing::dumpDatabase(*queue);
    EXPECT_THROW(service.redo(stored.id, fp, 2), DatabaseError);
    EXPECT_THROW(service.apply(stored.id, C::rename("S2", "Di"), fp, 2), DatabaseError);
    EXPECT_EQ(testing::dumpDatabase(*queue), before);
    EXPECT_EQ(count(cards), 1);
    EXPECT_EQ(state()->revision, 2);
}

TEST_F(SpeakerCorrectionServiceTests, AHistoryThatNoLongerReplaysBlocksEveryWrite) {
    const auto fp = fingerprint();
    service.apply(stored.id, C::rename("S1", "A"), fp, 0);
    service.apply(stored.id, C::rename("S2", "B"), fp, 1);
    service.undo(stored.id, fp, 2);
    const std::string text = "Transcript correction history could not be read.";
    const auto blocked = [&] {
        EXPECT_EQ(failure([&] { service.apply(stored.id, C::rename("S1", "C"), fp, 3); }),
                  std::pair(Kind::malformedHistory, text));
        EXPECT_EQ(failure([&] { service.undo(stored.id, fp, 3); }).first, Kind::malformedHistory);
        EXPECT_EQ(failure([&] { service.redo(stored.id, fp, 3); }).first, Kind::malformedHistory);
        EXPECT_EQ(state()->revision, 3);
    };

    // The head's stored kind disagrees with its payload.
    write([&](Database& db) {
        db.execute("UPDATE speaker_corrections SET operation = 'reset' WHERE sequence = 1 AND transcriptionId = ?",
                   {stored.id});
    });
    blocked();

    // A row written by a newer build.
    write([&](Database& db) {
        db.execute("UPDATE speaker_corrections SET operation = 'rename' WHERE transcriptionId = ?", {stored.id});
        db.execute("UPDATE speaker_corrections SET payload = json_set(payload, '$.version', 4) "
                   "WHERE sequence = 2 AND transcriptionId = ?",
                   {stored.id});
    });
    blocked();
}

}  // namespace
}  // namespace tolvane
