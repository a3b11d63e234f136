#include "core/database/DatabaseMigrator.hpp"

#include "core/database/DatabaseError.hpp"

#include <sqlite3.h>

#include <unordered_set>

namespace tolvane {

void DatabaseMigrator::registerMigration(std::string identifier, Body body) {
    for (const auto& migration : migrations_) {
        if (migration.identifier == identifier) fatal("Migration registered twice: " + identifier);
    }
    migrations_.push_back(Migration{std::move(identifier), std::move(body)});
}

std::vector<std::string> DatabaseMigrator::identifiers() const {
    std::vector<std::string> result;
    result.reserve(migrations_.size());
    for (const auto& migration : migrations_) result.push_back(migration.identifier);
    return result;
}

std::vector<std::string> DatabaseMigrator::appliedIdentifiers(Database& db) {
    std::vector<std::string> identifiers;
    if (!db.tableExists(bookkeepingTableName)) return identifiers;
    db.forEach("SELECT identifier FROM grdb_migrations ORDER BY rowid", {},
               [&](const Row& row) { identifiers.push_back(row.text("identifier")); });
    return identifiers;
}

void DatabaseMigrator::migrate(DatabaseQueue& queue) const { migrate(queue, {}); }

std::size_t DatabaseMigrator::lastIndex(std::string_view upTo) const {
    if (upTo.empty()) return migrations_.size() - 1;
    for (std::size_t i = 0; i < migrations_.size(); ++i) {
        if (migrations_[i].identifier == upTo) return i;
    }
    fatal("Unknown migration identifier: " + std::string(upTo));
}

std::vector<std::string> DatabaseMigrator::pendingIdentifiers(Database& db, std::string_view upTo) const {
    if (migrations_.empty()) return {};
    const auto last = lastIndex(upTo);
    std::unordered_set<std::string> applied;
    for (auto& identifier : appliedIdentifiers(db)) applied.insert(std::move(identifier));
    std::vector<std::string> pending;
    for (std::size_t index = 0; index <= last; ++index) {
        if (!applied.contains(migrations_[index].identifier)) pending.push_back(migrations_[index].identifier);
    }
    return pending;
}

void DatabaseMigrator::migrate(DatabaseQueue& queue, std::string_view upTo) const {
    if (migrations_.empty()) return;
    const auto last = lastIndex(upTo);
    // Nothing pending is the common case; it is answered without a write.
    if (queue.read([&](Database& db) { return pendingIdentifiers(db, upTo).empty(); })) return;
    const bool foreignKeys = queue.configuration().foreignKeysEnabled;
    queue.inDatabase([&](Database& db) {
        db.inTransaction(TransactionKind::immediate, [&] {
            db.execute("CREATE TABLE IF NOT EXISTS grdb_migrations (identifier TEXT NOT NULL PRIMARY KEY)");
        });
        std::unordered_set<std::string> applied;
        for (auto& identifier : appliedIdentifiers(db)) applied.insert(std::move(identifier));

        for (std::size_t index = 0; index <= last; ++index) {
            const auto& migration = migrations_[index];
            if (applied.contains(migration.identifier)) continue;
            // Foreign keys can only be switched outside a transaction; the
            // whole database is checked before the migration commits.
            if (foreignKeys) db.execute("PRAGMA foreign_keys = OFF");
            try {
                db.inTransaction(TransactionKind::immediate, [&] {
                    migration.body(db);
                    if (foreignKeys) {
                        if (const auto violation = db.fetchOne("PRAGMA foreign_key_check")) {
                            const auto table = violation->valueIfPresent("table").asText().value_or("?");
                            const auto parent = violation->valueIfPresent("parent").asText().value_or("?");
                            throw DatabaseError(SQLITE_CONSTRAINT_FOREIGNKEY,
                                                "FOREIGN KEY constraint violation - from " + table + " to " + parent,
                                                "PRAGMA foreign_key_check");
                        }
                    }
                    db.execute("INSERT INTO grdb_migrations (identifier) VALUES (?)", {migration.identifier});
                });
            } catch (...) {
                if (foreignKeys) {
                    try {
                        db.execute("PRAGMA foreign_keys = ON");
                    } catch (...) {
                    }
                }
                throw;
            }
            if (foreignKeys) db.execute("PRAGMA foreign_keys = ON");
        }
    });
}

}  // namespace tolvane
