#pragma once
// The calendar day a short spoken phrase names, and a date described as text.
//
// `firstDate` tries the relative words first, on the lower-cased text:
// "today", "tomorrow", "yesterday" (as words: "Yesterday's notes" counts),
// "in N days", then, unless a month name is present, "the 5th" (this month,
// or next month once that day has passed), then, when the text holds no
// number, a weekday name: always the next such day after today, a week ahead
// when today has that weekday. Anything else goes to the date detector
// (platform/text/DateDetector.hpp); a detected day without a four-digit year
// is taken in today's year, unless that day lies 61 or more days back, when
// it means next year.
//
// Days are those of the calendar given; results are the start of the day.
// Pure and safe to use from any thread.

#include "base/Date.hpp"
#include "platform/text/GregorianCalendar.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::SpokenDateParser {

[[nodiscard]] std::optional<Date> firstDate(std::string_view text, const Date& today,
                                            const platform::GregorianCalendar& calendar);

// The day in ISO form followed by a relative phrase: "2025-03-14 (in 3 days)",
// "… (today)", "… (1 day ago)".
[[nodiscard]] std::string describe(const Date& date, const Date& today, const platform::GregorianCalendar& calendar);

// "%04d-%02d-%02d" of the date's day (zeros when the calendar gives none).
[[nodiscard]] std::string iso(const Date& date, const platform::GregorianCalendar& calendar);

}  // namespace tolvane::SpokenDateParser
