#include "core/transcription/TranscriptionMeetingLabelRepository.hpp"

#include "core/database/Database.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/database/Row.hpp"

namespace tolvane {

std::vector<MeetingLabel> TranscriptionMeetingLabelRepository::labels(const UUID& transcriptionId) {
    return dbQueue_->read([&](Database& db) {
        std::vector<MeetingLabel> result;
        db.forEach(
            "SELECT ml.*\nFROM meeting_labels ml\nJOIN transcription_meeting_labels tml ON tml.labelId = ml.id\n"
            "WHERE tml.transcriptionId = ?\nORDER BY ml.sortOrder ASC, ml.name COLLATE NOCASE ASC",
            {transcriptionId}, [&](const Row& row) { result.push_back(MeetingLabel::fromRow(row)); });
        return result;
    });
}

std::set<UUID> TranscriptionMeetingLabelRepository::labelIDs(const UUID& transcriptionId) {
    return dbQueue_->read([&](Database& db) {
        std::set<UUID> ids;
        db.forEach("SELECT labelId FROM transcription_meeting_labels WHERE transcriptionId = ?", {transcriptionId},
                   [&](const Row& row) { ids.insert(row.uuid("labelId")); });
        return ids;
    });
}

void TranscriptionMeetingLabelRepository::add(const UUID& labelId, const UUID& transcriptionId) {
    dbQueue_->write([&](Database& db) {
        db.execute("INSERT OR IGNORE INTO transcription_meeting_labels (transcriptionId, labelId) VALUES (?, ?)",
                   {transcriptionId, labelId});
    });
}

void TranscriptionMeetingLabelRepository::remove(const UUID& labelId, const UUID& transcriptionId) {
    dbQueue_->write([&](Database& db) {
        db.execute("DELETE FROM transcription_meeting_labels WHERE transcriptionId = ? AND labelId = ?",
                   {transcriptionId, labelId});
    });
}

void TranscriptionMeetingLabelRepository::replaceLabels(const UUID& transcriptionId, const std::set<UUID>& labelIds) {
    dbQueue_->write([&](Database& db) { replaceLabels(db, transcriptionId, labelIds); });
}

void TranscriptionMeetingLabelRepository::replaceLabels(Database& db, const UUID& transcriptionId,
                                                        const std::set<UUID>& labelIds) {
    db.execute("DELETE FROM transcription_meeting_labels WHERE transcriptionId = ?", {transcriptionId});
    for (const auto& labelId : labelIds) {
        db.execute("INSERT INTO transcription_meeting_labels (transcriptionId, labelId) VALUES (?, ?)",
                   {transcriptionId, labelId});
    }
}

}  // namespace tolvane
