#pragma once
// Typed reading of the keys of one JSON object, for the `fromJSON` readers of
// records: throws for a missing required key or a value of the wrong type. A
// null value counts as missing. Include it from .cpp files only (it pulls in
// nlohmann/json).
//
// What a failure throws is the reader's `Failures` policy: by default
// `ErrorType(detail)` with a short detail ("\"id\" is missing", "\"id\" is
// not a UUID"); a record whose stored form has its own error wording gives a
// policy of its own (see JSONFieldFailure).

#include "base/Date.hpp"
#include "base/JSONEncoder.hpp"
#include "base/UUID.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::detail {

// The kind of value a read expected.
enum class JSONFieldKind { object, array, text, number, integer, boolean, uuid, date };

// One failed read, handed to the reader's policy.
struct JSONFieldFailure {
    enum class Problem {
        notAnObject,  // the reader's own value; `key` is empty
        missing,      // the key is absent or null
        wrongType,    // a value of another JSON type
        outOfRange,   // an integer beyond 64 bits
        malformed,    // a text that does not parse (UUID, date)
    };
    Problem problem = Problem::wrongType;
    JSONFieldKind expected = JSONFieldKind::object;
    // The key read, empty for the reader's own value or a value read on its own.
    std::string_view key;
    // What the reader was made with: by default the record's name.
    std::string_view context;
    // The value found; null when missing.
    const nlohmann::json* found = nullptr;
};

// The default policy: ErrorType(detail).
template <typename ErrorType>
struct JSONFieldDetailFailures {
    // Whether a floating number with an integral value reads as an integer.
    static constexpr bool integralNumbersAreIntegers = true;

    [[noreturn]] static void fail(const JSONFieldFailure& failure) {
        using Problem = JSONFieldFailure::Problem;
        if (failure.problem == Problem::notAnObject) {
            throw ErrorType(std::string(failure.context) + " is not an object");
        }
        std::string quoted = "\"";
        quoted.append(failure.key);
        quoted.push_back('"');
        if (failure.problem == Problem::missing) throw ErrorType(quoted + " is missing");
        throw ErrorType(quoted + " is not " + std::string(kindText(failure.expected)));
    }

    static constexpr std::string_view kindText(JSONFieldKind kind) {
        switch (kind) {
            case JSONFieldKind::object: return "an object";
            case JSONFieldKind::array: return "an array";
            case JSONFieldKind::text: return "a text";
            case JSONFieldKind::number: return "a number";
            case JSONFieldKind::integer: return "an integer";
            case JSONFieldKind::boolean: return "a Boolean";
            case JSONFieldKind::uuid: return "a UUID";
            case JSONFieldKind::date: return "a date";
        }
        return "a value";
    }
};

template <typename ErrorType, typename Failures = JSONFieldDetailFailures<ErrorType>>
class JSONFieldReader {
public:
    using Problem = JSONFieldFailure::Problem;

    // `context` (by default the record's name, as the not-an-object failure
    // says it) must outlive the reader.
    JSONFieldReader(const nlohmann::json& object, std::string_view context) : object_(object), context_(context) {
        if (!object_.is_object()) {
            Failures::fail({.problem = Problem::notAnObject,
                            .expected = JSONFieldKind::object,
                            .key = {},
                            .context = context_,
                            .found = &object_});
        }
    }

    [[nodiscard]] const nlohmann::json* present(std::string_view key) const {
        const auto it = object_.find(key);
        return it == object_.end() || it->is_null() ? nullptr : &*it;
    }
    [[nodiscard]] const nlohmann::json& required(std::string_view key) const {
        const auto* value = present(key);
        if (!value) {
            Failures::fail({.problem = Problem::missing,
                            .expected = JSONFieldKind::object,
                            .key = key,
                            .context = context_,
                            .found = nullptr});
        }
        return *value;
    }

