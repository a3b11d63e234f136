#include "core/meetings/MeetingClassification.hpp"

#include "core/database/Database.hpp"
#include "core/database/DatabaseValue.hpp"
#include "core/database/Row.hpp"

#include "base/JSONFieldReader.hpp"

#include <nlohmann/json.hpp>

#include <utility>

namespace tolvane {

namespace {

using ClassificationFieldReader = detail::JSONFieldReader<MeetingClassificationDecodingError>;
using ClassificationColumnValues = std::vector<std::pair<std::string_view, DatabaseValue>>;

void insertClassificationRow(Database& db, std::string_view table, const ClassificationColumnValues& values) {
    std::string columns;
    std::string placeholders;
    StatementArguments arguments;
    for (const auto& [column, value] : values) {
        if (!columns.empty()) {
            columns += ", ";
            placeholders += ", ";
        }
        columns += Database::quotedIdentifier(column);
        placeholders += "?";
        arguments.push_back(value);
    }
    db.execute("INSERT INTO " + Database::quotedIdentifier(table) + " (" + columns + ") VALUES (" + placeholders + ")",
               arguments);
}

// Every column but the first (the id) from `values`, in the row whose id is the first value.
bool updateClassificationRow(Database& db, std::string_view table, const ClassificationColumnValues& values) {
    std::string assignments;
    StatementArguments arguments;
    for (std::size_t i = 1; i < values.size(); ++i) {
        if (!assignments.empty()) assignments += ", ";
        assignments += Database::quotedIdentifier(values[i].first) + " = ?";
        arguments.push_back(values[i].second);
    }
    arguments.push_back(values[0].second);
    db.execute("UPDATE " + Database::quotedIdentifier(table) + " SET " + assignments + " WHERE \"id\" = ?", arguments);
    return db.changesCount() > 0;
}

bool deleteClassificationRow(Database& db, std::string_view table, const UUID& id) {
    db.execute("DELETE FROM " + Database::quotedIdentifier(table) + " WHERE \"id\" = ?", {id});
    return db.changesCount() > 0;
}

std::optional<Row> fetchClassificationRow(Database& db, std::string_view table, const UUID& id) {
    return db.fetchOne("SELECT * FROM " + Database::quotedIdentifier(table) + " WHERE \"id\" = ?", {id});
}

ClassificationColumnValues meetingTypeColumnValues(const MeetingType& t) {
    using C = MeetingType::Columns;
    return {{rawValue(C::id), t.id},           {rawValue(C::name), t.name},
            {rawValue(C::colorToken), t.colorToken}, {rawValue(C::iconName), t.iconName},
            {rawValue(C::sortOrder), t.sortOrder},   {rawValue(C::isArchived), t.isArchived},
            {rawValue(C::createdAt), t.createdAt},   {rawValue(C::updatedAt), t.updatedAt}};
}

ClassificationColumnValues meetingLabelColumnValues(const MeetingLabel& l) {
    using C = MeetingLabel::Columns;
    return {{rawValue(C::id), l.id},
            {rawValue(C::name), l.name},
            {rawValue(C::colorToken), l.colorToken},
            {rawValue(C::sortOrder), l.sortOrder},
            {rawValue(C::isArchived), l.isArchived},
            {rawValue(C::createdAt), l.createdAt},
            {rawValue(C::updatedAt), l.updatedAt}};
}

}  // namespace

// ---------------------------------------------------------------- MeetingType

MeetingType MeetingType::fromRow(const Row& row) {
    return MeetingType{
        .id = row.uuid("id"),
        .name = row.text("name"),
        .colorToken = row.optionalText("colorToken"),
        .iconName = row.optionalText("iconName"),
        .sortOrder = row.integer("sortOrder"),
        .isArchived = row.boolean("isArchived"),
        .createdAt = row.date("createdAt"),
        .updatedAt = row.date("updatedAt"),
    };
}

std::optional<MeetingType> MeetingType::fetchOne(Database& db, const UUID& id) {
    if (auto row = fetchClassificationRow(db, databaseTableName, id)) return fromRow(*row);
    return std::nullopt;
}

void MeetingType::insert(Database& db) const { insertClassificationRow(db, databaseTableName, meetingTypeColumnValues(*this)); }

bool MeetingType::update(Database& db) const {
    return updateClassificationRow(db, databaseTableName, meetingTypeColumnValues(*this));
}

void MeetingType::save(Database& db) const {
    if (!update(db)) insert(db);
}

bool MeetingType::deleteOne(Database& db, const UUID& id) { return deleteClassificationRow(db, databaseTableName, id); }

nlohmann::json MeetingType::toJSON(const JSONEncoder& encoder) const {
    nlohmann::json o = nlohmann::json::object();
    o["id"] = id.uuidString();
    o["name"] = name;
    if (colorToken) o["colorToken"] = *colorToken;
    if (iconName) o["iconName"] = *iconName;
    o["sortOrder"] = sortOrder;
    o["isArchived"] = isArchived;
    o["createdAt"] = encoder.dateValue(createdAt);
    o["updatedAt"] = encoder.dateValue(updatedAt);
    return o;
}

MeetingType MeetingType::fromJSON(const nlohmann::json& object, JSONDateForm dateForm) {
    const ClassificationFieldReader reader(object, "MeetingType");
    return MeetingType{
        .id = reader.uuid("id"),
        .name = reader.text("name"),
        .colorToken = reader.optionalText("colorToken"),
        .iconName = reader.optionalText("iconName"),
        .sortOrder = reader.integer("sortOrder"),
        .isArchived = reader.boolean("isArchived"),
        .createdAt = reader.date("createdAt", dateForm),
        .updatedAt = reader.date("updatedAt", dateForm),
    };
}

// ---------------------------------------------------------------- MeetingLabel

MeetingLabel MeetingLabel::fromRow(const Row& row) {
    return MeetingLabel{
        .id = row.uuid("id"),
        .name = row.text("name"),
        .colorToken = row.optionalText("colorToken"),
        .sortOrder = row.integer("sortOrder"),
        .isArchived = row.boolean("isArchived"),
        .createdAt = row.date("createdAt"),
        .updatedAt = row.date("updatedAt"),
    };
}

std::optional<MeetingLabel> MeetingLabel::fetchOne(Database& db, const UUID& id) {
    if (auto row = fetchClassificationRow(db, databaseTableName, id)) return fromRow(*row);
    return std::nullopt;
}

void MeetingLabel::insert(Database& db) const {
    insertClassificationRow(db, databaseTableName, meetingLabelColumnValues(*this));
}

bool MeetingLabel::update(Database& db) const {
    return updateClassificationRow(db, databaseTableName, meetingLabelColumnValues(*this));
}

void MeetingLabel::save(Database& db) const {
    if (!update(db)) insert(db);
}

bool MeetingLabel::deleteOne(Database& db, const UUID& id) { return deleteClassificationRow(db, databaseTableName, id); }

nlohmann::json MeetingLabel::toJSON(const JSONEncoder& encoder) const {
    nlohmann::json o = nlohmann::json::object();
    o["id"] = id.uuidString();
    o["name"] = name;
    if (colorToken) o["colorToken"] = *colorToken;
    o["sortOrder"] = sortOrder;
    o["isArchived"] = isArchived;
    o["createdAt"] = encoder.dateValue(createdAt);
    o["updatedAt"] = encoder.dateValue(updatedAt);
    return o;
}

MeetingLabel MeetingLabel::fromJSON(const nlohmann::json& object, JSONDateForm dateForm) {
    const ClassificationFieldReader reader(object, "MeetingLabel");
    return MeetingLabel{
        .id = reader.uuid("id"),
        .name = reader.text("name"),
        .colorToken = reader.optionalText("colorToken"),
        .sortOrder = reader.integer("sortOrder"),
        .isArchived = reader.boolean("isArchived"),
        .createdAt = reader.date("createdAt", dateForm),
        .updatedAt = reader.date("updatedAt", dateForm),
    };
}

// ---------------------------------------------------------------- TranscriptionMeetingLabel

TranscriptionMeetingLabel TranscriptionMeetingLabel::fromRow(const Row& row) {
    return TranscriptionMeetingLabel{row.uuid("transcriptionId"), row.uuid("labelId")};
}

void TranscriptionMeetingLabel::insert(Database& db) const {
    insertClassificationRow(db, databaseTableName,
                            {{rawValue(Columns::transcriptionId), transcriptionId}, {rawValue(Columns::labelId), labelId}});
}

nlohmann::json TranscriptionMeetingLabel::toJSON() const {
    return nlohmann::json{{"transcriptionId", transcriptionId.uuidString()}, {"labelId", labelId.uuidString()}};
}

TranscriptionMeetingLabel TranscriptionMeetingLabel::fromJSON(const nlohmann::json& object) {
    const ClassificationFieldReader reader(object, "TranscriptionMeetingLabel");
    return TranscriptionMeetingLabel{reader.uuid("transcriptionId"), reader.uuid("labelId")};
}

}  // namespace tolvane
