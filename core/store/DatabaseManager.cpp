#include "core/store/DatabaseManager.hpp"

#include "core/prompts/QuickPromptRepository.hpp"
#include "core/store/BuiltInPromptReconciler.hpp"
#include "core/store/MigrationSupport.hpp"
#include "core/store/TranscriptionLease.hpp"
#include "core/database/DatabaseError.hpp"
#include "platform/fs/FileError.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/LockFile.hpp"
#include "platform/log/Logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_set>

namespace tolvane {
namespace {

// SQLite's primary code for a write refused on a read-only connection.
constexpr int sqliteReadOnly = 8;

// Ends the read-only check as soon as a change is known to be needed.
struct PendingChange {};

const platform::Logger& databaseFileLogger() {
    static const platform::Logger instance("com.tolvane.core", "DatabaseManager");
    return instance;
}

// The database is private to its user: a new file is created 0600 before
// SQLite opens it (SQLite gives its journal, WAL and shared-memory files the
// database's mode), and an existing one and those files beside it lose their
// group and other permission bits. What cannot be tightened is logged and the
// open goes on; a file that cannot be created is left to SQLite to report.
const std::filesystem::path& withPrivateDatabaseFiles(const std::filesystem::path& path) {
    if (const platform::UniqueFd created(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        created) {
        (void)::fchmod(created.get(), 0600);  // the umask may have narrowed it further
    }
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        std::filesystem::path file = path;
        file += suffix;
        try {
            (void)platform::restrictToOwner(file);
        } catch (const platform::FileError& error) {
            databaseFileLogger().warning("database_file_not_private",
                                         {{"path", platform::privateValue(file)},
                                          {"error", platform::privateValue(error.description())}});
        }
    }
    return path;
}

}  // namespace

DatabaseMigrator DatabaseManager::makeMigrator() {
    DatabaseMigrator migrator;
    migrations::registerMigrations01To25(migrator);
    migrations::registerMigrations26To50(migrator);
    migrations::registerMigrations51To57(migrator);
    migrations::registerMigrations58To70(migrator);
    return migrator;
}

const std::vector<std::string>& DatabaseManager::registeredMigrationIdentifiers() {
    static const std::vector<std::string> identifiers = makeMigrator().identifiers();
    return identifiers;
}

std::filesystem::path DatabaseManager::migrationLockPath(const std::filesystem::path& databasePath) {
    auto lockPath = databasePath;
    lockPath += ".migration.lock";
    return lockPath;
}

DatabaseManager::DatabaseManager(const std::filesystem::path& path)
    : dbQueue_(DatabaseQueue::open(withPrivateDatabaseFiles(path))) {
    // Most opens find everything in place; they only read, take no lock and
    // leave the file untouched, so they never wait for another process's write.
    if (isUpToDate()) {
        endInterruptedTranscriptions();
        return;
    }
    if (dbQueue_->isReadOnly()) {
        throw DatabaseReadOnlyError(path, DatabaseError(sqliteReadOnly, "attempt to write a readonly database"));
    }
    // Held from the first migration to the end of seeding; released (by
    // closing the descriptor) on every path out of this scope. Everything is
    // checked again under it: another process may have done the work meanwhile.
    std::optional<platform::LockFile> lock;
    try {
        lock.emplace(migrationLockPath(path));
        lock->lock();
    } catch (const platform::LockFileError& error) {
        // The folder refuses the lock file: a change is needed where none can be made.
        if (error.errorCase() == platform::LockFileError::Case::openFailed &&
            (error.code() == EACCES || error.code() == EROFS || error.code() == EPERM)) {
            throw DatabaseReadOnlyError(path, DatabaseError(sqliteReadOnly, error.description()));
        }
        throw;
    }
    migrate();
    lock->unlock();
    endInterruptedTranscriptions();
}

void DatabaseManager::endInterruptedTranscriptions() {
    if (dbQueue_->isReadOnly()) return;
    try {
        (void)TranscriptionLease::endAbandoned(*dbQueue_, platform::sharedScratchFolder());
    } catch (const std::exception& error) {
        // The rows stay in processing until an open that can end them.
        databaseFileLogger().warning("interrupted_transcriptions_not_ended",
                                        {{"error", std::string(error.what())}});
    }
}

bool DatabaseManager::isUpToDate() const {
    const auto migrator = makeMigrator();
    try {
        // The reconciliation and the seeding run as a dry run in a read
        // access: they issue a changing statement only where a row differs,
        // and the read access refuses that statement.
        dbQueue_->read([&](Database& db) {
            if (!migrator.pendingIdentifiers(db).empty()) throw PendingChange();
            BuiltInPromptReconciler::reconcile(db, false);
            QuickPromptRepository::seedIfNeeded(db);
        });
        return true;
    } catch (const PendingChange&) {
        return false;
    } catch (const DatabaseError& error) {
        if (error.resultCode() == sqliteReadOnly) return false;
        throw;
    }
}

DatabaseManager DatabaseManager::readOnly(const std::filesystem::path& path) {
    return DatabaseManager(DatabaseQueue::open(path, DatabaseConfiguration{.readOnly = true}));
}

DatabaseManager DatabaseManager::inMemory() {
    DatabaseManager manager(DatabaseQueue::inMemory());
    manager.migrate();
    return manager;
}

void DatabaseManager::migrate() {
    const bool hadPrompts = dbQueue_->read([](Database& db) { return db.tableExists("prompts"); });
    makeMigrator().migrate(*dbQueue_);
    BuiltInPromptReconciler::reconcile(*dbQueue_, !hadPrompts);
    QuickPromptRepository(dbQueue_).seedIfNeeded();
}

std::vector<std::string> DatabaseManager::appliedMigrationIdentifiers() const {
    return dbQueue_->read([](Database& db) { return DatabaseMigrator::appliedIdentifiers(db); });
}

std::vector<std::string> DatabaseManager::appliedMigrationIdentifiers(const std::filesystem::path& path) {
    return readOnly(path).appliedMigrationIdentifiers();
}

std::vector<std::string> DatabaseManager::unknownAppliedMigrationIdentifiers(const std::filesystem::path& path) {
    const auto& registered = registeredMigrationIdentifiers();
    const std::unordered_set<std::string> known(registered.begin(), registered.end());
    std::vector<std::string> unknown;
    for (auto& identifier : appliedMigrationIdentifiers(path)) {
        if (!known.contains(identifier)) unknown.push_back(std::move(identifier));
    }
    std::sort(unknown.begin(), unknown.end());
    return unknown;
}

}  // namespace tolvane
