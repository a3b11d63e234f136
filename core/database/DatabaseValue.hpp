#pragma once
// One SQLite value: NULL, a 64-bit integer, a double, UTF-8 text or a BLOB.
//
// Every value that reaches a statement is bound through a DatabaseValue, and
// the conversions below fix the stored forms of the whole database:
//   - UUID: its 16 raw bytes as a BLOB (also into columns declared TEXT);
//   - Date: UTC text "yyyy-MM-dd HH:mm:ss.SSS" (so date order is text order);
//   - bool: the integer 0 or 1;
//   - std::optional<T>: NULL when empty, else the form of T.
// Enumerations are bound as their raw text and JSON columns as the text that
// `databaseJSONText` (DatabaseJSON.hpp) makes; both are plain strings here.
//
// The lenient readers (`asText`, `asUUID`, ...) answer "no value" for NULL
// and for a value that cannot be read as the wanted type; `Row` builds the
// strict, throwing readers on top of them.

#include "base/Date.hpp"
#include "base/UUID.hpp"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvane {

using DatabaseBlob = std::vector<std::uint8_t>;

class DatabaseValue {
public:
    enum class Storage { null, integer, real, text, blob };

    DatabaseValue() = default;  // NULL
    DatabaseValue(std::nullptr_t) {}
    DatabaseValue(std::nullopt_t) {}
    DatabaseValue(bool value) : storage_(static_cast<std::int64_t>(value ? 1 : 0)) {}
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    DatabaseValue(T value) : storage_(static_cast<std::int64_t>(value)) {}
    DatabaseValue(double value) : storage_(value) {}
    DatabaseValue(float value) : storage_(static_cast<double>(value)) {}
    DatabaseValue(std::string value) : storage_(std::move(value)) {}
    DatabaseValue(std::string_view value) : storage_(std::string(value)) {}
    DatabaseValue(const char* value) : storage_(std::string(value)) {}
    DatabaseValue(DatabaseBlob value) : storage_(std::move(value)) {}
    DatabaseValue(const UUID& value) : storage_(DatabaseBlob(value.bytes().begin(), value.bytes().end())) {}
    DatabaseValue(const Date& value) : storage_(value.databaseString()) {}
    template <typename T>
    DatabaseValue(const std::optional<T>& value) {
        if (value) *this = DatabaseValue(*value);
    }

    [[nodiscard]] Storage storage() const { return static_cast<Storage>(storage_.index()); }
    [[nodiscard]] bool isNull() const { return storage() == Storage::null; }

    // The stored integer; a double only when it is integral and in range.
    [[nodiscard]] std::optional<std::int64_t> asInt64() const;
    // The stored number (integer or double).
    [[nodiscard]] std::optional<double> asDouble() const;
    // A number read as a Boolean (non-zero is true).
    [[nodiscard]] std::optional<bool> asBool() const;
    // Text, or a BLOB whose bytes are valid UTF-8.
    [[nodiscard]] std::optional<std::string> asText() const;
    // A BLOB's bytes, or the bytes of a text.
    [[nodiscard]] std::optional<DatabaseBlob> asBlob() const;
    // A 16-byte BLOB, or the 36-character text form in either case.
    [[nodiscard]] std::optional<UUID> asUUID() const;
    // Text in the tolerant stored-date forms (Date::fromDatabaseString), or a
    // number of seconds since 1970.
    [[nodiscard]] std::optional<Date> asDate() const;

    // A short description for error messages: "NULL", "42", "'text'", "<16 bytes>".
    [[nodiscard]] std::string debugDescription() const;

    bool operator==(const DatabaseValue&) const = default;

private:
    std::variant<std::monostate, std::int64_t, double, std::string, DatabaseBlob> storage_;
};

// The arguments of one statement, bound to its "?" placeholders in order.
using StatementArguments = std::vector<DatabaseValue>;

}  // namespace tolvane
