#include "core/speakers/SpeakerMatchJournal.hpp"

#include "core/database/Database.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/speakers/SpeakerRecordDecoding.hpp"

#include <chrono>
#include <cmath>

namespace tolvane {

namespace {

constexpr std::string_view pruneJournalStatement = "DELETE FROM speaker_match_journal WHERE createdAt < ?";

Date cutoff(double retention, const Date& now) {
    return now - std::chrono::milliseconds(std::llround(retention * 1000.0));
}

}  // namespace

DatabaseColumns SpeakerMatchJournalEntry::databaseColumns() const {
    return {{"id", "transcriptionId", "speakerId", "transcriptFingerprint", "profileId", "outcome", "topDistance",
             "runnerUpDistance", "speechSeconds", "createdAt"},
            {id, transcriptionId, speakerId, transcriptFingerprint, profileId, rawValue(outcome), topDistance,
             runnerUpDistance, speechSeconds, createdAt}};
}

SpeakerMatchJournalEntry SpeakerMatchJournalEntry::fromRow(const Row& row) {
    SpeakerMatchJournalEntry entry;
    entry.id = row.uuid("id");
    entry.transcriptionId = row.uuid("transcriptionId");
    entry.speakerId = row.text("speakerId");
    entry.transcriptFingerprint = row.text("transcriptFingerprint");
    entry.profileId = row.optionalUUID("profileId");
    entry.outcome = rawValueColumn<SpeakerMatchOutcome>(row, "outcome", "SpeakerMatchOutcome");
    entry.topDistance = row.optionalReal("topDistance");
    entry.runnerUpDistance = row.optionalReal("runnerUpDistance");
    entry.speechSeconds = row.real("speechSeconds");
    entry.createdAt = row.date("createdAt");
    return entry;
}

void SpeakerMatchJournalRepository::append(const std::vector<SpeakerMatchJournalEntry>& entries, double retention,
                                           const Date& now) {
    dbQueue_->write([&](Database& db) {
        for (const auto& entry : entries) {
            const DatabaseValue key = SpeakerTranscriptionPersistence::key(entry.transcriptionId, db);
            SpeakerTranscriptionRecord<SpeakerMatchJournalEntry>{entry, "transcriptionId", key}.insert(db);
        }
        db.execute(pruneJournalStatement, {cutoff(retention, now)});
    });
}

std::vector<SpeakerMatchJournalEntry> SpeakerMatchJournalRepository::entries(double retention, const Date& now) {
    prune(retention, now);
    return dbQueue_->read([](Database& db) {
        std::vector<SpeakerMatchJournalEntry> found;
        db.forEach("SELECT * FROM speaker_match_journal ORDER BY createdAt ASC", {},
                   [&](const Row& row) { found.push_back(SpeakerMatchJournalEntry::fromRow(row)); });
        return found;
    });
}

void SpeakerMatchJournalRepository::prune(double retention, const Date& now) {
    dbQueue_->write([&](Database& db) { db.execute(pruneJournalStatement, {cutoff(retention, now)}); });
}

void SpeakerMatchJournalRepository::deleteAll() {
    dbQueue_->write([](Database& db) { db.execute("DELETE FROM speaker_match_journal"); });
}

}  // namespace tolvane
