#include "core/database/Database.hpp"

#include "core/database/DatabaseError.hpp"

#include <sqlite3.h>

#include <cctype>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>

namespace tolvane {

namespace detail {

// The statements of one connection prepared from one-statement texts, by
// text. A statement is lent to one cursor at a time; a text asked for again
// while its statement is lent out is prepared afresh for that use.
class StatementCache {
public:
    struct Entry {
        sqlite3_stmt* statement = nullptr;
        bool lent = false;
    };

    StatementCache() = default;
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;
    ~StatementCache() { clear(); }

    // The idle statement of `sql`, marked as lent; none when there is none.
    Entry* borrow(std::string_view sql) {
        const auto it = entries_.find(sql);
        if (it == entries_.end() || it->second.lent) return nullptr;
        it->second.lent = true;
        return &it->second;
    }

    // Keeps `statement` for `sql`, lent to the caller; none when the text is
    // already kept (the caller then owns `statement`).
    Entry* keep(std::string_view sql, sqlite3_stmt* statement) {
        if (entries_.size() >= capacity) dropIdle();
        if (entries_.size() >= capacity) return nullptr;
        const auto [it, inserted] = entries_.try_emplace(std::string(sql), Entry{statement, true});
        return inserted ? &it->second : nullptr;
    }

    static void giveBack(Entry& entry) {
        sqlite3_reset(entry.statement);
        sqlite3_clear_bindings(entry.statement);
        entry.lent = false;
    }

    void clear() {
        for (auto& [sql, entry] : entries_) sqlite3_finalize(entry.statement);
        entries_.clear();
    }

private:
    // Texts built at run time (a variable number of placeholders) could grow
    // the cache without bound; past this many, idle statements are dropped.
    static constexpr std::size_t capacity = 256;

    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    void dropIdle() {
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->second.lent) {
                ++it;
            } else {
                sqlite3_finalize(it->second.statement);
                it = entries_.erase(it);
            }
        }
    }

    std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> entries_;
};

}  // namespace detail

namespace {

struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

bool isBlankStatementTail(std::string_view text) {
    // Only white space and comments are left after the last statement.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (std::isspace(c) || c == ';') {
            ++i;
        } else if (text.substr(i, 2) == "--") {
            const auto end = text.find('\n', i);
            if (end == std::string_view::npos) return true;
            i = end + 1;
        } else if (text.substr(i, 2) == "/*") {
            const auto end = text.find("*/", i + 2);
            if (end == std::string_view::npos) return true;
            i = end + 2;
        } else {
            return false;
        }
    }
    return true;
}

// Steps through the statements of one SQL text, binding arguments in order.
class StatementCursor {
public:
    StatementCursor(sqlite3* db, detail::StatementCache& cache, std::string_view sql,
                    const StatementArguments& arguments)
        : db_(db), cache_(cache), text_(sql), remaining_(sql), arguments_(arguments) {}
    StatementCursor(const StatementCursor&) = delete;
    StatementCursor& operator=(const StatementCursor&) = delete;
    ~StatementCursor() { release(); }

    // Prepares the next statement; false when the text holds no more.
    bool next(const std::function<void(int, std::string_view)>& fail) {
        release();
        const bool first = remaining_.data() == text_.data();
        if (first && !remaining_.empty()) {
            if (auto* entry = cache_.borrow(text_)) {
                lent_ = entry;
                currentSQL_ = text_;
                remaining_ = {};
                bindArguments(fail);
                return true;
            }
        }
        while (!isBlankStatementTail(remaining_)) {
            sqlite3_stmt* raw = nullptr;
            const char* tail = nullptr;
            const int code = sqlite3_prepare_v2(db_, remaining_.data(), static_cast<int>(remaining_.size()), &raw, &tail);
            const auto consumed = static_cast<std::size_t>(tail - remaining_.data());
            currentSQL_ = remaining_.substr(0, consumed);
            remaining_.remove_prefix(consumed);
            if (code != SQLITE_OK) fail(code, currentSQL_);
            if (raw == nullptr) continue;  // a comment or empty statement
            // Only a text that is one statement is kept: a statement of a
            // longer text would be found again by the whole text.
            if (first && isBlankStatementTail(remaining_)) lent_ = cache_.keep(text_, raw);
            if (lent_ == nullptr) statement_.reset(raw);
            bindArguments(fail);
            return true;
        }
        if (nextArgument_ != arguments_.size()) {
            throw DatabaseError(SQLITE_MISUSE,
                                "wrong number of statement arguments: " + std::to_string(arguments_.size()),
                                std::string(currentSQL_));
        }
        return false;
    }

