#include "platform/text/DateFormatting.hpp"
#include "platform/text/TextError.hpp"

#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace {

constexpr std::int64_t oct21of2015 = 1445412480000;  // 2015-10-21T07:28:00Z

TEST(DateFormatterTest, FixedPatternsInZones) {
    struct Case {
        std::string pattern;
        std::string zone;
        std::int64_t date;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"yyyy-MM-dd HH:mm:ss.SSS", "UTC", oct21of2015 + 7, "2015-10-21 07:28:00.007"},
        {"yyyy-MM-dd-HHmmss", "Europe/Paris", oct21of2015, "2015-10-21-092800"},
        {"yyyy-MM-dd", "America/Los_Angeles", 1445324400000, "2015-10-20"},  // local midnight is 07:00Z
        {"EEE, dd MMM yyyy HH:mm:ss zzz", "GMT", oct21of2015, "Wed, 21 Oct 2015 07:28:00 GMT"},
        {"yyyy-MM-dd HH:mm:ss.SSS", "UTC", -1, "1969-12-31 23:59:59.999"},
    };
    for (const auto& c : cases) {
        const auto f = DateFormatter::withPattern(c.pattern, "en_US_POSIX", c.zone);
        EXPECT_EQ(f.format(c.date), c.expected) << c.pattern;
        EXPECT_EQ(f.parse(c.expected), c.date) << c.pattern;
    }
}

TEST(DateFormatterTest, ParsingIsStrictAndWhole) {
    const auto day = DateFormatter::withPattern("yyyy-MM-dd");
    const std::vector<std::string> rejected = {"2024-02-30", "2024-13-01", "2024-01-01x", "2024-1-1x", "", "tomorrow"};
    for (const auto& text : rejected) EXPECT_EQ(day.parse(text), std::nullopt) << text;
    EXPECT_EQ(day.parse("2024-02-29"), 1709164800000);
}

TEST(DateFormatterTest, StylesFollowLocaleAndZone) {
    const auto f = DateFormatter::withStyles(DateStyle::mediumStyle, DateStyle::shortStyle, "en_US", "UTC");
    const std::string text = f.format(oct21of2015);
    EXPECT_NE(text.find("Oct 21, 2015"), std::string::npos) << text;
    EXPECT_NE(text.find("7:28"), std::string::npos) << text;
    const auto german = DateFormatter::withStyles(DateStyle::mediumStyle, DateStyle::none, "de_DE", "Asia/Tokyo");
    EXPECT_EQ(german.format(oct21of2015), "21.10.2015");
    EXPECT_EQ(DateFormatter::withStyles(DateStyle::none, DateStyle::none, "en", "UTC").format(0), "");

    tolvane::testing::TempState state;
    state.setEnv("LANG", "de_DE.UTF-8");
    state.setEnv("TZ", "Asia/Tokyo");
    const auto current = DateFormatter::withStyles(DateStyle::shortStyle, DateStyle::shortStyle);
    EXPECT_EQ(current.localeIdentifier(), "de_DE");
    EXPECT_EQ(current.timeZoneIdentifier(), "Asia/Tokyo");
    EXPECT_EQ(current.format(oct21of2015), "21.10.15, 16:28");
}

TEST(DateFormatterTest, CurrentZoneFromTZ) {
    struct Case {
        std::optional<std::string> tz;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Europe/Paris", "Europe/Paris"},
        {":America/New_York", "America/New_York"},
        {"/usr/share/zoneinfo/Asia/Tokyo", "Asia/Tokyo"},
        {"", "UTC"},
        {"Nowhere/Special", "UTC"},
    };
    for (const auto& c : cases) {
        tolvane::testing::TempState state;
        state.setEnv("TZ", c.tz);
        EXPECT_EQ(currentTimeZoneIdentifier(), c.expected);
    }
}

TEST(DateFormatterTest, BadPatternOrZoneIsAnError) {
    try {
        (void)DateFormatter::withPattern("yyyy-MM-dd", "en_US_POSIX", "Mars/Olympus");
        ADD_FAILURE();
    } catch (const TextError& e) {
        EXPECT_EQ(e.caseName(), "unknownTimeZone");
        EXPECT_EQ(e.description(), "The time zone \"Mars/Olympus\" is not known.");
    }
    try {
        (void)DateFormatter::withPattern("yyyy jjj");
        ADD_FAILURE();
    } catch (const TextError& e) {
        EXPECT_EQ(e.caseName(), "invalidDateFormatPattern");
    }
}

}  // namespace
}  // namespace platform
