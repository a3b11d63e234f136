#pragma once
// Typed reading of the keys of one JSON object, for the `fromJSON` readers of
// records: throws `ErrorType(detail)` for a missing required key or a value of
// the wrong type. A null value counts as missing. Include it from .cpp files
// only (it pulls in nlohmann/json).

#include "base/Date.hpp"
#include "base/JSONEncoder.hpp"
#include "base/UUID.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace tolvane::detail {

template <typename ErrorType>
class JSONFieldReader {
public:
    JSONFieldReader(const nlohmann::json& object, const char* recordName) : object_(object) {
        if (!object_.is_object()) throw ErrorType(std::string(recordName) + " is not an object");
    }

    [[nodiscard]] const nlohmann::json* present(const char* key) const {
        const auto it = object_.find(key);
        return it == object_.end() || it->is_null() ? nullptr : &*it;
    }
    [[nodiscard]] const nlohmann::json& required(const char* key) const {
        const auto* value = present(key);
        if (!value) throw ErrorType(std::string("\"") + key + "\" is missing");
        return *value;
    }

    [[nodiscard]] std::string text(const char* key) const { return asText(required(key), key); }
    [[nodiscard]] std::optional<std::string> optionalText(const char* key) const {
        if (const auto* value = present(key)) return asText(*value, key);
        return std::nullopt;
    }
    [[nodiscard]] std::int64_t integer(const char* key) const { return asInteger(required(key), key); }
    [[nodiscard]] std::optional<std::int64_t> optionalInteger(const char* key) const {
        if (const auto* value = present(key)) return asInteger(*value, key);
        return std::nullopt;
    }
    [[nodiscard]] double number(const char* key) const {
        const nlohmann::json& value = required(key);
        if (!value.is_number()) throw ErrorType(std::string("\"") + key + "\" is not a number");
        return value.get<double>();
    }
    [[nodiscard]] bool boolean(const char* key) const { return asBoolean(required(key), key); }
    [[nodiscard]] std::optional<bool> optionalBoolean(const char* key) const {
        if (const auto* value = present(key)) return asBoolean(*value, key);
        return std::nullopt;
    }
    [[nodiscard]] UUID uuid(const char* key) const { return asUUID(required(key), key); }
    [[nodiscard]] std::optional<UUID> optionalUUID(const char* key) const {
        if (const auto* value = present(key)) return asUUID(*value, key);
        return std::nullopt;
    }

    // A date in the given form: ISO-8601 text, milliseconds since 1970, or
    // seconds since 2001-01-01 (numbers).
    [[nodiscard]] Date date(const char* key, JSONDateForm form) const { return asDate(required(key), key, form); }
    [[nodiscard]] std::optional<Date> optionalDate(const char* key, JSONDateForm form) const {
        if (const auto* value = present(key)) return asDate(*value, key, form);
        return std::nullopt;
    }

    static std::string asText(const nlohmann::json& value, const char* key) {
        if (!value.is_string()) throw ErrorType(std::string("\"") + key + "\" is not a text");
        return value.get<std::string>();
    }
    // JSON integers, and numbers with an integral value within range.
    static std::int64_t asInteger(const nlohmann::json& value, const char* key) {
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return static_cast<std::int64_t>(u);
            }
        } else if (value.is_number_integer()) {
            return value.get<std::int64_t>();
        }
        if (value.is_number_float()) {
            const double d = value.get<double>();
            if (std::isfinite(d) && std::trunc(d) == d && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18) {
                return static_cast<std::int64_t>(d);
            }
        }
        throw ErrorType(std::string("\"") + key + "\" is not an integer");
    }
    static bool asBoolean(const nlohmann::json& value, const char* key) {
        if (!value.is_boolean()) throw ErrorType(std::string("\"") + key + "\" is not a Boolean");
        return value.get<bool>();
    }
    static UUID asUUID(const nlohmann::json& value, const char* key) {
        const auto parsed = value.is_string() ? UUID::fromString(value.get_ref<const std::string&>()) : std::nullopt;
        if (!parsed) throw ErrorType(std::string("\"") + key + "\" is not a UUID");
        return *parsed;
    }

    static Date asDate(const nlohmann::json& value, const char* key, JSONDateForm form) {
        std::optional<Date> parsed;
        if (form == JSONDateForm::iso8601 && value.is_string()) {
            parsed = Date::fromISO8601(value.get_ref<const std::string&>());
        } else if (form == JSONDateForm::millisecondsSince1970 && value.is_number()) {
            parsed = Date::fromMillisecondsSince1970(static_cast<std::int64_t>(std::llround(value.get<double>())));
        } else if (form == JSONDateForm::secondsSinceReferenceDate && value.is_number()) {
            parsed = Date::fromSecondsSinceReferenceDate(value.get<double>());
        }
        if (!parsed) throw ErrorType(std::string("\"") + key + "\" is not a date");
        return *parsed;
    }

private:
    const nlohmann::json& object_;
};

}  // namespace tolvane::detail