    [[nodiscard]] sqlite3_stmt* statement() const { return lent_ != nullptr ? lent_->statement : statement_.get(); }
    [[nodiscard]] std::string_view sql() const { return currentSQL_; }

private:
    void release() {
        if (lent_ != nullptr) detail::StatementCache::giveBack(*lent_);
        lent_ = nullptr;
        statement_.reset();
    }

    void bindArguments(const std::function<void(int, std::string_view)>& fail) {
        sqlite3_stmt* const bound = statement();
        const int count = sqlite3_bind_parameter_count(bound);
        if (nextArgument_ + static_cast<std::size_t>(count) > arguments_.size()) {
            throw DatabaseError(SQLITE_MISUSE,
                                "wrong number of statement arguments: " + std::to_string(arguments_.size()),
                                std::string(currentSQL_));
        }
        for (int index = 1; index <= count; ++index) {
            const auto& value = arguments_[nextArgument_++];
            int code = SQLITE_OK;
            switch (value.storage()) {
                case DatabaseValue::Storage::null: code = sqlite3_bind_null(bound, index); break;
                case DatabaseValue::Storage::integer:
                    code = sqlite3_bind_int64(bound, index, *value.asInt64());
                    break;
                case DatabaseValue::Storage::real:
                    code = sqlite3_bind_double(bound, index, *value.asDouble());
                    break;
                case DatabaseValue::Storage::text: {
                    const auto text = *value.asText();
                    code = sqlite3_bind_text64(bound, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                               SQLITE_UTF8);
                    break;
                }
                case DatabaseValue::Storage::blob: {
                    const auto blob = *value.asBlob();
                    code = sqlite3_bind_blob64(bound, index, blob.empty() ? "" : static_cast<const void*>(blob.data()),
                                               blob.size(), SQLITE_TRANSIENT);
                    break;
                }
            }
            if (code != SQLITE_OK) fail(code, currentSQL_);
        }
    }

    sqlite3* db_;
    detail::StatementCache& cache_;
    std::string_view text_;
    std::string_view remaining_;
    const StatementArguments& arguments_;
    std::size_t nextArgument_ = 0;
    detail::StatementCache::Entry* lent_ = nullptr;
    StatementHandle statement_;
    std::string_view currentSQL_;
};

DatabaseValue columnValue(sqlite3_stmt* statement, int index) {
    switch (sqlite3_column_type(statement, index)) {
        case SQLITE_INTEGER: return DatabaseValue(static_cast<std::int64_t>(sqlite3_column_int64(statement, index)));
        case SQLITE_FLOAT: return DatabaseValue(sqlite3_column_double(statement, index));
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, index));
            return DatabaseValue(std::string(text == nullptr ? "" : text, text == nullptr ? 0 : size));
        }
        case SQLITE_BLOB: {
            const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, index));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, index));
            return DatabaseValue(bytes == nullptr ? DatabaseBlob() : DatabaseBlob(bytes, bytes + size));
        }
        default: return DatabaseValue();
    }
}

}  // namespace

Database::Database(sqlite3* handle) : handle_(handle), statements_(std::make_unique<detail::StatementCache>()) {}

Database::~Database() = default;

void Database::finalizeStatements() { statements_->clear(); }

void Database::throwError(int code, std::string_view sql) const {
    const int extended = sqlite3_extended_errcode(handle_);
    const int reported = (extended & 0xff) == (code & 0xff) ? extended : code;
    throw DatabaseError(reported, sqlite3_errmsg(handle_), std::string(sql));
}

void Database::execute(std::string_view sql, const StatementArguments& arguments) {
    StatementCursor cursor(handle_, *statements_, sql, arguments);
    const auto fail = [this](int code, std::string_view failing) { throwError(code, failing); };
    while (cursor.next(fail)) {
        int code;
        while ((code = sqlite3_step(cursor.statement())) == SQLITE_ROW) {
        }
        if (code != SQLITE_DONE) throwError(code, cursor.sql());
    }
}

void Database::forEach(std::string_view sql, const StatementArguments& arguments,
                       const std::function<void(const Row&)>& visit) {
    StatementCursor cursor(handle_, *statements_, sql, arguments);
    const auto fail = [this](int code, std::string_view failing) { throwError(code, failing); };
    bool fetched = false;
    while (cursor.next(fail)) {
        if (fetched) throw DatabaseError(SQLITE_MISUSE, "a fetch takes exactly one statement", std::string(sql));
        fetched = true;
        auto* statement = cursor.statement();
        // The columns are read once a row is there: a kept statement whose
        // schema changed is prepared again by its first step.
        int columns = 0;
        std::shared_ptr<const std::vector<std::string>> sharedNames;
        int code;
        while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
            if (sharedNames == nullptr) {
                columns = sqlite3_column_count(statement);
                auto names = std::make_shared<std::vector<std::string>>();
                names->reserve(static_cast<std::size_t>(columns));
                for (int i = 0; i < columns; ++i) {
                    const char* name = sqlite3_column_name(statement, i);
                    names->emplace_back(name == nullptr ? "" : name);
                }
                sharedNames = std::move(names);
            }
            std::vector<DatabaseValue> values;
            values.reserve(static_cast<std::size_t>(columns));
            for (int i = 0; i < columns; ++i) values.push_back(columnValue(statement, i));
            visit(Row(sharedNames, std::move(values)));
        }
        if (code != SQLITE_DONE) throwError(code, cursor.sql());
    }
}

