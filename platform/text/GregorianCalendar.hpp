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

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
