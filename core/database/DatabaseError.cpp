#include "core/database/DatabaseError.hpp"

#include <sqlite3.h>

#include <string>

namespace tolvane {
namespace {

std::string primaryCodeName(int code) {
    switch (code) {
        case SQLITE_OK: return "SQLITE_OK";
        case SQLITE_ERROR: return "SQLITE_ERROR";
        case SQLITE_INTERNAL: return "SQLITE_INTERNAL";
        case SQLITE_PERM: return "SQLITE_PERM";
        case SQLITE_ABORT: return "SQLITE_ABORT";
        case SQLITE_BUSY: return "SQLITE_BUSY";
        case SQLITE_LOCKED: return "SQLITE_LOCKED";
        case SQLITE_NOMEM: return "SQLITE_NOMEM";
        case SQLITE_READONLY: return "SQLITE_READONLY";
        case SQLITE_INTERRUPT: return "SQLITE_INTERRUPT";
        case SQLITE_IOERR: return "SQLITE_IOERR";
        case SQLITE_CORRUPT: return "SQLITE_CORRUPT";
        case SQLITE_NOTFOUND: return "SQLITE_NOTFOUND";
        case SQLITE_FULL: return "SQLITE_FULL";
        case SQLITE_CANTOPEN: return "SQLITE_CANTOPEN";
        case SQLITE_PROTOCOL: return "SQLITE_PROTOCOL";
        case SQLITE_SCHEMA: return "SQLITE_SCHEMA";
        case SQLITE_TOOBIG: return "SQLITE_TOOBIG";
        case SQLITE_CONSTRAINT: return "SQLITE_CONSTRAINT";
        case SQLITE_MISMATCH: return "SQLITE_MISMATCH";
        case SQLITE_MISUSE: return "SQLITE_MISUSE";
        case SQLITE_NOLFS: return "SQLITE_NOLFS";
        case SQLITE_AUTH: return "SQLITE_AUTH";
        case SQLITE_RANGE: return "SQLITE_RANGE";
        case SQLITE_NOTADB: return "SQLITE_NOTADB";
        default: return "SQLITE_ERROR_" + std::to_string(code);
    }
}

}  // namespace

DatabaseError::DatabaseError(int extendedResultCode, std::string message, std::string sql)
    : extendedResultCode_(extendedResultCode), message_(std::move(message)), sql_(std::move(sql)) {}

std::string DatabaseError::description() const {
    std::string text = "SQLite error " + std::to_string(resultCode());
    if (!message_.empty()) text += ": " + message_;
    if (!sql_.empty()) text += " - while executing `" + sql_ + "`";
    return text;
}

std::string DatabaseError::caseName() const { return primaryCodeName(resultCode()); }

DatabaseBusyError::DatabaseBusyError(std::filesystem::path path, DatabaseError underlying)
    : path_(std::move(path)), underlying_(std::move(underlying)) {}

std::string DatabaseBusyError::description() const {
    return "The library is busy with another tolvane-cli process; try again when it has finished.";
}

DatabaseReadOnlyError::DatabaseReadOnlyError(std::filesystem::path path, DatabaseError underlying)
    : path_(std::move(path)), underlying_(std::move(underlying)) {}

std::string DatabaseReadOnlyError::description() const {
    return "The library database " + path_.string() +
           " cannot be changed because the file or its folder is read-only.";
}

DatabaseFullError::DatabaseFullError(std::filesystem::path path, DatabaseError underlying)
    : path_(std::move(path)), underlying_(std::move(underlying)) {}

std::string DatabaseFullError::description() const {
    return "The disk holding the library (" + path_.parent_path().string() + ") is full: nothing was saved.";
}

RowDecodingError::RowDecodingError(std::string column, std::string expectedType, std::string found)
    : column_(std::move(column)), expectedType_(std::move(expectedType)), found_(std::move(found)) {}

std::string RowDecodingError::description() const {
    if (found_.empty()) return "Could not decode " + expectedType_ + ": column \"" + column_ + "\" not found.";
    return "Could not decode " + expectedType_ + " from " + found_ + " in column \"" + column_ + "\".";
}

std::string RecordNotFoundError::description() const {
    return "Key not found in table " + table_ + ": [" + key_ + "]";
}

}  // namespace tolvane