std::vector<Row> Database::fetchAll(std::string_view sql, const StatementArguments& arguments) {
    std::vector<Row> rows;
    forEach(sql, arguments, [&](const Row& row) { rows.push_back(row); });
    return rows;
}

std::optional<Row> Database::fetchOne(std::string_view sql, const StatementArguments& arguments) {
    // Steps the whole statement so that it is finished cleanly; callers use
    // LIMIT where a statement could return many rows.
    std::optional<Row> first;
    forEach(sql, arguments, [&](const Row& row) {
        if (!first) first = row;
    });
    return first;
}

std::optional<DatabaseValue> Database::fetchValue(std::string_view sql, const StatementArguments& arguments) {
    const auto row = fetchOne(sql, arguments);
    if (!row || row->count() == 0) return std::nullopt;
    return (*row)[0];
}

std::optional<std::int64_t> Database::fetchInt64(std::string_view sql, const StatementArguments& arguments) {
    const auto value = fetchValue(sql, arguments);
    if (!value || value->isNull()) return std::nullopt;
    if (auto integer = value->asInt64()) return integer;
    throw RowDecodingError("0", "Int64", value->debugDescription());
}

std::optional<bool> Database::fetchBool(std::string_view sql, const StatementArguments& arguments) {
    const auto value = fetchValue(sql, arguments);
    if (!value || value->isNull()) return std::nullopt;
    if (auto boolean = value->asBool()) return boolean;
    throw RowDecodingError("0", "Bool", value->debugDescription());
}

std::int64_t Database::changesCount() const { return sqlite3_changes64(handle_); }

std::int64_t Database::lastInsertedRowID() const { return sqlite3_last_insert_rowid(handle_); }

bool Database::isInsideTransaction() const { return sqlite3_get_autocommit(handle_) == 0; }

bool Database::tableExists(std::string_view table) {
    return fetchBool("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND name = ? "
                     "COLLATE NOCASE)",
                     {std::string(table)})
        .value_or(false);
}

std::vector<std::string> Database::columnNames(std::string_view table) {
    std::vector<std::string> names;
    forEach("SELECT name FROM pragma_table_info(?)", {std::string(table)},
            [&](const Row& row) { names.push_back(row.text("name")); });
    return names;
}

std::string Database::quotedIdentifier(std::string_view name) {
    std::string quoted = "\"";
    for (const char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

void Database::defineCollation(std::string_view name, CollationFunction compare) {
    if (collations_.find(name) != collations_.end()) return;
    auto owned = std::make_unique<CollationFunction>(std::move(compare));
    const auto callback = [](void* context, int aLength, const void* a, int bLength, const void* b) {
        const std::string_view left(static_cast<const char*>(a), aLength > 0 ? static_cast<std::size_t>(aLength) : 0);
        const std::string_view right(static_cast<const char*>(b), bLength > 0 ? static_cast<std::size_t>(bLength) : 0);
        return (*static_cast<CollationFunction*>(context))(left, right);
    };
    const auto destroy = [](void* context) { delete static_cast<CollationFunction*>(context); };
    const std::string text(name);
    // On success SQLite owns the function and destroys it; on failure it does
    // not, so ownership passes only after the call succeeded.
    const int code = sqlite3_create_collation_v2(handle_, text.c_str(), SQLITE_UTF8, owned.get(), callback, destroy);
    if (code != SQLITE_OK) throwError(code, "COLLATE " + text);
    static_cast<void>(owned.release());
    collations_.insert(text);
}

void Database::inTransaction(TransactionKind kind, const std::function<void()>& body) {
    switch (kind) {
        case TransactionKind::deferred: execute("BEGIN DEFERRED TRANSACTION"); break;
        case TransactionKind::immediate: execute("BEGIN IMMEDIATE TRANSACTION"); break;
        case TransactionKind::exclusive: execute("BEGIN EXCLUSIVE TRANSACTION"); break;
    }
    try {
        body();
        execute("COMMIT TRANSACTION");
    } catch (...) {
        // SQLite may already have rolled back on its own (a full disk, an
        // interrupted statement); then there is nothing left to undo.
        if (isInsideTransaction()) sqlite3_exec(handle_, "ROLLBACK TRANSACTION", nullptr, nullptr, nullptr);
        throw;
    }
}

}  // namespace tolvane
