#include "core/text/SpokenDateParser.hpp"

#include "core/text/TextPatterns.hpp"
#include "platform/text/DateDetector.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/TextError.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <set>
#include <vector>

namespace tolvane::SpokenDateParser {
namespace {

using platform::GregorianCalendar;

constexpr std::array<std::string_view, 7> weekdayNames = {"sunday",   "monday", "tuesday", "wednesday",
                                                           "thursday", "friday", "saturday"};

constexpr std::array<std::string_view, 24> monthNames = {
    "january", "february", "march", "april", "may", "june", "july", "august", "september", "october", "november",
    "december", "jan", "feb", "mar", "apr", "jun", "jul", "aug", "sep", "sept", "oct", "nov", "dec"};

bool isLetterOrNumber(std::string_view character) {
    const auto scalars = platform::toUTF32(character);
    return !scalars.empty() && (platform::isLetter(scalars.front()) || platform::isNumber(scalars.front()));
}

// Maximal runs of letters and numbers; every other character separates.
std::set<std::string> tokens(std::string_view text) {
    std::set<std::string> result;
    std::string current;
    for (const auto& character : platform::graphemes(text)) {
        if (isLetterOrNumber(character)) {
            current += character;
        } else if (!current.empty()) {
            result.insert(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) result.insert(std::move(current));
    return result;
}

bool containsNumber(std::string_view text) {
    const auto scalars = platform::toUTF32(text);
    return std::any_of(scalars.begin(), scalars.end(), [](char32_t c) { return platform::isNumber(c); });
}

// The decimal number of group 1 of the first match.
std::optional<int> firstNumber(std::string_view pattern, std::string_view text) {
    const auto regex = detail::optionalRegex(pattern);
    if (!regex) return std::nullopt;
    std::optional<platform::RegexMatch> match;
    try {
        match = regex->firstMatch(text);
    } catch (const platform::TextError&) {
        return std::nullopt;
    }
    if (!match || !(*match)[1].matched) return std::nullopt;
    const auto& digits = (*match)[1].text;
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::optional<Date> relativeDate(std::string_view text, const Date& today, const GregorianCalendar& calendar) {
    const std::string lower = platform::lowercased(text);
    const auto words = tokens(lower);
    if (words.count("today") > 0) return today;
    if (words.count("tomorrow") > 0) return calendar.addingDays(today, 1);
    if (words.count("yesterday") > 0) return calendar.addingDays(today, -1);
    if (const auto days = firstNumber("\\bin (\\d{1,3}) days?\\b", lower)) return calendar.addingDays(today, *days);

    const bool hasMonth =
        std::any_of(monthNames.begin(), monthNames.end(), [&](std::string_view m) { return words.count(std::string(m)) > 0; });
    if (hasMonth) return std::nullopt;
    const auto todayDay = calendar.day(today);
    if (!todayDay) return std::nullopt;

    if (const auto day = firstNumber("\\bthe (\\d{1,2})(?:st|nd|rd|th)\\b", lower); day && *day >= 1 && *day <= 31) {
        // A day already past this month means that day of next month; the
        // calendar carries month 13 into January.
        const int month = *day < todayDay->day ? todayDay->month + 1 : todayDay->month;
        return calendar.startOfDay(todayDay->year, month, *day);
    }
    if (containsNumber(lower)) return std::nullopt;
    for (std::size_t i = 0; i < weekdayNames.size(); ++i) {
        if (words.count(std::string(weekdayNames[i])) == 0) continue;
        const int weekday = static_cast<int>(i) + 1;
        int delta = (weekday - todayDay->weekday + 7) % 7;
        if (delta == 0) delta = 7;
        return calendar.addingDays(today, delta);
    }
    return std::nullopt;
}

std::optional<Date> detectedDate(std::string_view text, const Date& today, const GregorianCalendar& calendar) {
    std::vector<platform::DetectedDate> matches;
    try {
        matches = platform::DateDetector::matches(text, today, calendar);
    } catch (const platform::TextError&) {
        return std::nullopt;
    }
    if (matches.empty()) return std::nullopt;
    const auto& match = matches.front();
    int year = match.year;
    const auto yearTest = detail::optionalRegex("\\b\\d{4}\\b");
    if (!detail::matchesAnywhere(yearTest, match.range.of(text))) {
        // Said without a year: this year, unless that day is long past.
        const auto todayDay = calendar.day(today);
        if (!todayDay) return std::nullopt;
        year = todayDay->year;
        if (const auto thisYear = calendar.startOfDay(year, match.month, match.day)) {
            if (calendar.daysBetween(*thisYear, today).value_or(0) >= 61) year += 1;
        }
    }
    return calendar.startOfDay(year, match.month, match.day);
}

}  // namespace

std::optional<Date> firstDate(std::string_view text, const Date& today, const GregorianCalendar& calendar) {
    const auto start = calendar.startOfDay(today);
    if (!start) return std::nullopt;
    if (auto date = relativeDate(text, *start, calendar)) return date;
    return detectedDate(text, *start, calendar);
}

std::string describe(const Date& date, const Date& today, const GregorianCalendar& calendar) {
    const auto from = calendar.startOfDay(today);
    const auto to = calendar.startOfDay(date);
    const int days = from && to ? calendar.daysBetween(*from, *to).value_or(0) : 0;
    std::string phrase;
    if (days == 0) {
        phrase = "today";
    } else if (days == 1) {
        phrase = "in 1 day";
    } else if (days == -1) {
        phrase = "1 day ago";
    } else if (days > 1) {
        phrase = "in " + std::to_string(days) + " days";
    } else {
        phrase = std::to_string(-static_cast<long long>(days)) + " days ago";
    }
    return iso(date, calendar) + " (" + phrase + ")";
}

std::string iso(const Date& date, const GregorianCalendar& calendar) {
    const auto day = calendar.day(date).value_or(platform::CalendarDay{});
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", day.year, day.month, day.day);
    return buffer;
}

}  // namespace tolvane::SpokenDateParser
