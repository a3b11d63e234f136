#pragma once
// A value stored in a preferences domain: a Boolean, integer, double, string,
// data (bytes), date, array or dictionary of values.

#include "base/Date.hpp"

#include <concepts>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

class PreferenceValue;
using PreferenceData = std::vector<std::uint8_t>;
using PreferenceArray = std::vector<PreferenceValue>;
using PreferenceDictionary = std::map<std::string, PreferenceValue, std::less<>>;

class PreferenceValue {
public:
    using Storage = std::variant<bool, std::int64_t, double, std::string, PreferenceData, tolvane::Date,
                                 PreferenceArray, PreferenceDictionary>;

    PreferenceValue(bool value) : storage_(value) {}
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    PreferenceValue(T value) : storage_(toInteger(value)) {}
    PreferenceValue(double value) : storage_(value) {}
    PreferenceValue(const char* value) : storage_(std::string(value)) {}
    PreferenceValue(std::string_view value) : storage_(std::string(value)) {}
    PreferenceValue(std::string value) : storage_(std::move(value)) {}
    PreferenceValue(PreferenceData value) : storage_(std::move(value)) {}
    PreferenceValue(tolvane::Date value) : storage_(value) {}
    PreferenceValue(PreferenceArray value) : storage_(std::move(value)) {}
    PreferenceValue(PreferenceDictionary value) : storage_(std::move(value)) {}

    [[nodiscard]] const Storage& storage() const { return storage_; }

    template <typename T>
    [[nodiscard]] bool holds() const {
        return std::holds_alternative<T>(storage_);
    }
    // The value when it holds exactly a T, else null.
    template <typename T>
    [[nodiscard]] const T* getIf() const {
        return std::get_if<T>(&storage_);
    }

    // The type's name: "bool", "integer", "double", "string", "data", "date", "array", "dictionary".
    [[nodiscard]] std::string_view typeName() const;

    bool operator==(const PreferenceValue& other) const { return storage_ == other.storage_; }

private:
    template <typename T>
    static std::int64_t toInteger(T value) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
            if (value > static_cast<T>(INT64_MAX)) throw std::out_of_range("integer preference value out of range");
        }
        return static_cast<std::int64_t>(value);
    }

    Storage storage_;
};

// The lenient Boolean reading of a value:
//   bool                         -> itself
//   integer, double              -> true when not zero
//   string (blanks trimmed)      -> "true"/"yes" true and "false"/"no" false (any letter case);
//                                   otherwise a decimal number ("1", "-2", "0.5") is true when
//                                   not zero; any other text is false
//   data, date, array, dictionary -> false
[[nodiscard]] bool lenientBoolean(const PreferenceValue& value);

}  // namespace platform
