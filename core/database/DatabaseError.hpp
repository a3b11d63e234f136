#pragma once
// Errors of the database access layer.
//
// `DatabaseError` carries SQLite's result code (primary and extended), its
// message and the statement that failed. Its description reads
// "SQLite error 19: UNIQUE constraint failed: t.x - while executing `INSERT ...`",
// its case name is the symbolic name of the primary code ("SQLITE_CONSTRAINT").
//
// `RecordNotFoundError` is raised by an update of a record whose key no row
// has.
//
// `RowDecodingError` is thrown by the strict readers of `Row` when a column is
// missing, NULL or holds a value of another type.

#include "base/Error.hpp"

#include <filesystem>
#include <string>

namespace tolvane {

class DatabaseError : public Error {
public:
    DatabaseError(int extendedResultCode, std::string message, std::string sql = {});

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "DatabaseError"; }
    [[nodiscard]] std::string caseName() const override;

    // The primary result code (extended code & 0xff): SQLITE_BUSY, SQLITE_CONSTRAINT...
    [[nodiscard]] int resultCode() const { return extendedResultCode_ & 0xff; }
    [[nodiscard]] int extendedResultCode() const { return extendedResultCode_; }
    [[nodiscard]] const std::string& message() const { return message_; }
    [[nodiscard]] const std::string& sql() const { return sql_; }

private:
    int extendedResultCode_;
    std::string message_;
    std::string sql_;
};

// Another process kept the database locked for longer than the busy
// time-out. Nothing of the refused access was changed; `underlying()` keeps
// SQLite's own report for logs.
class DatabaseBusyError : public Error {
public:
    DatabaseBusyError(std::filesystem::path path, DatabaseError underlying);

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "DatabaseError"; }
    [[nodiscard]] std::string caseName() const override { return "SQLITE_BUSY"; }

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] const DatabaseError& underlying() const { return underlying_; }

private:
    std::filesystem::path path_;
    DatabaseError underlying_;
};

// A change was needed but the database file or its folder cannot be written.
class DatabaseReadOnlyError : public Error {
public:
    DatabaseReadOnlyError(std::filesystem::path path, DatabaseError underlying);

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "DatabaseError"; }
    [[nodiscard]] std::string caseName() const override { return "SQLITE_READONLY"; }

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] const DatabaseError& underlying() const { return underlying_; }

private:
    std::filesystem::path path_;
    DatabaseError underlying_;
};

// The disk that holds the database file has no room left: the access's
// transaction was rolled back, so nothing of it was saved.
class DatabaseFullError : public Error {
public:
    DatabaseFullError(std::filesystem::path path, DatabaseError underlying);

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "DatabaseError"; }
    [[nodiscard]] std::string caseName() const override { return "SQLITE_FULL"; }

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] const DatabaseError& underlying() const { return underlying_; }

private:
    std::filesystem::path path_;
    DatabaseError underlying_;
};

class RowDecodingError : public Error {
public:
    RowDecodingError(std::string column, std::string expectedType, std::string found);

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "RowDecodingError"; }
    [[nodiscard]] std::string caseName() const override { return found_.empty() ? "columnNotFound" : "valueMismatch"; }

    [[nodiscard]] const std::string& column() const { return column_; }

private:
    std::string column_;
    std::string expectedType_;
    std::string found_;  // empty when the column is missing
};

// An update by primary key found no row with that key.
class RecordNotFoundError : public Error {
public:
    RecordNotFoundError(std::string table, std::string key) : table_(std::move(table)), key_(std::move(key)) {}

    // "Key not found in table speaker_profiles: [id:…]"
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "RecordError"; }
    [[nodiscard]] std::string caseName() const override { return "recordNotFound"; }

    [[nodiscard]] const std::string& table() const { return table_; }
    [[nodiscard]] const std::string& key() const { return key_; }

private:
    std::string table_;
    std::string key_;
};

}  // namespace tolvane
