#include "base/EnumTable.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace fixtures {

enum class Fruit { apple, bloodOrange, pear };
constexpr auto enumTable(Fruit) {
    using enum Fruit;
    return tolvane::enumRawValues<Fruit>({{apple, "apple"}, {bloodOrange, "blood_orange"}, {pear, "pear"}});
}

// Raw values that are not the case names, and case names that are printed.
enum class Shelf { top, bottom };
constexpr auto enumTable(Shelf) {
    using enum Shelf;
    return tolvane::enumRawValues<Shelf>({{top, "Shelf/1", "top"}, {bottom, "Shelf/2", "bottom"}});
}

// Numbered cases out of order, as a runtime's type codes are.
enum class Code : std::int32_t { wide = 131104, narrow = 65552, tiny = 131080 };
constexpr auto enumTable(Code) {
    using enum Code;
    return tolvane::enumCaseNames<Code>({{wide, "wide"}, {narrow, "narrow"}, {tiny, "tiny"}});
}

class Failure {
public:
    enum class Kind { openFailed, readFailed };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return tolvane::enumCaseNames<Kind>({{openFailed, "openFailed"}, {readFailed, "readFailed"}});
    }
};

// A table that lost its last case and one that lost a middle case.
enum class Forgotten { first, second, third };
constexpr auto enumTable(Forgotten) {
    using enum Forgotten;
    return tolvane::enumRawValues<Forgotten>({{first, "first"}, {second, "second"}});
}
enum class Gap { first, second, third };
constexpr auto enumTable(Gap) {
    using enum Gap;
    return tolvane::enumRawValues<Gap>({{first, "first"}, {third, "third"}});
}

enum class Untabled { only };

}  // namespace fixtures

using namespace fixtures;
using tolvane::allCases;
using tolvane::caseName;
using tolvane::fromRaw;
using tolvane::rawValue;

template <class E>
concept HasCaseNames = requires(E value) { caseName(value); };
template <class E>
concept ParsesText = requires(std::string_view text) { fromRaw<E>(text); };

TEST(EnumTable, RawValuesParseExactlyAndCaseSensitively) {
    EXPECT_EQ(rawValue(Fruit::bloodOrange), "blood_orange");
    EXPECT_EQ(fromRaw<Fruit>("blood_orange"), Fruit::bloodOrange);
    for (std::string_view text : {"Blood_orange", "blood_orange ", " apple", "bloodOrange", ""}) {
        EXPECT_EQ(fromRaw<Fruit>(text), std::nullopt) << text;
    }
    EXPECT_EQ(fromRaw<Fruit>(std::string_view("apple\0", 6)), std::nullopt);
    EXPECT_EQ(rawValue(static_cast<Fruit>(7)), "");
}

TEST(EnumTable, AllCasesFollowsTheTableOrder) {
    EXPECT_EQ(allCases<Fruit>, (std::array{Fruit::apple, Fruit::bloodOrange, Fruit::pear}));
    EXPECT_EQ(allCases<Code>, (std::array{Code::wide, Code::narrow, Code::tiny}));
    static_assert(allCases<Failure::Kind>.size() == 2);
}

TEST(EnumTable, CaseNamesAreSeparateFromRawValues) {
    EXPECT_EQ(rawValue(Shelf::bottom), "Shelf/2");
    EXPECT_EQ(caseName(Shelf::bottom), "bottom");
    EXPECT_EQ(fromRaw<Shelf>("bottom"), std::nullopt);
    EXPECT_EQ(fromRaw<Shelf>("Shelf/2"), Shelf::bottom);
}

TEST(EnumTable, NumberedCasesUseTheUnderlyingValue) {
    EXPECT_EQ(rawValue(Code::tiny), 131080);
    EXPECT_EQ(caseName(Code::tiny), "tiny");
    EXPECT_EQ(fromRaw<Code>(65552), Code::narrow);
    EXPECT_EQ(fromRaw<Code>(65553), std::nullopt);
    EXPECT_EQ(caseName(static_cast<Code>(1)), "");
    EXPECT_EQ(caseName(Failure::Kind::readFailed), "readFailed");
    EXPECT_EQ(fromRaw<Failure::Kind>(1), Failure::Kind::readFailed);
    EXPECT_EQ(fromRaw<Failure::Kind>(-1), std::nullopt);
}

TEST(EnumTable, OnlyEnumerationsWithATableQualify) {
    static_assert(tolvane::TabledEnum<Fruit>);
    static_assert(tolvane::TabledEnum<Failure::Kind>);
    static_assert(!tolvane::TabledEnum<Untabled>);
    static_assert(!HasCaseNames<Fruit>, "a table without case names has no caseName");
    static_assert(HasCaseNames<Shelf> && HasCaseNames<Code>);
    static_assert(!ParsesText<Code>, "numbered cases parse from numbers");
    static_assert(ParsesText<Fruit>);
}

TEST(EnumTable, RoundTripCheckPassesCompleteTables) {
    tolvane::testing::expectEnumTablesRoundTrip<Fruit, Shelf, Code, Failure::Kind>();
}

TEST(EnumTable, RoundTripCheckFindsCasesMissingFromTheTable) {
    EXPECT_NONFATAL_FAILURE(tolvane::testing::expectEnumTableRoundTrips<Forgotten>(), "numbered 2 has no table entry");
    EXPECT_NONFATAL_FAILURE(tolvane::testing::expectEnumTableRoundTrips<Gap>(), "numbered 1 has no table entry");
}
