#include "core/database/DatabaseQueue.hpp"

#include "core/database/DatabaseError.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

// The queues whose body is running on this thread, to refuse re-entrant use.
thread_local std::vector<const DatabaseQueue*> activeQueues;

class ActiveMark {
public:
    explicit ActiveMark(const DatabaseQueue* queue) : queue_(queue) { activeQueues.push_back(queue); }
    ~ActiveMark() {
        const auto it = std::find(activeQueues.rbegin(), activeQueues.rend(), queue_);
        if (it != activeQueues.rend()) activeQueues.erase(std::next(it).base());
    }
    ActiveMark(const ActiveMark&) = delete;
    ActiveMark& operator=(const ActiveMark&) = delete;

private:
    const DatabaseQueue* queue_;
};

// Waits for another connection's lock in short steps, so that a lock released
// for only a moment (between two batches of a long rebuild) is still seen;
// SQLite's own handler sleeps up to 100 ms between tries.
int waitWhileBusy(void* context, int attempt) {
    auto& wait = *static_cast<DatabaseQueue::BusyWait*>(context);
    const auto now = std::chrono::steady_clock::now();
    if (attempt == 0) wait.started = now;
    if (now - wait.started >= wait.timeout) return 0;
    static constexpr int stepMicroseconds[] = {0, 200, 500, 1000, 2000, 5000};
    const auto steps = static_cast<int>(std::size(stepMicroseconds));
    std::this_thread::sleep_for(std::chrono::microseconds(stepMicroseconds[std::min(attempt, steps - 1)]));
    return 1;
}

sqlite3* openConnection(const std::string& filename, const DatabaseConfiguration& configuration, bool memory,
                        DatabaseQueue::BusyWait* busyWait) {
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    if (configuration.readOnly) {
        flags |= SQLITE_OPEN_READONLY;
    } else {
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    }
    if (memory) flags |= SQLITE_OPEN_MEMORY;
    sqlite3* handle = nullptr;
    const int code = sqlite3_open_v2(filename.c_str(), &handle, flags, nullptr);
    if (code != SQLITE_OK) {
        std::string message = handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(code);
        const int extended = handle != nullptr ? sqlite3_extended_errcode(handle) : code;
        sqlite3_close_v2(handle);
        throw DatabaseError(extended, std::move(message));
    }
    sqlite3_extended_result_codes(handle, 1);
    busyWait->timeout = configuration.busyTimeout;
    sqlite3_busy_handler(handle, waitWhileBusy, busyWait);
    const char* pragma = configuration.foreignKeysEnabled ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF";
    char* error = nullptr;
    // Reading the schema here makes "file is not a database" fail the open
    // rather than the first access.
    int setup = sqlite3_exec(handle, pragma, nullptr, nullptr, &error);
    if (setup == SQLITE_OK) setup = sqlite3_exec(handle, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, &error);
    if (setup != SQLITE_OK) {
        std::string message = error != nullptr ? error : sqlite3_errstr(setup);
        sqlite3_free(error);
        const int extended = sqlite3_extended_errcode(handle);
        sqlite3_close_v2(handle);
        throw DatabaseError(extended, std::move(message));
    }
    return handle;
}

}  // namespace

std::shared_ptr<DatabaseQueue> DatabaseQueue::open(const std::filesystem::path& path,
                                                   DatabaseConfiguration configuration) {
    auto busyWait = std::make_unique<BusyWait>();
    sqlite3* handle = nullptr;
    try {
        handle = openConnection(path.string(), configuration, false, busyWait.get());
    } catch (const DatabaseError& error) {
        if (error.resultCode() == SQLITE_BUSY) throw DatabaseBusyError(path, error);
        throw;
    }
    return std::shared_ptr<DatabaseQueue>(new DatabaseQueue(handle, path, configuration, std::move(busyWait)));
}

std::shared_ptr<DatabaseQueue> DatabaseQueue::inMemory(DatabaseConfiguration configuration) {
    configuration.readOnly = false;
    auto busyWait = std::make_unique<BusyWait>();
    auto* handle = openConnection(":memory:", configuration, true, busyWait.get());
    return std::shared_ptr<DatabaseQueue>(new DatabaseQueue(handle, ":memory:", configuration, std::move(busyWait)));
}

DatabaseQueue::DatabaseQueue(sqlite3* handle, std::filesystem::path path, DatabaseConfiguration configuration,
                             std::unique_ptr<BusyWait> busyWait)
    : database_(handle), path_(std::move(path)), configuration_(configuration), busyWait_(std::move(busyWait)) {}

bool DatabaseQueue::isReadOnly() const { return sqlite3_db_readonly(database_.handle_, "main") == 1; }

void DatabaseQueue::perform(Access access, const std::function<void(Database&)>& body) {
    try {
        performUnmapped(access, body);
    } catch (const DatabaseError& error) {
        if (path_ == ":memory:") throw;
        if (error.resultCode() == SQLITE_BUSY) throw DatabaseBusyError(path_, error);
        if (error.resultCode() == SQLITE_FULL) throw DatabaseFullError(path_, error);
        // In a read, a refused write is the query-only guard (a programming
        // error of the caller), not the file.
        const bool fileRefused = error.resultCode() == SQLITE_READONLY ||
                                 (error.resultCode() == SQLITE_CANTOPEN && access != Access::read);
        if (access != Access::read && fileRefused) throw DatabaseReadOnlyError(path_, error);
        throw;
    }
}

DatabaseQueue::~DatabaseQueue() {
    database_.finalizeStatements();
    sqlite3_close_v2(database_.handle_);
}

void DatabaseQueue::performUnmapped(Access access, const std::function<void(Database&)>& body) {
    if (std::find(activeQueues.begin(), activeQueues.end(), this) != activeQueues.end()) {
        throw DatabaseError(SQLITE_MISUSE, "Database methods are not reentrant.");
    }
    std::lock_guard lock(mutex_);
    ActiveMark mark(this);
    switch (access) {
        case Access::plain: body(database_); break;
        case Access::write:
            database_.inTransaction(TransactionKind::immediate, [&] { body(database_); });
            break;
        case Access::read: {
            database_.execute("PRAGMA query_only = 1");
            try {
                database_.inTransaction(TransactionKind::deferred, [&] { body(database_); });
            } catch (...) {
                sqlite3_exec(database_.handle_, "PRAGMA query_only = 0", nullptr, nullptr, nullptr);
                throw;
            }
            database_.execute("PRAGMA query_only = 0");
            break;
        }
    }
}

}  // namespace tolvane
