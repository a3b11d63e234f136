#pragma once
// Shared helpers of the migration bodies (private to the store).

#include "core/database/Database.hpp"
#include "core/database/DatabaseMigrator.hpp"
#include "platform/log/Logger.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::migrations {

inline const platform::Logger& migrationLogger() {
    static const platform::Logger logger("com.tolvane.core", "DatabaseMigration");
    return logger;
}

inline bool hasColumn(const std::vector<std::string>& columns, std::string_view name) {
    for (const auto& column : columns) {
        if (column == name) return true;
    }
    return false;
}

// Adds `column` (with its type and constraints) to `table` unless present.
inline void addColumnIfMissing(Database& db, std::string_view table, std::string_view column,
                               std::string_view definition) {
    if (hasColumn(db.columnNames(table), column)) return;
    db.execute("ALTER TABLE \"" + std::string(table) + "\" ADD COLUMN \"" + std::string(column) + "\" " +
               std::string(definition));
}

inline void addColumn(Database& db, std::string_view table, std::string_view column, std::string_view definition) {
    db.execute("ALTER TABLE \"" + std::string(table) + "\" ADD COLUMN \"" + std::string(column) + "\" " +
               std::string(definition));
}

void registerMigrations01To25(DatabaseMigrator& migrator);
void registerMigrations26To50(DatabaseMigrator& migrator);
void registerMigrations51To57(DatabaseMigrator& migrator);
void registerMigrations58To70(DatabaseMigrator& migrator);

}  // namespace tolvane::migrations
