#pragma once
// One fetched row: its column names and values, in statement order.
//
// Columns are found by exact name (the first column of that name when a
// statement repeats one). The strict readers throw RowDecodingError naming
// the column when it is missing, NULL (for non-optional readers) or holds a
// value that does not read as the wanted type; the optional readers give no
// value for a missing column or NULL and still throw for a value of the
// wrong type.

#include "core/database/DatabaseValue.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class Row {
public:
    Row() = default;
    Row(std::shared_ptr<const std::vector<std::string>> columnNames, std::vector<DatabaseValue> values);

    [[nodiscard]] std::size_t count() const { return values_.size(); }
    [[nodiscard]] const std::string& columnName(std::size_t index) const { return (*names_)[index]; }
    [[nodiscard]] const std::vector<std::string>& columnNames() const { return *names_; }
    [[nodiscard]] bool hasColumn(std::string_view name) const;

    // The raw value by position, or by name (throws when the column is missing).
    [[nodiscard]] const DatabaseValue& operator[](std::size_t index) const { return values_.at(index); }
    [[nodiscard]] const DatabaseValue& value(std::string_view column) const;
    // The raw value, or NULL when the column is missing.
    [[nodiscard]] DatabaseValue valueIfPresent(std::string_view column) const;

    [[nodiscard]] std::string text(std::string_view column) const;
    [[nodiscard]] std::optional<std::string> optionalText(std::string_view column) const;
    [[nodiscard]] std::int64_t integer(std::string_view column) const;
    [[nodiscard]] std::optional<std::int64_t> optionalInteger(std::string_view column) const;
    [[nodiscard]] double real(std::string_view column) const;
    [[nodiscard]] std::optional<double> optionalReal(std::string_view column) const;
    [[nodiscard]] bool boolean(std::string_view column) const;
    [[nodiscard]] std::optional<bool> optionalBoolean(std::string_view column) const;
    [[nodiscard]] UUID uuid(std::string_view column) const;
    [[nodiscard]] std::optional<UUID> optionalUUID(std::string_view column) const;
    [[nodiscard]] Date date(std::string_view column) const;
    [[nodiscard]] std::optional<Date> optionalDate(std::string_view column) const;
    [[nodiscard]] DatabaseBlob blob(std::string_view column) const;
    [[nodiscard]] std::optional<DatabaseBlob> optionalBlob(std::string_view column) const;

private:
    [[nodiscard]] const DatabaseValue* find(std::string_view column) const;

    std::shared_ptr<const std::vector<std::string>> names_ = std::make_shared<const std::vector<std::string>>();
    std::vector<DatabaseValue> values_;
};

}  // namespace tolvane
