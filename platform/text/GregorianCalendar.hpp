#pragma once
// A Gregorian calendar in a time zone, with the first weekday of a locale.
// Day keys are "yyyy-MM-dd" of the local day. One calendar may be used from
// several threads; its calls are serialised.

#include "base/Date.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The local day of a date: year, month (1-12), day of the month (1-31) and
// weekday (1 is Sunday, 7 Saturday).
struct CalendarDay {
    int year = 0;
    int month = 0;
    int day = 0;
    int weekday = 0;
    bool operator==(const CalendarDay&) const = default;
};

class GregorianCalendar {
public:
    // The calendar of the current environment (read at each call).
    [[nodiscard]] static GregorianCalendar current();
    // A fixed time zone, e.g. "UTC" or "Europe/Paris", and locale.
    GregorianCalendar(std::string_view timeZoneIdentifier, std::string_view localeIdentifier);
    ~GregorianCalendar();
    GregorianCalendar(const GregorianCalendar&) = delete;
    GregorianCalendar& operator=(const GregorianCalendar&) = delete;
    GregorianCalendar(GregorianCalendar&&) noexcept;

    // "%04d-%02d-%02d" of the local year, month and day.
    [[nodiscard]] std::string dayKey(const tolvane::Date& date) const;
    [[nodiscard]] std::optional<tolvane::Date> startOfDay(const tolvane::Date& date) const;
    // Calendar arithmetic on days (a day across a DST change keeps its wall time).
    [[nodiscard]] std::optional<tolvane::Date> addingDays(const tolvane::Date& date, int days) const;
    [[nodiscard]] std::optional<tolvane::Date> addingWeeks(const tolvane::Date& date, int weeks) const;
    // The start of the calendar week that contains `date`.
    [[nodiscard]] std::optional<tolvane::Date> startOfWeek(const tolvane::Date& date) const;
    [[nodiscard]] bool isSameDay(const tolvane::Date& a, const tolvane::Date& b) const;
    // Start of the local day named by a "yyyy-MM-dd" key; none when it does not parse.
    [[nodiscard]] std::optional<tolvane::Date> dateFromDayKey(std::string_view key) const;

    // The local day of `date`.
    [[nodiscard]] std::optional<CalendarDay> day(const tolvane::Date& date) const;
    // The start of the local day with these numbers, counted leniently: a
    // month of 13 is January of the next year, day 32 of January is
    // February 1, day 0 the last day of the month before.
    [[nodiscard]] std::optional<tolvane::Date> startOfDay(int year, int month, int day) const;
    // The whole local days from `from` to `to`: the number of day steps that
    // fit between them, negative when `to` lies before `from`.
    [[nodiscard]] std::optional<int> daysBetween(const tolvane::Date& from, const tolvane::Date& to) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
