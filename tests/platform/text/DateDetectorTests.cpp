#include "platform/text/DateDetector.hpp"
#include "platform/text/GregorianCalendar.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace {

using tolvane::Date;

// 2025-03-10 is a Monday.
constexpr std::int64_t march10of2025 = 1741564800000;  // 2025-03-10T00:00:00Z

TEST(GregorianCalendarDaysTest, DaysAreLocalAndCountedLeniently) {
    const GregorianCalendar paris("Europe/Paris", "en_US_POSIX");
    // 23:30Z on March 9 is already March 10 in Paris.
    EXPECT_EQ(paris.day(Date::fromMillisecondsSince1970(march10of2025 - 30 * 60 * 1000)),
              (CalendarDay{.year = 2025, .month = 3, .day = 10, .weekday = 2}));

    struct Case {
        int year, month, day;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {2025, 3, 14, "2025-03-14"},
        {2025, 13, 3, "2026-01-03"},  // month 13 is January of the next year
        {2025, 1, 32, "2025-02-01"},
        {2025, 2, 29, "2025-03-01"},
        {2024, 3, 0, "2024-02-29"},
    };
    for (const auto& c : cases) {
        const auto start = paris.startOfDay(c.year, c.month, c.day);
        ASSERT_TRUE(start);
        EXPECT_EQ(paris.dayKey(*start), c.expected);
        EXPECT_EQ(paris.startOfDay(*start), start) << c.expected;
    }

    // Across the spring change the day count stays whole though 47 hours pass.
    const auto before = paris.startOfDay(2025, 3, 29).value();
    const auto after = paris.startOfDay(2025, 3, 31).value();
    EXPECT_EQ(paris.daysBetween(before, after), 2);
    EXPECT_EQ(paris.daysBetween(after, before), -2);
    EXPECT_EQ(paris.daysBetween(before, before + std::chrono::hours(23)), 0);
}

struct Expected {
    std::string text;  // the matched text
    int year, month, day;
    std::optional<int> hour = std::nullopt;
};

std::vector<Expected> detect(const std::string& text) {
    const GregorianCalendar utc("UTC", "en_US_POSIX");
    std::vector<Expected> result;
    for (const auto& date : DateDetector::matches(text, Date::fromMillisecondsSince1970(march10of2025 + 3600000), utc)) {
        result.push_back({std::string(date.range.of(text)), date.year, date.month, date.day, date.hour});
    }
    return result;
}

bool operator==(const Expected& a, const Expected& b) {
    return a.text == b.text && a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour;
}

void PrintTo(const Expected& e, std::ostream* os) {
    *os << "\"" << e.text << "\" " << e.year << "-" << e.month << "-" << e.day;
    if (e.hour) *os << " " << *e.hour << "h";
}

TEST(DateDetectorTest, FormsOfRunningText) {
    struct Case {
        std::string text;
        std::vector<Expected> expected;
    };
    const std::vector<Case> cases = {
        {"due 2025-03-14 please", {{"2025-03-14", 2025, 3, 14}}},
        {"ship it March 14th, 2026.", {{"March 14th, 2026", 2026, 3, 14}}},
        {"on Mar. 3 we meet", {{"Mar. 3", 2025, 3, 3}}},
        {"the 3rd of march", {{"the 3rd of march", 2025, 3, 3}}},
        {"14 SEPT 2024", {{"14 SEPT 2024", 2024, 9, 14}}},
        {"3/14/25 and 12/25", {{"3/14/25", 2025, 3, 14}, {"12/25", 2025, 12, 25}}},
        {"2/29 is fine without a year", {{"2/29", 2025, 2, 29}}},
        // The reference day is a Monday: its own name is today, Friday is four days on.
        {"monday at 5", {{"monday at 5", 2025, 3, 10, 5}}},
        {"Friday 9pm works", {{"Friday 9pm", 2025, 3, 14, 21}}},
        {"sunday at 10:30 a.m.", {{"sunday at 10:30 a.m.", 2025, 3, 16, 10}}},
        {"monday 5 people", {{"monday", 2025, 3, 10}}},
        // No day, a day the month lacks, a word that is only a month name.
        {"February 30", {}},
        {"2/29/2025 and 4/31", {}},
        {"I may go in march", {}},
        {"no dates here", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(detect(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace platform
