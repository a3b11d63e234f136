#pragma once
// The open SQLite connection as seen inside one `DatabaseQueue` access.
//
// A `Database&` is only handed to the closures of `DatabaseQueue::read`,
// `write` and `inDatabase`; it must not escape them. Every statement takes its
// outside values as bound arguments, never spliced into the SQL text:
//
//   queue.write([&](Database& db) {
//       db.execute("UPDATE prompts SET name = ? WHERE id = ?", {name, id});
//   });
//   auto rows = queue.read([&](Database& db) {
//       return db.fetchAll("SELECT * FROM quick_prompts WHERE isPinned = ?", {true});
//   });
//
// `execute` runs every statement of the text in order; the arguments are
// consumed by the statements' placeholders in order, and a count that does
// not match is an error (SQLITE_MISUSE). Statements that the system's file
// format quotes are passed byte for byte. Failures throw `DatabaseError`.
//
// A text holding one statement is prepared once per connection and kept for
// the next call with the same text (reset after each use, so it never holds
// a lock or a transaction open); texts of several statements are prepared
// each time.

#include "core/database/DatabaseValue.hpp"
#include "core/database/Row.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tolvane {

namespace detail {
class StatementCache;
}

enum class TransactionKind { deferred, immediate, exclusive };

class Database {
public:
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void execute(std::string_view sql, const StatementArguments& arguments = {});

    [[nodiscard]] std::vector<Row> fetchAll(std::string_view sql, const StatementArguments& arguments = {});
    // The first row, or none.
    [[nodiscard]] std::optional<Row> fetchOne(std::string_view sql, const StatementArguments& arguments = {});
    // Calls `visit` for each row as it is stepped (no list is built).
    void forEach(std::string_view sql, const StatementArguments& arguments,
                 const std::function<void(const Row&)>& visit);
    // The first column of the first row; none when there is no row. A NULL
    // value is returned as a NULL DatabaseValue.
    [[nodiscard]] std::optional<DatabaseValue> fetchValue(std::string_view sql,
                                                          const StatementArguments& arguments = {});
    // The first column of the first row as an integer; none for no row or NULL.
    [[nodiscard]] std::optional<std::int64_t> fetchInt64(std::string_view sql,
                                                         const StatementArguments& arguments = {});
    // The first column of the first row as a Boolean ("SELECT EXISTS(...)");
    // none for no row or NULL.
    [[nodiscard]] std::optional<bool> fetchBool(std::string_view sql, const StatementArguments& arguments = {});

    // Rows changed by the last INSERT, UPDATE or DELETE.
    [[nodiscard]] std::int64_t changesCount() const;
    [[nodiscard]] std::int64_t lastInsertedRowID() const;
    [[nodiscard]] bool isInsideTransaction() const;

    // Whether a table (or view) of that name exists in the main schema.
    [[nodiscard]] bool tableExists(std::string_view table);
    // The column names of a table as SQLite reports them (PRAGMA table_info),
    // in table order; empty when the table does not exist.
    [[nodiscard]] std::vector<std::string> columnNames(std::string_view table);
    // "name" with inner quotes doubled, for an identifier that comes from outside.
    [[nodiscard]] static std::string quotedIdentifier(std::string_view name);

    // Compares two UTF-8 texts: negative, zero or positive.
    using CollationFunction = std::function<int(std::string_view, std::string_view)>;
    // Makes `name` usable as `COLLATE name` on this connection. The first
    // definition of a name stays: later calls with that name do nothing, so a
    // repository may call this before each statement that needs it.
    void defineCollation(std::string_view name, CollationFunction compare);

    // Runs `body` inside BEGIN <kind> ... COMMIT; rolls back and rethrows when
    // it throws. Nesting is refused by SQLite.
    void inTransaction(TransactionKind kind, const std::function<void()>& body);

    [[nodiscard]] sqlite3* handle() const { return handle_; }

private:
    friend class DatabaseQueue;

    explicit Database(sqlite3* handle);

    [[noreturn]] void throwError(int code, std::string_view sql) const;
    // Finalizes the kept statements; the connection can then close.
    void finalizeStatements();

    sqlite3* handle_;
    std::unique_ptr<detail::StatementCache> statements_;
    std::set<std::string, std::less<>> collations_;
};

}  // namespace tolvane
