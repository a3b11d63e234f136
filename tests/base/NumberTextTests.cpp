#include "base/NumberText.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

using tolvane::numberText;
using tolvane::parseCLocaleDouble;
using tolvane::parseCLocaleFloat;
using tolvane::parseDecimalInteger;

TEST(NumberText, IntegersArePlain) {
    EXPECT_EQ(numberText(0), "0");
    EXPECT_EQ(numberText(-42), "-42");
    EXPECT_EQ(numberText(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(numberText(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(numberText(std::uint8_t{200}), "200");
}

TEST(NumberText, DoublesUseShortestDigitsWithDescriptionForm) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {2.0, "2.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123.456, "123.456"},
        {0.0001, "0.0001"},                    // last value in fixed form
        {0.00001, "1e-05"},                    // first below 1e-4
        {1.5e-7, "1.5e-07"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},                       // from 1e16 on, exponent form
        {-2.5e20, "-2.5e+20"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(numberText(c.value), c.text) << c.text;
    }
}

TEST(NumberText, FloatsUseTheirOwnShortestForm) {
    EXPECT_EQ(numberText(0.9f), "0.9");
    EXPECT_EQ(numberText(3.0f), "3.0");
    EXPECT_EQ(numberText(16777216.0f), "16777216.0");
    EXPECT_EQ(numberText(1e16f), "1e+16");
    EXPECT_EQ(numberText(1e-5f), "1e-05");
    EXPECT_EQ(numberText(-std::numeric_limits<float>::infinity()), "-inf");
}

TEST(NumberText, DecimalIntegersReadBack) {
    EXPECT_EQ(parseDecimalInteger("42"), 42);
    EXPECT_EQ(parseDecimalInteger("+3"), 3);
    EXPECT_EQ(parseDecimalInteger("-1"), -1);
    EXPECT_EQ(parseDecimalInteger("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    for (const char* text : {"", "+", "-", " 1", "1 ", "1.5", "x", "0x10", "9223372036854775808"}) {
        EXPECT_EQ(parseDecimalInteger(text), std::nullopt) << text;
    }
}

TEST(NumberText, CLocaleFloatsReadBackWhole) {
    EXPECT_EQ(parseCLocaleFloat("1e1"), 10.0f);
    EXPECT_EQ(parseCLocaleFloat("0x1p2"), 4.0f);
    EXPECT_EQ(parseCLocaleFloat("-0.5"), -0.5f);
    EXPECT_EQ(parseCLocaleFloat("INF"), std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(*parseCLocaleFloat("nan")));
    for (const char* text : {"", " 3", "3 ", "\t3", "x", "1,5", "3e"}) {
        EXPECT_EQ(parseCLocaleFloat(text), std::nullopt) << text;
    }
    EXPECT_EQ(parseCLocaleFloat(std::string_view("1\0" "2", 3)), std::nullopt);

    // Doubles keep their own precision and range.
    EXPECT_EQ(parseCLocaleDouble("59.9996"), 59.9996);
    EXPECT_EQ(parseCLocaleDouble("+1e300"), 1e300);
    for (const char* text : {"", " 3", "3 ", "1,5", "--1"}) EXPECT_EQ(parseCLocaleDouble(text), std::nullopt) << text;
}