    [[nodiscard]] std::string text(std::string_view key) const { return asText(required(key), key, context_); }
    [[nodiscard]] std::optional<std::string> optionalText(std::string_view key) const {
        if (const auto* value = present(key)) return asText(*value, key, context_);
        return std::nullopt;
    }
    [[nodiscard]] std::int64_t integer(std::string_view key) const { return asInteger(required(key), key, context_); }
    [[nodiscard]] std::optional<std::int64_t> optionalInteger(std::string_view key) const {
        if (const auto* value = present(key)) return asInteger(*value, key, context_);
        return std::nullopt;
    }
    [[nodiscard]] double number(std::string_view key) const {
        const nlohmann::json& value = required(key);
        if (!value.is_number()) failWith(Problem::wrongType, JSONFieldKind::number, key, context_, value);
        return value.get<double>();
    }
    [[nodiscard]] bool boolean(std::string_view key) const { return asBoolean(required(key), key, context_); }
    [[nodiscard]] std::optional<bool> optionalBoolean(std::string_view key) const {
        if (const auto* value = present(key)) return asBoolean(*value, key, context_);
        return std::nullopt;
    }
    [[nodiscard]] UUID uuid(std::string_view key) const { return asUUID(required(key), key, context_); }
    [[nodiscard]] std::optional<UUID> optionalUUID(std::string_view key) const {
        if (const auto* value = present(key)) return asUUID(*value, key, context_);
        return std::nullopt;
    }
    [[nodiscard]] const nlohmann::json& array(std::string_view key) const {
        const nlohmann::json& value = required(key);
        if (!value.is_array()) failWith(Problem::wrongType, JSONFieldKind::array, key, context_, value);
        return value;
    }

    // A date in the given form: ISO-8601 text, milliseconds since 1970, or
    // seconds since 2001-01-01 (numbers).
    [[nodiscard]] Date date(std::string_view key, JSONDateForm form) const {
        return asDate(required(key), key, form, context_);
    }
    [[nodiscard]] std::optional<Date> optionalDate(std::string_view key, JSONDateForm form) const {
        if (const auto* value = present(key)) return asDate(*value, key, form, context_);
        return std::nullopt;
    }

    // The readers of one value (an array element, say); `key` and `context`
    // name it in the failure.
    static std::string asText(const nlohmann::json& value, std::string_view key, std::string_view context = {}) {
        if (!value.is_string()) failWith(Problem::wrongType, JSONFieldKind::text, key, context, value);
        return value.get<std::string>();
    }
    // JSON integers (and, where the policy allows, numbers with an integral
    // value) within 64 bits.
    static std::int64_t asInteger(const nlohmann::json& value, std::string_view key, std::string_view context = {}) {
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                failWith(Problem::outOfRange, JSONFieldKind::integer, key, context, value);
            }
            return static_cast<std::int64_t>(u);
        }
        if (value.is_number_integer()) return value.get<std::int64_t>();
        if (Failures::integralNumbersAreIntegers && value.is_number_float()) {
            const double d = value.get<double>();
            if (std::isfinite(d) && std::trunc(d) == d && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18) {
                return static_cast<std::int64_t>(d);
            }
        }
        failWith(Problem::wrongType, JSONFieldKind::integer, key, context, value);
    }
    static bool asBoolean(const nlohmann::json& value, std::string_view key, std::string_view context = {}) {
        if (!value.is_boolean()) failWith(Problem::wrongType, JSONFieldKind::boolean, key, context, value);
        return value.get<bool>();
    }
    static UUID asUUID(const nlohmann::json& value, std::string_view key, std::string_view context = {}) {
        if (!value.is_string()) failWith(Problem::wrongType, JSONFieldKind::uuid, key, context, value);
        const auto parsed = UUID::fromString(value.get_ref<const std::string&>());
        if (!parsed) failWith(Problem::malformed, JSONFieldKind::uuid, key, context, value);
        return *parsed;
    }
    static Date asDate(const nlohmann::json& value, std::string_view key, JSONDateForm form,
                       std::string_view context = {}) {
        std::optional<Date> parsed;
        bool typeFits = false;
        if (form == JSONDateForm::iso8601 && value.is_string()) {
            typeFits = true;
            parsed = Date::fromISO8601(value.get_ref<const std::string&>());
        } else if (form == JSONDateForm::millisecondsSince1970 && value.is_number()) {
            typeFits = true;
            parsed = Date::fromMillisecondsSince1970(static_cast<std::int64_t>(std::llround(value.get<double>())));
        } else if (form == JSONDateForm::secondsSinceReferenceDate && value.is_number()) {
            typeFits = true;
            parsed = Date::fromSecondsSinceReferenceDate(value.get<double>());
        }
        if (!parsed) {
            failWith(typeFits ? Problem::malformed : Problem::wrongType, JSONFieldKind::date, key, context, value);
        }
        return *parsed;
    }

private:
    [[noreturn]] static void failWith(Problem problem, JSONFieldKind expected, std::string_view key,
                                      std::string_view context, const nlohmann::json& found) {
        Failures::fail({.problem = problem, .expected = expected, .key = key, .context = context, .found = &found});
    }

    const nlohmann::json& object_;
    std::string_view context_;
};

}  // namespace tolvane::detail
