#pragma once
// The JSON form of preference values, shared by the preference files and the
// key store. A document is one JSON object. Booleans, integers, doubles,
// strings, arrays and objects map to JSON directly; the other types are tagged
// objects of one member:
//   date        {"$date": <milliseconds since 1970>}
//   data        {"$data": "<base64>"}
//   dictionary  {"$dict": {...}} only when its single key is itself one of
//               "$date", "$data" or "$dict", so it cannot be mistaken for a tag
// JSON does not tell an integral double from an integer: a double such as 2.0
// reads back as the integer 2 (doubleValue reads both). JSON null members are
// skipped on reading.

#include "platform/preferences/PreferenceValue.hpp"

#include "base/Error.hpp"
#include "base/UTF8.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A value that cannot be stored: a NaN or infinite double, or text that is not UTF-8.
class PreferenceValueError final : public tolvane::Error {
public:
    explicit PreferenceValueError(std::string detail) : detail_(std::move(detail)) {}
    [[nodiscard]] std::string description() const override { return "The preference value cannot be stored: " + detail_ + "."; }
    [[nodiscard]] std::string typeName() const override { return "PreferenceValueError"; }
    [[nodiscard]] std::string caseName() const override { return "invalidValue"; }

private:
    std::string detail_;
};

// Pretty JSON with sorted keys. Throws PreferenceValueError for values that cannot be stored.
[[nodiscard]] std::string encodePreferenceDocument(const PreferenceDictionary& document);

// Deepest nesting of arrays and objects a document may have.
inline constexpr std::size_t maximumPreferenceNesting = 64;

// None when the text is not JSON, not an object, or nested deeper than
// `maximumPreferenceNesting`. Empty or blank text is an empty document.
[[nodiscard]] std::optional<PreferenceDictionary> decodePreferenceDocument(std::string_view text);

// Checks that a value (and every key and string inside it) can be stored.
void validatePreferenceValue(const PreferenceValue& value);
using tolvane::isValidUTF8;

// The suffix a corrupt file gets when it is moved aside:
// ".corrupt-yyyyMMdd-HHmmss-SSS" in UTC, from the current time.
[[nodiscard]] std::string corruptFileSuffix();

}  // namespace platform
