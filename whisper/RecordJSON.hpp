#pragma once
// Reading and writing the JSON forms of the package's records, for their .cpp
// files only (it pulls in nlohmann/json). Records are written as
// insertion-ordered values, so their keys come out in field order through
// tolvane::JSONEncoder with sorted keys off; they are read from plain values,
// where key order does not matter.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/JSONEncoder.hpp"
#include "base/JSONFieldReader.hpp"
#include "whisper/RecordDecodingError.hpp"

namespace lyrebox::recordjson {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Missing keys and nulls are keyNotFound, values of another JSON type
// typeMismatch, integers beyond 64 bits dataCorrupted.
struct Failures {
    static constexpr bool integralNumbersAreIntegers = true;

    [[noreturn]] static void fail(const tolvane::detail::JSONFieldFailure& failure) {
        using Problem = tolvane::detail::JSONFieldFailure::Problem;
        using Case = RecordDecodingError::Case;
        const std::string detail = detailText(failure);
        switch (failure.problem) {
            case Problem::missing: throw RecordDecodingError(Case::keyNotFound, detail);
            case Problem::notAnObject:
            case Problem::wrongType: throw RecordDecodingError(Case::typeMismatch, detail);
            case Problem::outOfRange:
            case Problem::malformed: break;
        }
        throw RecordDecodingError(Case::dataCorrupted, detail);
    }

    static std::string detailText(const tolvane::detail::JSONFieldFailure& failure) {
        using Problem = tolvane::detail::JSONFieldFailure::Problem;
        if (failure.problem == Problem::notAnObject) return std::string(failure.context) + " is not an object";
        // Appended piece by piece: GCC 12 misreads `"\"" + std::string(key)` at -O3 (-Wrestrict).
        std::string quoted = "\"";
        quoted.append(failure.key).push_back('"');
        if (failure.problem == Problem::missing) return quoted + " is missing";
        return quoted + " is not " +
               std::string(tolvane::detail::JSONFieldDetailFailures<RecordDecodingError>::kindText(failure.expected));
    }
};

using Reader = tolvane::detail::JSONFieldReader<RecordDecodingError, Failures>;

// A 32-bit float from a JSON number; a finite number beyond the float range
// is dataCorrupted.
inline float asFloat(const Json& value, std::string_view key) {
    if (!value.is_number()) {
        throw RecordDecodingError(RecordDecodingError::Case::typeMismatch,
                                  "\"" + std::string(key) + "\" is not a number");
    }
    const double number = value.get<double>();
    if (std::isfinite(number) && std::fabs(number) > std::numeric_limits<float>::max()) {
        throw RecordDecodingError(RecordDecodingError::Case::dataCorrupted,
                                  "\"" + std::string(key) + "\" does not fit in a 32-bit float");
    }
    return static_cast<float>(number);
}

inline float floatField(const Reader& reader, std::string_view key) { return asFloat(reader.required(key), key); }

// An array of integers.
inline std::vector<std::int64_t> integerList(const Reader& reader, std::string_view key) {
    std::vector<std::int64_t> values;
    for (const Json& element : reader.array(key)) values.push_back(Reader::asInteger(element, key));
    return values;
}

inline OrderedJson integerListJSON(const std::vector<std::int64_t>& values) {
    OrderedJson array = OrderedJson::array();
    for (const std::int64_t value : values) array.push_back(value);
    return array;
}

inline OrderedJson floatJSON(float value) { return tolvane::jsonNumber<OrderedJson>(value); }

}  // namespace lyrebox::recordjson
