#pragma once
// The serial database queue: one SQLite connection behind one mutex.
//
// Every access of the process to one open database runs through its queue,
// one at a time:
//   - `read(body)`  runs `body` in BEGIN DEFERRED ... COMMIT with the
//     connection in query-only mode, so a write inside a read fails;
//   - `write(body)` runs `body` in BEGIN IMMEDIATE ... COMMIT;
//   - `inDatabase(body)` runs `body` outside any transaction (for pragmas
//     that SQLite refuses inside one, and for the migrator).
// An exception leaving `body` rolls the transaction back and is rethrown
// unchanged. The value `body` returns is returned.
//
// Re-entrant use is refused: calling any of the three from inside a body of
// the same queue on the same thread throws DatabaseError (SQLITE_MISUSE)
// instead of deadlocking. Another thread simply waits for the mutex.
//
// The connection is opened with the configuration below (foreign keys on and
// a 5 s busy timeout by default) and closes when the last shared_ptr to the
// queue goes away. A file that this process may not write is opened for
// reading only (`isReadOnly()`); reads work, writes fail.
//
// Failures of a file database that concern the file rather than the statement
// are reported in plain words: a lock that another process holds past the
// busy timeout throws DatabaseBusyError, and a write refused because the file
// or its folder is read-only throws DatabaseReadOnlyError, and a disk with no
// room left throws DatabaseFullError. In each case the access's transaction
// has been rolled back.

#include "core/database/Database.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace tolvane {

struct DatabaseConfiguration {
    bool foreignKeysEnabled = true;
    // How long a statement retries while another connection holds a
    // conflicting lock before failing with SQLITE_BUSY.
    std::chrono::milliseconds busyTimeout{5000};
    // Opens without write access and never creates the file.
    bool readOnly = false;
};

class DatabaseQueue {
public:
    // Opens (creating it when missing, unless read-only) the database file.
    // Throws DatabaseError when the file cannot be opened or is not a database.
    [[nodiscard]] static std::shared_ptr<DatabaseQueue> open(const std::filesystem::path& path,
                                                             DatabaseConfiguration configuration = {});
    // A private in-memory database.
    [[nodiscard]] static std::shared_ptr<DatabaseQueue> inMemory(DatabaseConfiguration configuration = {});

    ~DatabaseQueue();
    DatabaseQueue(const DatabaseQueue&) = delete;
    DatabaseQueue& operator=(const DatabaseQueue&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] const DatabaseConfiguration& configuration() const { return configuration_; }
    // Whether the connection cannot write: opened read-only, or the file is
    // not writable by this process.
    [[nodiscard]] bool isReadOnly() const;

    // How long the current wait for another connection's lock has lasted.
    struct BusyWait {
        std::chrono::milliseconds timeout{};
        std::chrono::steady_clock::time_point started{};
    };

    template <typename F>
    auto read(F&& body) {
        return run(Access::read, std::forward<F>(body));
    }
    template <typename F>
    auto write(F&& body) {
        return run(Access::write, std::forward<F>(body));
    }
    template <typename F>
    auto inDatabase(F&& body) {
        return run(Access::plain, std::forward<F>(body));
    }

private:
    enum class Access { read, write, plain };

    DatabaseQueue(sqlite3* handle, std::filesystem::path path, DatabaseConfiguration configuration,
                  std::unique_ptr<BusyWait> busyWait);

    template <typename F>
    auto run(Access access, F&& body) {
        using Result = std::invoke_result_t<F&, Database&>;
        if constexpr (std::is_void_v<Result>) {
            perform(access, [&](Database& db) { body(db); });
        } else {
            std::optional<Result> result;
            perform(access, [&](Database& db) { result.emplace(body(db)); });
            return std::move(*result);
        }
    }

    void perform(Access access, const std::function<void(Database&)>& body);
    void performUnmapped(Access access, const std::function<void(Database&)>& body);

    std::mutex mutex_;
    Database database_;
    std::filesystem::path path_;
    DatabaseConfiguration configuration_;
    // The busy handler's state, at a fixed address for the connection's life.
    std::unique_ptr<BusyWait> busyWait_;
};

}  // namespace tolvane
