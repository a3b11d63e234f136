#pragma once
// The user's calendar as the dictation statistics see it: Gregorian, in the
// current time zone (TZ, else the host's), with the first weekday of the
// current locale. Day keys are "yyyy-MM-dd" of the local day.

#include "base/Date.hpp"
#include "platform/text/GregorianCalendar.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

class DictationCalendar {
public:
    // The calendar of the current environment (read at each call).
    [[nodiscard]] static DictationCalendar current();
    // A fixed time zone, e.g. "UTC" or "Europe/Paris", and locale.
    DictationCalendar(std::string_view timeZoneIdentifier, std::string_view localeIdentifier);
    ~DictationCalendar();
    DictationCalendar(const DictationCalendar&) = delete;
    DictationCalendar& operator=(const DictationCalendar&) = delete;
    DictationCalendar(DictationCalendar&&) noexcept;
    explicit DictationCalendar(platform::GregorianCalendar calendar);

    // "%04d-%02d-%02d" of the local year, month and day.
    [[nodiscard]] std::string dayKey(const Date& date) const;
    [[nodiscard]] std::optional<Date> startOfDay(const Date& date) const;
    // Calendar arithmetic on days (a day across a DST change keeps its wall time).
    [[nodiscard]] std::optional<Date> addingDays(const Date& date, int days) const;
    [[nodiscard]] std::optional<Date> addingWeeks(const Date& date, int weeks) const;
    // The start of the calendar week that contains `date`.
    [[nodiscard]] std::optional<Date> startOfWeek(const Date& date) const;
    [[nodiscard]] bool isSameDay(const Date& a, const Date& b) const;
    // Start of the local day named by a "yyyy-MM-dd" key; none when it does not parse.
    [[nodiscard]] std::optional<Date> dateFromDayKey(std::string_view key) const;

private:
    platform::GregorianCalendar calendar_;
};

}  // namespace tolvane
