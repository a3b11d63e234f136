#pragma once
// The one writer of every JSON text the program produces.
//
// Options are always explicit: pretty or compact, sorted keys, escaped or
// plain "/", and the form dates take. Pretty output puts one member or
// element per line, indents two spaces per level and writes `"key" : value`;
// empty containers are `[]` and `{}`. Sorted keys ascend case-insensitively
// with digit runs compared as numbers ("a2" before "a10"), ties by code point.
// Doubles are written in their shortest round-trip form without a trailing
// ".0"; NaN and infinity make encoding fail with `JSONEncodingError`, and
// nothing is written.
//
// Values come as `nlohmann::json`, whose objects keep their members sorted by
// name, or as `nlohmann::ordered_json`, whose objects keep the order the
// members were added in: a record whose JSON form lists its keys in field
// order builds an ordered value and encodes it with `sortedKeys` off. Both are
// written by the same rules.

#include "base/Date.hpp"
#include "base/Error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <concepts>
#include <string>
#include <string_view>
#include <utility>

namespace tolvane {

// How a `Date` is written into a JSON value (see `JSONEncoder::dateValue`).
enum class JSONDateForm {
    iso8601,                    // "2025-03-01T09:30:00Z"
    millisecondsSince1970,      // 1740821400000
    secondsSinceReferenceDate,  // 762514200 (seconds since 2001-01-01T00:00:00Z)
};

class JSONEncodingError final : public Error {
public:
    explicit JSONEncodingError(std::string detail) : detail_(std::move(detail)) {}

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "EncodingError"; }
    [[nodiscard]] std::string caseName() const override { return "invalidValue"; }
    [[nodiscard]] const std::string& detail() const { return detail_; }

private:
    std::string detail_;
};

class JSONEncoder {
public:
    struct Options {
        bool pretty = false;
        bool sortedKeys = false;
        bool escapeSlashes = true;
        JSONDateForm dateForm = JSONDateForm::secondsSinceReferenceDate;
    };

    explicit JSONEncoder(Options options) : options_(options) {}

    [[nodiscard]] const Options& options() const { return options_; }

    // The JSON text of `value`. Throws `JSONEncodingError` for NaN, infinity
    // and values that have no JSON form (binary, discarded).
    [[nodiscard]] std::string encode(const nlohmann::json& value) const;
    // Appends the JSON text of `value` to `out`; on failure `out` is unchanged.
    void encode(const nlohmann::json& value, std::string& out) const;
    // The same for an insertion-ordered value: without `sortedKeys`, members
    // come out in the order they were added. Templates only so that a value
    // that converts to either kind (a text, a number) still picks the plain
    // form above; they take `nlohmann::ordered_json` alone.
    template <std::same_as<nlohmann::ordered_json> Json>
    [[nodiscard]] std::string encode(const Json& value) const;
    template <std::same_as<nlohmann::ordered_json> Json>
    void encode(const Json& value, std::string& out) const;

    // The JSON value of a date under this encoder's date form. Dates enter
    // JSON documents through this, so one encoder decides their form.
    [[nodiscard]] nlohmann::json dateValue(const Date& date) const;

private:
    Options options_;
};

// A 32-bit float as a JSON number, through its own shortest decimal form, so
// 0.9f is written "0.9" rather than the digits of the nearest double.
// `jsonNumber<nlohmann::ordered_json>(value)` gives it for an ordered value.
template <class Json = nlohmann::json>
[[nodiscard]] Json jsonNumber(float value);
extern template nlohmann::json jsonNumber<nlohmann::json>(float value);
extern template nlohmann::ordered_json jsonNumber<nlohmann::ordered_json>(float value);

extern template std::string JSONEncoder::encode<nlohmann::ordered_json>(const nlohmann::ordered_json& value) const;
extern template void JSONEncoder::encode<nlohmann::ordered_json>(const nlohmann::ordered_json& value,
                                                                 std::string& out) const;

// The key order of sorted output: true when `a` sorts before `b`.
[[nodiscard]] bool jsonKeyLess(std::string_view a, std::string_view b);

}  // namespace tolvane
