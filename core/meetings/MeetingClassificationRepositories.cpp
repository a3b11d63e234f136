#include "core/meetings/MeetingClassificationRepositories.hpp"

#include "core/database/Database.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/database/Row.hpp"
#include "core/meetings/MeetingClassificationRepositoryError.hpp"
#include "platform/text/Text.hpp"

namespace tolvane {

namespace {

// The name trimmed of white space and line breaks; emptyName when nothing is left.
std::string normalizedClassificationName(std::string_view name) {
    std::string trimmed = platform::trimmed(name);
    if (trimmed.empty()) throw MeetingClassificationRepositoryError(MeetingClassificationRepositoryError::Kind::emptyName);
    return trimmed;
}

// A token or icon trimmed the same way; blank becomes absent.
std::optional<std::string> normalizedClassificationToken(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string trimmed = platform::trimmed(*value);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

template <class Record>
std::vector<Record> fetchAllClassificationRecords(DatabaseQueue& queue, bool includeArchived) {
    return queue.read([&](Database& db) {
        std::vector<Record> records;
        std::string sql = "SELECT * FROM " + Database::quotedIdentifier(Record::databaseTableName);
        if (!includeArchived) sql += " WHERE isArchived = 0";
        sql += " ";
        sql += meetingClassificationListingOrder;
        db.forEach(sql, {}, [&](const Row& row) { records.push_back(Record::fromRow(row)); });
        return records;
    });
}

template <class Record>
void setClassificationRecordArchived(DatabaseQueue& queue, const UUID& id, bool isArchived, const Date& now) {
    queue.write([&](Database& db) {
        auto record = Record::fetchOne(db, id);
        if (!record) return;
        record->isArchived = isArchived;
        record->updatedAt = now;
        (void)record->update(db);
    });
}

// Whether `sql` (a "SELECT 1 ... LIMIT 1" probe bound to `id`) finds a row.
bool classificationProbeFindsRow(Database& db, std::string_view sql, const UUID& id) {
    return db.fetchOne(sql, {id}).has_value();
}

}  // namespace

// ---------------------------------------------------------------- MeetingTypeRepository

MeetingTypeRepository::MeetingTypeRepository(std::shared_ptr<DatabaseQueue> dbQueue, Now now)
    : dbQueue_(std::move(dbQueue)), now_(std::move(now)) {}

void MeetingTypeRepository::save(const MeetingType& type) {
    MeetingType normalized = type;
    normalized.name = normalizedClassificationName(type.name);
    normalized.colorToken = normalizedClassificationToken(type.colorToken);
    normalized.iconName = normalizedClassificationToken(type.iconName);
    dbQueue_->write([&](Database& db) { normalized.save(db); });
}

std::optional<MeetingType> MeetingTypeRepository::fetch(const UUID& id) {
    return dbQueue_->read([&](Database& db) { return MeetingType::fetchOne(db, id); });
}

std::vector<MeetingType> MeetingTypeRepository::fetchAll(bool includeArchived) {
    return fetchAllClassificationRecords<MeetingType>(*dbQueue_, includeArchived);
}

void MeetingTypeRepository::setArchived(const UUID& id, bool isArchived) {
    setClassificationRecordArchived<MeetingType>(*dbQueue_, id, isArchived, now_());
}

bool MeetingTypeRepository::remove(const UUID& id) {
    return dbQueue_->write([&](Database& db) {
        if (classificationProbeFindsRow(db, "SELECT 1 FROM transcriptions WHERE meetingTypeId = ? LIMIT 1", id) ||
            classificationProbeFindsRow(db, "SELECT 1 FROM prompt_meeting_policies WHERE meetingTypeId = ? LIMIT 1", id)) {
            return false;
        }
        return MeetingType::deleteOne(db, id);
    });
}

// ---------------------------------------------------------------- MeetingLabelRepository

MeetingLabelRepository::MeetingLabelRepository(std::shared_ptr<DatabaseQueue> dbQueue, Now now)
    : dbQueue_(std::move(dbQueue)), now_(std::move(now)) {}

void MeetingLabelRepository::save(const MeetingLabel& label) {
    MeetingLabel normalized = label;
    normalized.name = normalizedClassificationName(label.name);
    normalized.colorToken = normalizedClassificationToken(label.colorToken);
    dbQueue_->write([&](Database& db) { normalized.save(db); });
}

std::optional<MeetingLabel> MeetingLabelRepository::fetch(const UUID& id) {
    return dbQueue_->read([&](Database& db) { return MeetingLabel::fetchOne(db, id); });
}

std::vector<MeetingLabel> MeetingLabelRepository::fetchAll(bool includeArchived) {
    return fetchAllClassificationRecords<MeetingLabel>(*dbQueue_, includeArchived);
}

void MeetingLabelRepository::setArchived(const UUID& id, bool isArchived) {
    setClassificationRecordArchived<MeetingLabel>(*dbQueue_, id, isArchived, now_());
}

bool MeetingLabelRepository::remove(const UUID& id) {
    return dbQueue_->write([&](Database& db) {
        if (classificationProbeFindsRow(db, "SELECT 1 FROM transcription_meeting_labels WHERE labelId = ? LIMIT 1", id)) {
            return false;
        }
        return MeetingLabel::deleteOne(db, id);
    });
}

}  // namespace tolvane
