#pragma once
// Numbers placed into texts (log lines, error messages, progress lines) where
// no format is given: integers plain; floating values in their shortest
// round-trip digits, an integral value keeping ".0" ("2.0"), exponent form
// below 1e-4 and from 1e16 ("1e-05", "1e+16"); "inf", "-inf" and "nan".
// A float is written from its own shortest form, so 0.9f gives "0.9".

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tolvane {

std::string numberText(long long value);
std::string numberText(unsigned long long value);
std::string numberText(double value);
std::string numberText(float value);

template <std::integral T>
    requires(!std::same_as<T, bool>)
std::string numberText(T value) {
    if constexpr (std::is_signed_v<T>) {
        return numberText(static_cast<long long>(value));
    } else {
        return numberText(static_cast<unsigned long long>(value));
    }
}

// The shortest round-trip digits of a double without the ".0" that
// `numberText` keeps on integral values ("1", "0.25", "1e-05"). Only finite
// values are accepted; the JSON writer relies on this form.
std::string shortestNumberText(double value);

// A decimal integer read back from a text: an optional "+" or "-", then the
// digits 0 to 9 only (no spaces, no other characters), within the range of a
// signed 64-bit integer; none for anything else.
std::optional<std::int64_t> parseDecimalInteger(std::string_view text);

// A 32-bit float read back from a text by the C library's conversion in the
// "C" locale (decimal or hexadecimal digits, optional sign and exponent,
// "inf", "infinity" and "nan" in any case), which must take the whole text;
// none for an empty text, leading white space or anything left over.
std::optional<float> parseCLocaleFloat(std::string_view text);
// The same for a double.
std::optional<double> parseCLocaleDouble(std::string_view text);

}  // namespace tolvane
