#pragma once
// Rows of the voiceprint tables point at a transcription through the value
// that `transcriptions.id` holds, which may be its 16 bytes or its text in
// either letter case. `key` finds that value; `SpeakerTranscriptionRecord`
// inserts a record with one column replaced by it, so a join on the column
// always matches and the foreign keys' cascades reach the row.

#include "core/database/Database.hpp"
#include "core/database/DatabaseValue.hpp"

#include "base/UUID.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// The columns one record writes, in its order.
struct DatabaseColumns {
    std::vector<std::string_view> names;
    StatementArguments values;
};

// Inserts `columns` into `table` as one plain row (a conflict fails). The
// table and column names are the record type's own constants.
void insertColumns(Database& db, std::string_view table, const DatabaseColumns& columns);

namespace SpeakerTranscriptionPersistence {

// The stored `transcriptions.id` of `transcriptionId`: the 16-byte value when
// a row has it; else a text id equal but for letter case (canonical text with
// hyphens); else the 16 bytes. Reads at most two rows; writes nothing.
[[nodiscard]] DatabaseValue key(const UUID& transcriptionId, Database& db);

}  // namespace SpeakerTranscriptionPersistence

// A record (with `databaseTableName` and `databaseColumns()`) written with
// `column` set to `transcriptionKey`, replacing the record's own value or
// adding the column.
template <class Record>
struct SpeakerTranscriptionRecord {
    Record record;
    std::string column;
    DatabaseValue transcriptionKey;

    void insert(Database& db) const {
        DatabaseColumns columns = record.databaseColumns();
        bool replaced = false;
        for (std::size_t i = 0; i < columns.names.size(); ++i) {
            if (columns.names[i] == column) {
                columns.values[i] = transcriptionKey;
                replaced = true;
            }
        }
        if (!replaced) {
            columns.names.push_back(column);
            columns.values.push_back(transcriptionKey);
        }
        insertColumns(db, Record::databaseTableName, columns);
    }
};

}  // namespace tolvane
