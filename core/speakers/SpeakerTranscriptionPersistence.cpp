#include "core/speakers/SpeakerTranscriptionPersistence.hpp"


namespace tolvane {

void insertColumns(Database& db, std::string_view table, const DatabaseColumns& columns) {
    std::string names;
    std::string placeholders;
    for (const std::string_view name : columns.names) {
        if (!names.empty()) {
            names += ", ";
            placeholders += ", ";
        }
        names += name;
        placeholders += "?";
    }
    db.execute("INSERT INTO " + std::string(table) + " (" + names + ") VALUES (" + placeholders + ")", columns.values);
}

DatabaseValue SpeakerTranscriptionPersistence::key(const UUID& transcriptionId, Database& db) {
    if (const auto row = db.fetchOne("SELECT id FROM transcriptions WHERE id = ?", {transcriptionId})) {
        return row->value("id");
    }
    if (const auto row = db.fetchOne("SELECT id FROM transcriptions WHERE typeof(id) = 'text' AND id = ? COLLATE NOCASE",
                                     {transcriptionId.uuidString()})) {
        return row->value("id");
    }
    return DatabaseValue(transcriptionId);
}

}  // namespace tolvane
