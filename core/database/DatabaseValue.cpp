#include "core/database/DatabaseValue.hpp"

#include "base/UTF8.hpp"

#include <cmath>
#include <string>

namespace tolvane {

std::optional<std::int64_t> DatabaseValue::asInt64() const {
    if (const auto* integer = std::get_if<std::int64_t>(&storage_)) return *integer;
    if (const auto* real = std::get_if<double>(&storage_)) {
        if (std::isfinite(*real) && std::trunc(*real) == *real && *real >= -9.2233720368547758e18 &&
            *real < 9.2233720368547758e18) {
            return static_cast<std::int64_t>(*real);
        }
    }
    return std::nullopt;
}

std::optional<double> DatabaseValue::asDouble() const {
    if (const auto* integer = std::get_if<std::int64_t>(&storage_)) return static_cast<double>(*integer);
    if (const auto* real = std::get_if<double>(&storage_)) return *real;
    return std::nullopt;
}

std::optional<bool> DatabaseValue::asBool() const {
    if (const auto* integer = std::get_if<std::int64_t>(&storage_)) return *integer != 0;
    if (const auto* real = std::get_if<double>(&storage_)) return *real != 0.0;
    return std::nullopt;
}

std::optional<std::string> DatabaseValue::asText() const {
    if (const auto* text = std::get_if<std::string>(&storage_)) return *text;
    if (const auto* blob = std::get_if<DatabaseBlob>(&storage_)) {
        std::string text(blob->begin(), blob->end());
        if (isValidUTF8(text)) return text;
    }
    return std::nullopt;
}

std::optional<DatabaseBlob> DatabaseValue::asBlob() const {
    if (const auto* blob = std::get_if<DatabaseBlob>(&storage_)) return *blob;
    if (const auto* text = std::get_if<std::string>(&storage_)) return DatabaseBlob(text->begin(), text->end());
    return std::nullopt;
}

std::optional<UUID> DatabaseValue::asUUID() const {
    if (const auto* blob = std::get_if<DatabaseBlob>(&storage_)) {
        if (blob->size() == 16) return UUID::fromBytes(*blob);
        // A UUID text stored as a BLOB.
        if (blob->size() == 36) return UUID::fromString(std::string_view(reinterpret_cast<const char*>(blob->data()), 36));
        return std::nullopt;
    }
    if (const auto* text = std::get_if<std::string>(&storage_)) return UUID::fromString(*text);
    return std::nullopt;
}

std::optional<Date> DatabaseValue::asDate() const {
    if (const auto* text = std::get_if<std::string>(&storage_)) return Date::fromDatabaseString(*text);
    if (const auto number = asDouble()) {
        if (std::isfinite(*number)) return Date::fromSecondsSince1970(*number);
    }
    return std::nullopt;
}

std::string DatabaseValue::debugDescription() const {
    switch (storage()) {
        case Storage::null: return "NULL";
        case Storage::integer: return std::to_string(std::get<std::int64_t>(storage_));
        case Storage::real: {
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "%.17g", std::get<double>(storage_));
            return buffer;
        }
        case Storage::text: return "'" + std::get<std::string>(storage_) + "'";
        case Storage::blob: return "<" + std::to_string(std::get<DatabaseBlob>(storage_).size()) + " bytes>";
    }
    return "NULL";
}

}  // namespace tolvane
