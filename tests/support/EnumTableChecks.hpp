#pragma once
// The round trip every enum table must pass, for the one test per area that
// lists the area's tables:
//
//     TEST(EnumTables, EveryTableRoundTrips) {
//         expectEnumTablesRoundTrip<Fruit, Vegetable>();
//     }
//
// Each case maps to its raw value and back to itself; raw values and case
// names are present and unique; `allCases` lists as many cases as the table;
// and every enumerator between the smallest and the largest listed value, and
// one past either end, is in the table, so a case added to the enumeration
// without a table entry fails here.

#include "base/EnumTable.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::testing {

namespace enumTableChecks {

// g++ prints an enumerator in a template argument by its name and any other
// value of the type as a cast, "(Fruit)5".
template <auto V>
constexpr bool isNamedEnumerator() {
    constexpr std::string_view signature = __PRETTY_FUNCTION__;
    constexpr std::size_t at = signature.find("V = ");
    static_assert(at != std::string_view::npos, "the compiler's function signature has an unexpected form");
    return signature[at + 4] != '(';
}

template <class E>
std::string typeName() {
    const std::string_view signature = __PRETTY_FUNCTION__;
    const std::size_t at = signature.find("E = ");
    if (at == std::string_view::npos) return std::string(signature);
    const std::size_t end = signature.find_first_of(";]", at);
    return std::string(signature.substr(at + 4, end - at - 4));
}

template <class E, long long First, std::size_t... Offsets>
std::vector<E> namedEnumerators(std::index_sequence<Offsets...>) {
    std::vector<E> named;
    (
        [&] {
            constexpr E value = static_cast<E>(First + static_cast<long long>(Offsets));
            if (isNamedEnumerator<value>()) named.push_back(value);
        }(),
        ...);
    return named;
}

// The enumerators from one below the smallest listed value to one above the
// largest; checked only where that span is small.
template <class E>
std::vector<E> enumeratorsAroundTable() {
    using Underlying = std::underlying_type_t<E>;
    constexpr auto& cases = allCases<E>;
    constexpr auto bounds = [] {
        long long low = static_cast<long long>(static_cast<Underlying>(cases[0]));
        long long high = low;
        for (E value : cases) {
            const auto number = static_cast<long long>(static_cast<Underlying>(value));
            low = std::min(low, number);
            high = std::max(high, number);
        }
        if (low > static_cast<long long>(std::numeric_limits<Underlying>::min())) --low;
        if (high < static_cast<long long>(std::numeric_limits<Underlying>::max())) ++high;
        return std::pair{low, high};
    }();
    constexpr long long span = bounds.second - bounds.first + 1;
    if constexpr (span > 512) {
        return {cases.begin(), cases.end()};
    } else {
        return namedEnumerators<E, bounds.first>(std::make_index_sequence<static_cast<std::size_t>(span)>());
    }
}

}  // namespace enumTableChecks

template <class E>
void expectEnumTableRoundTrips() {
    SCOPED_TRACE(enumTableChecks::typeName<E>());
    constexpr auto& cases = allCases<E>;
    EXPECT_EQ(cases.size(), enumTableDetail::table<E>.size());

    std::set<E> seen;
    std::set<std::string_view> raws;
    std::set<std::string_view> names;
    for (E value : cases) {
        EXPECT_TRUE(seen.insert(value).second) << "a case is listed twice";
        EXPECT_EQ(fromRaw<E>(rawValue(value)), value);
        if constexpr (enumTableDetail::hasRawTexts<E>) {
            const std::string_view raw = rawValue(value);
            EXPECT_FALSE(raw.empty());
            EXPECT_TRUE(raws.insert(raw).second) << "raw value \"" << raw << "\" is listed twice";
        }
        if constexpr (enumTableDetail::namesEveryCase<E>()) {
            const std::string_view name = caseName(value);
            EXPECT_TRUE(names.insert(name).second) << "case name \"" << name << "\" is listed twice";
        }
    }
    if constexpr (enumTableDetail::hasRawTexts<E>) {
        EXPECT_EQ(fromRaw<E>(""), std::nullopt);
    }
    for (E value : enumTableChecks::enumeratorsAroundTable<E>()) {
        EXPECT_TRUE(seen.contains(value)) << "the enumerator numbered "
                                          << static_cast<long long>(static_cast<std::underlying_type_t<E>>(value))
                                          << " has no table entry";
    }
}

template <class... E>
void expectEnumTablesRoundTrip() {
    (expectEnumTableRoundTrips<E>(), ...);
}

}  // namespace tolvane::testing
