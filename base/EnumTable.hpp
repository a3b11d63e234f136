#pragma once
// Enumerations with raw values, driven by one table per enumeration.
//
// An enumeration declares its table right after itself, as a constexpr
// function `enumTable(E)` that argument-dependent lookup finds: a function in
// the enumeration's namespace, or a friend of the class that holds it. The
// table lists every case once, in declaration order, with its text:
//
//     enum class Fruit { apple, bloodOrange };
//     constexpr auto enumTable(Fruit) {
//         using enum Fruit;
//         return enumRawValues<Fruit>({{apple, "apple"}, {bloodOrange, "blood_orange"}});
//     }
//
//     rawValue(Fruit::bloodOrange)      // "blood_orange"
//     fromRaw<Fruit>("blood_orange")    // Fruit::bloodOrange; exact and
//                                       // case-sensitive, none for other texts
//     allCases<Fruit>                   // constexpr std::array, declaration order
//
// A case may carry a third text, its name in code, where that name is printed
// and differs from the raw value (`{vad, "Ketterby/silero-vad-coreml", "vad"}`);
// `caseName` then gives it, and compiles only when every case has one.
//
// An enumeration without raw texts, whose raw value is its number and whose
// case names are printed (an error's cases, a runtime's numbered types), lists
// the names instead:
//
//     return enumCaseNames<Kind>({{openFailed, "openFailed"}, {readFailed, "readFailed"}});
//
//     caseName(Kind::readFailed)        // "readFailed"
//     rawValue(Kind::readFailed)        // the underlying number
//     fromRaw<Kind>(1)                  // the case with that number, if any
//
// Using any of these with an enumeration that has no table does not compile,
// and neither does a table that lists a case, a raw text or a name twice.
// Lenient parsing (aliases, other spellings) is never done here: an
// enumeration that needs it has a small named function of its own over
// `fromRaw`. Code outside namespace `tolvane` brings the functions in with
// using-declarations (`using tolvane::rawValue;`).

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

namespace tolvane {

// One case and its raw text; `name` only where the case name is printed.
template <class E>
struct EnumCase {
    E value;
    std::string_view raw;
    std::string_view name{};
};

// One case of an enumeration whose raw value is its number, and its name.
template <class E>
struct EnumCaseName {
    E value;
    std::string_view name;
};

template <class E, std::size_t N>
constexpr std::array<EnumCase<E>, N> enumRawValues(const EnumCase<E> (&cases)[N]) {
    std::array<EnumCase<E>, N> table{};
    for (std::size_t i = 0; i < N; ++i) table[i] = cases[i];
    return table;
}

template <class E, std::size_t N>
constexpr std::array<EnumCaseName<E>, N> enumCaseNames(const EnumCaseName<E> (&cases)[N]) {
    std::array<EnumCaseName<E>, N> table{};
    for (std::size_t i = 0; i < N; ++i) table[i] = cases[i];
    return table;
}

// An enumeration with a table that `enumTable` finds.
template <class E>
concept TabledEnum = std::is_enum_v<E> && requires(E value) { enumTable(value); };

namespace enumTableDetail {

// Reached only while checking a table at compile time; calling a function
// that is not constexpr there stops the build with its name in the message.
void aCaseIsListedTwice();
void aRawValueIsListedTwice();
void aCaseNameIsListedTwice();

template <class Entry>
concept HasRawText = requires(const Entry& entry) { entry.raw; };

template <class Table>
constexpr Table checked(Table table) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        for (std::size_t j = i + 1; j < table.size(); ++j) {
            if (table[i].value == table[j].value) aCaseIsListedTwice();
            if constexpr (HasRawText<typename Table::value_type>) {
                if (table[i].raw == table[j].raw) aRawValueIsListedTwice();
            }
            if (!table[i].name.empty() && table[i].name == table[j].name) aCaseNameIsListedTwice();
        }
    }
    return table;
}

template <class E>
inline constexpr auto table = checked(enumTable(E{}));

template <class E>
inline constexpr bool hasRawTexts = HasRawText<typename std::remove_cvref_t<decltype(table<E>)>::value_type>;

// What `fromRaw` reads: text, or the underlying number for a table of case names.
template <class E>
using RawType = std::conditional_t<hasRawTexts<E>, std::string_view, std::underlying_type_t<E>>;

template <class E>
constexpr bool namesEveryCase() {
    for (const auto& entry : table<E>) {
        if (entry.name.empty()) return false;
    }
    return true;
}

// The position a case would have in a table listed in the order of the
// underlying values from 0; the largest size_t for a negative value.
template <class E>
constexpr std::size_t position(E value) noexcept {
    const auto underlying = static_cast<std::underlying_type_t<E>>(value);
    if constexpr (std::is_signed_v<std::underlying_type_t<E>>) {
        if (underlying < 0) return static_cast<std::size_t>(-1);
    }
    return static_cast<std::size_t>(underlying);
}

// True when every case sits at the position of its underlying value, so a
// case finds its entry without a search.
template <class E>
constexpr bool isIndexed() {
    for (std::size_t i = 0; i < table<E>.size(); ++i) {
        if (position(table<E>[i].value) != i) return false;
    }
    return true;
}

// The position of the case's entry; the table's size for a value it lacks.
template <class E>
constexpr std::size_t indexOf(E value) noexcept {
    constexpr auto& cases = table<E>;
    if constexpr (isIndexed<E>()) {
        const std::size_t at = position(value);
        return at < cases.size() ? at : cases.size();
    } else {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            if (cases[i].value == value) return i;
        }
        return cases.size();
    }
}

}  // namespace enumTableDetail

// Every case, in declaration order.
template <TabledEnum E>
inline constexpr auto allCases = [] {
    constexpr auto& cases = enumTableDetail::table<E>;
    std::array<E, cases.size()> values{};
    for (std::size_t i = 0; i < cases.size(); ++i) values[i] = cases[i].value;
    return values;
}();

// The raw text of the case, or for a table of case names the underlying
// number. Empty for a value that is not a case of the table.
template <TabledEnum E>
[[nodiscard]] constexpr auto rawValue(E value) noexcept {
    if constexpr (enumTableDetail::hasRawTexts<E>) {
        constexpr auto& cases = enumTableDetail::table<E>;
        const std::size_t at = enumTableDetail::indexOf(value);
        return at < cases.size() ? cases[at].raw : std::string_view{};
    } else {
        return static_cast<std::underlying_type_t<E>>(value);
    }
}

// The case whose raw value is exactly `raw` (text compared byte for byte, so
// case-sensitively; a number for a table of case names); none for any other.
template <TabledEnum E>
[[nodiscard]] constexpr std::optional<E> fromRaw(enumTableDetail::RawType<E> raw) noexcept {
    for (const auto& entry : enumTableDetail::table<E>) {
        if (tolvane::rawValue(entry.value) == raw) return entry.value;
    }
    return std::nullopt;
}

// The case's name in code, for tables that name every case. Empty for a value
// that is not a case of the table.
template <TabledEnum E>
    requires(enumTableDetail::namesEveryCase<E>())
[[nodiscard]] constexpr std::string_view caseName(E value) noexcept {
    constexpr auto& cases = enumTableDetail::table<E>;
    const std::size_t at = enumTableDetail::indexOf(value);
    return at < cases.size() ? cases[at].name : std::string_view{};
}

}  // namespace tolvane
