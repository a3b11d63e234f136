#include "core/database/Row.hpp"

#include "core/database/DatabaseError.hpp"

namespace tolvane {
namespace {

template <typename T>
T requiredColumnValue(const DatabaseValue* value, std::string_view column, const char* type,
           std::optional<T> (DatabaseValue::*reader)() const) {
    if (value == nullptr) throw RowDecodingError(std::string(column), type, {});
    if (auto decoded = (value->*reader)()) return std::move(*decoded);
    throw RowDecodingError(std::string(column), type, value->debugDescription());
}

template <typename T>
std::optional<T> optional(const DatabaseValue* value, std::string_view column, const char* type,
                          std::optional<T> (DatabaseValue::*reader)() const) {
    if (value == nullptr || value->isNull()) return std::nullopt;
    if (auto decoded = (value->*reader)()) return decoded;
    throw RowDecodingError(std::string(column), type, value->debugDescription());
}

}  // namespace

Row::Row(std::shared_ptr<const std::vector<std::string>> columnNames, std::vector<DatabaseValue> values)
    : names_(std::move(columnNames)), values_(std::move(values)) {}

const DatabaseValue* Row::find(std::string_view column) const {
    for (std::size_t i = 0; i < values_.size(); ++i) {
        if ((*names_)[i] == column) return &values_[i];
    }
    return nullptr;
}

bool Row::hasColumn(std::string_view name) const { return find(name) != nullptr; }

const DatabaseValue& Row::value(std::string_view column) const {
    if (const auto* found = find(column)) return *found;
    throw RowDecodingError(std::string(column), "value", {});
}

DatabaseValue Row::valueIfPresent(std::string_view column) const {
    if (const auto* found = find(column)) return *found;
    return {};
}

std::string Row::text(std::string_view c) const { return requiredColumnValue(find(c), c, "String", &DatabaseValue::asText); }
std::optional<std::string> Row::optionalText(std::string_view c) const {
    return optional(find(c), c, "String", &DatabaseValue::asText);
}
std::int64_t Row::integer(std::string_view c) const { return requiredColumnValue(find(c), c, "Int64", &DatabaseValue::asInt64); }
std::optional<std::int64_t> Row::optionalInteger(std::string_view c) const {
    return optional(find(c), c, "Int64", &DatabaseValue::asInt64);
}
double Row::real(std::string_view c) const { return requiredColumnValue(find(c), c, "Double", &DatabaseValue::asDouble); }
std::optional<double> Row::optionalReal(std::string_view c) const {
    return optional(find(c), c, "Double", &DatabaseValue::asDouble);
}
bool Row::boolean(std::string_view c) const { return requiredColumnValue(find(c), c, "Bool", &DatabaseValue::asBool); }
std::optional<bool> Row::optionalBoolean(std::string_view c) const {
    return optional(find(c), c, "Bool", &DatabaseValue::asBool);
}
UUID Row::uuid(std::string_view c) const { return requiredColumnValue(find(c), c, "UUID", &DatabaseValue::asUUID); }
std::optional<UUID> Row::optionalUUID(std::string_view c) const {
    return optional(find(c), c, "UUID", &DatabaseValue::asUUID);
}
Date Row::date(std::string_view c) const { return requiredColumnValue(find(c), c, "Date", &DatabaseValue::asDate); }
std::optional<Date> Row::optionalDate(std::string_view c) const {
    return optional(find(c), c, "Date", &DatabaseValue::asDate);
}
DatabaseBlob Row::blob(std::string_view c) const { return requiredColumnValue(find(c), c, "Data", &DatabaseValue::asBlob); }
std::optional<DatabaseBlob> Row::optionalBlob(std::string_view c) const {
    return optional(find(c), c, "Data", &DatabaseValue::asBlob);
}

}  // namespace tolvane
