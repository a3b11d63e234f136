#include "core/meetingsessions/MeetingClassificationService.hpp"

#include "core/database/Database.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/database/Row.hpp"
#include "core/foundation/ModuleDefaults.hpp"
#include "core/transcription/Transcription.hpp"
#include "core/transcription/TranscriptionMeetingLabelRepository.hpp"
#include "platform/log/Logger.hpp"

#include <algorithm>
#include <iterator>

namespace tolvane {

namespace {

const platform::Logger& meetingClassificationLogger() {
    static const platform::Logger logger = makeModuleLogger("MeetingClassificationService");
    return logger;
}

Transcription classifiedTranscription(Database& db, const UUID& id) {
    const auto row = db.fetchOne("SELECT * FROM transcriptions WHERE id = ?", {id});
    if (!row) throw MeetingClassificationServiceError::transcriptionNotFound(id);
    return Transcription::fromRow(*row);
}

// A newly chosen type passes only when its row exists and is active.
void validateMeetingType(Database& db, const std::optional<UUID>& meetingTypeId) {
    if (!meetingTypeId) return;
    const auto type = MeetingType::fetchOne(db, *meetingTypeId);
    if (!type || type->isArchived) throw MeetingClassificationServiceError::meetingTypeUnavailable(*meetingTypeId);
}

// Newly added labels pass only when each row exists and is active.
void validateMeetingLabels(Database& db, const std::set<UUID>& labelIds) {
    if (labelIds.empty()) return;
    std::string placeholders;
    StatementArguments arguments;
    for (const auto& id : labelIds) {
        placeholders += placeholders.empty() ? "?" : ", ?";
        arguments.emplace_back(id);
    }
    std::set<UUID> found;
    db.forEach("SELECT id FROM meeting_labels WHERE id IN (" + placeholders + ") AND isArchived = 0", arguments,
               [&](const Row& row) { found.insert(row.uuid("id")); });
    std::set<UUID> missing;
    std::set_difference(labelIds.begin(), labelIds.end(), found.begin(), found.end(),
                        std::inserter(missing, missing.end()));
    if (!missing.empty()) throw MeetingClassificationServiceError::meetingLabelsUnavailable(std::move(missing));
}

// Checks the type when it differs from the current one.
void validateChangedMeetingType(Database& db, const Transcription& transcription,
                                const std::optional<UUID>& meetingTypeId) {
    if (meetingTypeId != transcription.meetingTypeId) validateMeetingType(db, meetingTypeId);
}

// Checks the labels the request adds to the transcription's current ones.
void validateAddedMeetingLabels(Database& db, const UUID& transcriptionId, const std::set<UUID>& labelIds) {
    std::set<UUID> current;
    db.forEach("SELECT labelId FROM transcription_meeting_labels WHERE transcriptionId = ?", {transcriptionId},
               [&](const Row& row) { current.insert(row.uuid("labelId")); });
    std::set<UUID> added;
    std::set_difference(labelIds.begin(), labelIds.end(), current.begin(), current.end(),
                        std::inserter(added, added.end()));
    validateMeetingLabels(db, added);
}

MeetingClassification readMeetingClassification(Database& db, const UUID& transcriptionId) {
    const Transcription transcription = classifiedTranscription(db, transcriptionId);
    MeetingClassification classification;
    if (transcription.meetingTypeId) classification.meetingType = MeetingType::fetchOne(db, *transcription.meetingTypeId);
    db.forEach("SELECT ml.*\nFROM meeting_labels ml\nJOIN transcription_meeting_labels tml ON tml.labelId = ml.id\n"
               "WHERE tml.transcriptionId = ?\nORDER BY ml.sortOrder ASC, ml.name COLLATE NOCASE ASC",
               {transcriptionId}, [&](const Row& row) { classification.labels.push_back(MeetingLabel::fromRow(row)); });
    return classification;
}

}  // namespace

// ---------------------------------------------------------------- MeetingClassificationServiceError

std::string MeetingClassificationServiceError::description() const {
    switch (kind_) {
        case Kind::transcriptionNotFound: return "The transcription could not be found.";
        case Kind::meetingTypeUnavailable: return "The selected meeting type does not exist or is archived.";
        case Kind::meetingLabelsUnavailable: return "One or more selected meeting labels do not exist or are archived.";
    }
    return {};
}

// ---------------------------------------------------------------- MeetingClassificationService

MeetingClassificationService::MeetingClassificationService(
    std::shared_ptr<DatabaseQueue> dbQueue, std::shared_ptr<MeetingClassificationArtifactRefreshing> artifactRefresher,
    Now now)
    : dbQueue_(std::move(dbQueue)), artifactRefresher_(std::move(artifactRefresher)), now_(std::move(now)) {}

MeetingClassification MeetingClassificationService::classification(const UUID& transcriptionId) {
    return dbQueue_->read([&](Database& db) { return readMeetingClassification(db, transcriptionId); });
}

void MeetingClassificationService::setMeetingType(const std::optional<UUID>& meetingTypeId, const UUID& transcriptionId) {
    const Transcription updated = dbQueue_->write([&](Database& db) {
        Transcription transcription = classifiedTranscription(db, transcriptionId);
        validateChangedMeetingType(db, transcription, meetingTypeId);
        transcription.meetingTypeId = meetingTypeId;
        transcription.updatedAt = now_();
        (void)transcription.update(db);
        return transcription;
    });
    refreshArtifactIfConfigured(updated);
}

void MeetingClassificationService::replaceLabels(const std::set<UUID>& labelIds, const UUID& transcriptionId) {
    const Transcription loaded = dbQueue_->write([&](Database& db) {
        Transcription transcription = classifiedTranscription(db, transcriptionId);
        validateAddedMeetingLabels(db, transcriptionId, labelIds);
        TranscriptionMeetingLabelRepository::replaceLabels(db, transcriptionId, labelIds);
        return transcription;
    });
    refreshArtifactIfConfigured(loaded);
}

void MeetingClassificationService::update(const std::optional<UUID>& meetingTypeId, const std::set<UUID>& labelIds,
                                          const UUID& transcriptionId) {
    const Transcription updated = dbQueue_->write([&](Database& db) {
        Transcription transcription = classifiedTranscription(db, transcriptionId);
        validateChangedMeetingType(db, transcription, meetingTypeId);
        validateAddedMeetingLabels(db, transcriptionId, labelIds);
        transcription.meetingTypeId = meetingTypeId;
        transcription.updatedAt = now_();
        (void)transcription.update(db);
        TranscriptionMeetingLabelRepository::replaceLabels(db, transcriptionId, labelIds);
        return transcription;
    });
    refreshArtifactIfConfigured(updated);
}

void MeetingClassificationService::refreshArtifactIfConfigured(const Transcription& transcription) {
    if (transcription.sourceType != Transcription::SourceType::meeting || !artifactRefresher_) return;
    // After the commit and outside the queue: the classification as committed now.
    try {
        artifactRefresher_->refreshArtifact(transcription, classification(transcription.id));
    } catch (const std::exception& error) {
        const std::string detail = platform::privateLogValuesShown() ? describeError(error) : "<private>";
        meetingClassificationLogger().error("Classification committed but artifact refresh failed for " +
                                            transcription.id.uuidString() + ": " + detail);
    }
}

}  // namespace tolvane
