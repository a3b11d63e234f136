#include "core/store/DatabaseManager.hpp"

#include "core/prompts/QuickPromptRepository.hpp"
#include "core/store/BuiltInPromptReconciler.hpp"
#include "core/store/MigrationSupport.hpp"
#include "platform/fs/LockFile.hpp"

#include <algorithm>
#include <unordered_set>

namespace tolvane {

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

DatabaseManager::DatabaseManager(const std::filesystem::path& path) : dbQueue_(DatabaseQueue::open(path)) {
    // Held from the first migration to the end of seeding; released (by
    // closing the descriptor) on every path out of this scope.
    platform::LockFile lock(migrationLockPath(path));
    lock.lock();
    migrate();
    lock.unlock();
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
