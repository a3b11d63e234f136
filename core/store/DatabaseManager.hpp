#pragma once
// The system's single SQLite database: opening, schema migration under a
// cross-process lock, built-in row reconciliation and quick-prompt seeding.
//
// A read-write open (`DatabaseManager(path)`) opens the file (created 0600
// when missing; an existing file and its journal, WAL and shared-memory files
// lose their group and other permission bits, with a warning in the log when
// they cannot) with foreign keys on and a 5 s busy timeout, then checks in one
// read transaction whether anything needs to change: a pending migration, a
// built-in prompt row that differs from this build's definition, a quick
// prompt to seed or retire. When nothing does, the open is done: no write, no
// lock file, and a file this process may only read stays usable for reads.
// Otherwise it takes an exclusive flock on "<path>.migration.lock" (created
// 0600, never deleted, waited for without time-out); applies the pending
// migrations; reconciles the built-in prompts; seeds the quick prompts;
// releases the lock. Each of these re-checks under the lock. A failure in
// any step after the lock releases it before the error is thrown; committed
// migrations stay, and the next open continues from there. When a change is
// needed on a read-only file, the open throws DatabaseReadOnlyError.
//
// Last, a read-write open ends the `processing` rows of transcriptions whose
// writing process is gone (see TranscriptionLease), in a write of its own.
//
// `readOnly(path)` opens an existing file without write access and changes
// nothing; `inMemory()` gives a throw-away database with the full schema.
// `dbQueue()` is the queue every repository of the core takes.

#include "core/database/DatabaseMigrator.hpp"
#include "core/database/DatabaseQueue.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tolvane {

class DatabaseManager {
public:
    explicit DatabaseManager(const std::filesystem::path& path);
    [[nodiscard]] static DatabaseManager readOnly(const std::filesystem::path& path);
    [[nodiscard]] static DatabaseManager inMemory();

    [[nodiscard]] const std::shared_ptr<DatabaseQueue>& dbQueue() const { return dbQueue_; }

    // The identifiers of this build's 70 migrations in registration order.
    [[nodiscard]] static const std::vector<std::string>& registeredMigrationIdentifiers();
    // The applied identifiers in rowid order (empty without the bookkeeping table).
    [[nodiscard]] std::vector<std::string> appliedMigrationIdentifiers() const;
    // The same for a file, read on a read-only connection of its own.
    [[nodiscard]] static std::vector<std::string> appliedMigrationIdentifiers(const std::filesystem::path& path);
    // Applied identifiers this build does not register, in plain text order:
    // non-empty means a newer build migrated the file.
    [[nodiscard]] static std::vector<std::string> unknownAppliedMigrationIdentifiers(const std::filesystem::path& path);

    [[nodiscard]] static DatabaseMigrator makeMigrator();
    // "<database path>.migration.lock".
    [[nodiscard]] static std::filesystem::path migrationLockPath(const std::filesystem::path& databasePath);

private:
    explicit DatabaseManager(std::shared_ptr<DatabaseQueue> queue) : dbQueue_(std::move(queue)) {}
    // Migrations, reconciliation and seeding, without the lock.
    void migrate();
    // Ends the processing rows whose writer is gone (TranscriptionLease).
    void endInterruptedTranscriptions();
    // Whether no migration is pending and no built-in row would change; reads only.
    [[nodiscard]] bool isUpToDate() const;

    std::shared_ptr<DatabaseQueue> dbQueue_;
};

}  // namespace tolvane
