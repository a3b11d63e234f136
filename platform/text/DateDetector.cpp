#include "platform/text/DateDetector.hpp"

#include "platform/text/Regex.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

namespace platform {
namespace {

using tolvane::Date;

enum class Form { iso, monthFirst, dayFirst, numeric, weekday };

constexpr std::string_view monthAlternatives =
    "(january|february|march|april|may|june|july|august|september|october|november|december|"
    "jan|feb|mar|apr|jun|jul|aug|sept|sep|oct|nov|dec)\\b\\.?";

constexpr std::array<std::string_view, 12> monthNames = {"january", "february", "march",     "april",
                                                          "may",     "june",     "july",      "august",
                                                          "september", "october", "november", "december"};

constexpr std::array<std::string_view, 7> weekdayNames = {"sunday",   "monday", "tuesday", "wednesday",
                                                           "thursday", "friday", "saturday"};

struct Pattern {
    Form form;
    Regex regex;
};

const std::vector<Pattern>& patterns() {
    static const std::vector<Pattern> list = [] {
        const std::string month(monthAlternatives);
        const std::string ordinalDay = "(\\d{1,2})(?:st|nd|rd|th)?\\b";
        const std::string year = "(?:,?\\s*(\\d{4})\\b)?";
        const RegexOptions options{.caseInsensitive = true};
        std::vector<Pattern> built;
        built.push_back({Form::iso, Regex("\\b(\\d{4})-(\\d{1,2})-(\\d{1,2})\\b", options)});
        built.push_back({Form::monthFirst, Regex("\\b" + month + "\\s+(?:the\\s+)?" + ordinalDay + year, options)});
        built.push_back(
            {Form::dayFirst, Regex("\\b(?:the\\s+)?" + ordinalDay + "\\s+(?:of\\s+)?" + month + year, options)});
        built.push_back({Form::numeric, Regex("\\b(\\d{1,2})/(\\d{1,2})(?:/(\\d{4}|\\d{2}))?\\b", options)});
        built.push_back({Form::weekday,
                         Regex("\\b(sunday|monday|tuesday|wednesday|thursday|friday|saturday)\\b"
                               "(?:\\s+(at\\s+)?(\\d{1,2})(?::(\\d{2}))?(?:\\s*([ap])\\.?m\\b\\.?)?)?",
                               options)});
        return built;
    }();
    return list;
}

std::optional<int> groupNumber(const RegexGroup& group) {
    if (!group.matched) return std::nullopt;
    int value = 0;
    const auto* begin = group.text.data();
    const auto* end = begin + group.text.size();
    const auto [next, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || next != end) return std::nullopt;
    return value;
}

std::optional<int> monthNumber(std::string_view name) {
    std::string lower = lowercased(name);
    if (!lower.empty() && lower.back() == '.') lower.pop_back();
    for (std::size_t i = 0; i < monthNames.size(); ++i) {
        if (monthNames[i] == lower || (lower.size() >= 3 && monthNames[i].starts_with(lower))) {
            return static_cast<int>(i) + 1;
        }
    }
    return std::nullopt;
}

int daysInMonth(std::optional<int> year, int month) {
    static constexpr std::array<int, 12> lengths = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && year) {
        const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
        return leap ? 29 : 28;
    }
    return lengths.at(static_cast<std::size_t>(month - 1));
}

bool isValidDay(std::optional<int> year, int month, int day) {
    return month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
}

// The day a weekday name gives: the nearest such day from the reference day on.
std::optional<DetectedDate> weekdayDate(const RegexMatch& match, const CalendarDay& reference, const Date& referenceDate,
                                        const GregorianCalendar& calendar) {
    const std::string name = lowercased(match[1].text);
    const auto found = std::find(weekdayNames.begin(), weekdayNames.end(), name);
    if (found == weekdayNames.end()) return std::nullopt;
    const int weekday = static_cast<int>(found - weekdayNames.begin()) + 1;
    const int ahead = (weekday - reference.weekday + 7) % 7;
    const auto date = calendar.addingDays(referenceDate, ahead);
    if (!date) return std::nullopt;
    const auto day = calendar.day(*date);
    if (!day) return std::nullopt;

    DetectedDate result;
    result.range = match[1].range;
    result.year = day->year;
    result.month = day->month;
    result.day = day->day;
    // A bare number after the name ("monday 5 people") is no time: a time
    // needs "at", minutes or a.m./p.m.
    const bool hasTime = match[3].matched && (match[2].matched || match[4].matched || match[5].matched);
    if (!hasTime) return result;
    int hour = groupNumber(match[3]).value_or(-1);
    const int minute = match[4].matched ? groupNumber(match[4]).value_or(-1) : 0;
    if (match[5].matched) {
        if (hour < 1 || hour > 12) return result;
        const bool pm = lowercased(match[5].text) == "p";
        hour = hour % 12 + (pm ? 12 : 0);
    }
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return result;
    result.range = match.range();
    result.hour = hour;
    result.minute = minute;
    return result;
}

std::optional<DetectedDate> resolve(Form form, const RegexMatch& match, const CalendarDay& reference,
                                    const Date& referenceDate, const GregorianCalendar& calendar) {
    std::optional<int> year;
    std::optional<int> month;
    std::optional<int> day;
    switch (form) {
        case Form::iso:
            year = groupNumber(match[1]);
            month = groupNumber(match[2]);
            day = groupNumber(match[3]);
            break;
        case Form::monthFirst:
            month = monthNumber(match[1].text);
            day = groupNumber(match[2]);
            year = groupNumber(match[3]);
            break;
        case Form::dayFirst:
            day = groupNumber(match[1]);
            month = monthNumber(match[2].text);
            year = groupNumber(match[3]);
            break;
        case Form::numeric:
            month = groupNumber(match[1]);
            day = groupNumber(match[2]);
            year = groupNumber(match[3]);
            if (year && match[3].text.size() == 2) *year += 2000;
            break;
        case Form::weekday: return weekdayDate(match, reference, referenceDate, calendar);
    }
    if (!month || !day || !isValidDay(year, *month, *day)) return std::nullopt;
    DetectedDate result;
    result.range = match.range();
    result.year = year.value_or(reference.year);
    result.month = *month;
    result.day = *day;
    return result;
}

}  // namespace

std::vector<DetectedDate> DateDetector::matches(std::string_view text, const Date& reference,
                                                const GregorianCalendar& calendar) {
    const auto referenceDay = calendar.day(reference);
    if (!referenceDay || text.empty()) return {};
    std::vector<DetectedDate> found;
    for (const auto& pattern : patterns()) {
        for (const auto& match : pattern.regex.matches(text)) {
            if (auto date = resolve(pattern.form, match, *referenceDay, reference, calendar)) {
                found.push_back(*date);
            }
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const DetectedDate& a, const DetectedDate& b) {
        if (a.range.begin != b.range.begin) return a.range.begin < b.range.begin;
        return a.range.end > b.range.end;
    });
    std::vector<DetectedDate> result;
    for (const auto& date : found) {
        if (!result.empty() && date.range.begin < result.back().range.end) continue;
        result.push_back(date);
    }
    return result;
}

}  // namespace platform
