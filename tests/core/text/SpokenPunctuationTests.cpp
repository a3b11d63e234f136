#include "core/text/SpokenDateParser.hpp"
#include "core/text/SpokenPunctuation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvane {
namespace {

TEST(SpokenPunctuation, PhrasesBecomeMarksAndLiteralKeepsThem) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"is it ready question mark", "is it ready?"},
        {"is it ready , question mark .", "is it ready?"},
        {"great exclamation point!!", "great!"},
        {"wait question mark, and then", "wait? and then"},
        {"ready, question mark. Next", "ready? Next"},
        {"Question Mark at the start", "? at the start"},
        {"question\n  mark", "?"},
        {"questionmark and question marks", "questionmark and question marks"},
        {"xquestion mark", "xquestion mark"},
        {"use a literal question mark", "use a question mark"},
        {"LITERAL question mark", "question mark"},
        {"dit: littéral point d'interrogation", "dit: point d'interrogation"},
        {"literal question mark and literal exclamation mark", "question mark and exclamation mark"},
        {"c'est vrai point d\u2019interrogation", "c'est vrai?"},
        {"wirklich Fragezeichen", "wirklich?"},
        {"これは何疑問符", "これは何？"},
        {"好的感叹号", "好的！"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(SpokenPunctuation::apply(text), expected) << text;
}

TEST(SpokenPunctuation, ListsAreLongestFirstKeepingTheListedOrderOfEqualLengths) {
    const auto& commands = SpokenPunctuation::commands();
    ASSERT_EQ(commands.size(), 29u);
    EXPECT_EQ(commands.front().phrase, "punto de interrogación");
    EXPECT_EQ(commands.back().phrase, "問號");
    EXPECT_EQ(SpokenPunctuation::literalPrefixes().front(), "dosłownie");
    EXPECT_EQ(SpokenPunctuation::literalPrefixes().back(), "literal");
}

class SpokenDateParserTest : public ::testing::Test {
protected:
    platform::GregorianCalendar calendar{"America/New_York", "en_US_POSIX"};

    // Noon of a local day.
    Date at(int year, int month, int day) const {
        return calendar.startOfDay(year, month, day).value() + std::chrono::hours(12);
    }
    std::optional<std::string> parsed(const std::string& text, const Date& today) const {
        const auto date = SpokenDateParser::firstDate(text, today, calendar);
        if (!date) return std::nullopt;
        EXPECT_EQ(calendar.startOfDay(*date), date) << text << ": not the start of a day";
        return SpokenDateParser::iso(*date, calendar);
    }
};

TEST_F(SpokenDateParserTest, RelativeWordsCountFromToday) {
    const Date monday10 = at(2025, 3, 10);
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"today", "2025-03-10"},
        {"tomorrow", "2025-03-11"},
        {"Yesterday's notes", "2025-03-09"},
        {"in 3 days", "2025-03-13"},
        {"In 12 Days", "2025-03-22"},
        {"the 3rd", "2025-04-03"},   // already past this month
        {"the 10th", "2025-03-10"},  // today
        {"the 31st", "2025-03-31"},
        {"monday", "2025-03-17"},  // a week on, never today
        {"see you friday", "2025-03-14"},
        {"friday or monday", "2025-03-17"},  // weekday names are tried Sunday first
        {"monday at 5", "2025-03-10"},       // a number: the detector decides, and keeps today
        {"the 3rd of march", "2025-03-03"},  // a month name: the detector decides
        {"no day here", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parsed(text, monday10), expected) << text;

    // "The 31st" after the 31st of a 30-day month carries into the month after.
    EXPECT_EQ(parsed("the 31st", at(2025, 12, 31)), "2025-12-31");
    EXPECT_EQ(parsed("the 30th", at(2025, 12, 31)), "2026-01-30");
    EXPECT_EQ(parsed("the 31st", at(2025, 1, 31)), "2025-01-31");
    EXPECT_EQ(parsed("the 30th", at(2025, 1, 31)), "2025-03-02");
}

TEST_F(SpokenDateParserTest, DetectedDayWithoutYearMovesToNextYearOnlyWhenLongPast) {
    const Date today = at(2025, 6, 30);
    // April 30 lies 61 days back, May 1 60 days.
    EXPECT_EQ(parsed("we met on April 30", today), "2026-04-30");
    EXPECT_EQ(parsed("we met on May 1st", today), "2025-05-01");
    EXPECT_EQ(parsed("we met on April 30, 2025", today), "2025-04-30");
    EXPECT_EQ(parsed("due 1/15", today), "2026-01-15");
    EXPECT_EQ(parsed("due 2024-01-15", today), "2024-01-15");
}

TEST_F(SpokenDateParserTest, DescribeAddsARelativePhrase) {
    const Date today = at(2025, 3, 10);
    const std::vector<std::pair<Date, std::string>> cases = {
        {today - std::chrono::hours(11), "2025-03-10 (today)"},
        {at(2025, 3, 9), "2025-03-09 (1 day ago)"},
        {at(2025, 3, 11), "2025-03-11 (in 1 day)"},
        {at(2025, 3, 20), "2025-03-20 (in 10 days)"},
        {at(2025, 2, 28), "2025-02-28 (10 days ago)"},
    };
    for (const auto& [date, expected] : cases) EXPECT_EQ(SpokenDateParser::describe(date, today, calendar), expected);
}

}  // namespace
}  // namespace tolvane
