#pragma once
// The migration runner: an ordered list of named schema migrations, each
// applied once per database.
//
// Applied migrations are recorded in the bookkeeping table `grdb_migrations`
// (`identifier TEXT NOT NULL PRIMARY KEY`), the table that the Swift access
// layer with the same migrator uses, so files written by either stay readable.
// Its rowid order is the order in which migrations were applied; identifiers
// that this build does not register are left alone.
//
// `migrate` first looks, in a read transaction, for migrations not yet
// recorded; when there are none it returns without writing anything (not even
// the bookkeeping table). Otherwise it applies, in registration order, every
// migration not yet recorded.
// Each runs in its own BEGIN IMMEDIATE transaction with foreign-key
// enforcement suspended; before commit "PRAGMA foreign_key_check" must find no
// violation, and the identifier row is inserted in the same transaction. A
// failing body or check rolls that migration back and is rethrown; earlier
// migrations stay applied.

#include "core/database/DatabaseQueue.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class DatabaseMigrator {
public:
    using Body = std::function<void(Database&)>;

    static constexpr std::string_view bookkeepingTableName = "grdb_migrations";

    // Registers a migration after those already registered. A repeated
    // identifier is a programming error.
    void registerMigration(std::string identifier, Body body);

    [[nodiscard]] std::vector<std::string> identifiers() const;

    void migrate(DatabaseQueue& queue) const;
    // Applies the pending migrations up to and including `upTo` (which must
    // be registered); later ones stay pending.
    void migrate(DatabaseQueue& queue, std::string_view upTo) const;

    // The registered identifiers up to and including `upTo` (all when empty)
    // that are not recorded yet, in registration order. Only reads; runs
    // inside the caller's access.
    [[nodiscard]] std::vector<std::string> pendingIdentifiers(Database& db, std::string_view upTo = {}) const;

    // The recorded identifiers in rowid order; empty when the bookkeeping
    // table does not exist. Runs inside the caller's access.
    [[nodiscard]] static std::vector<std::string> appliedIdentifiers(Database& db);

private:
    // The index of the last migration to apply for `upTo`.
    [[nodiscard]] std::size_t lastIndex(std::string_view upTo) const;

    struct Migration {
        std::string identifier;
        Body body;
    };
    std::vector<Migration> migrations_;
};

}  // namespace tolvane
