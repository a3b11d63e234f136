#pragma once
// Finds the calendar days that English running text names.
//
// Recognised forms, matched without regard to letter case:
// - ISO days: "2025-03-14";
// - month first: "March 14", "Mar. 14th", "March 14th, 2025", "march the 3rd";
// - day first: "14 March", "14th of March 2025", "the 3rd of march";
// - numbers, month first: "3/14", "3/14/25", "03/14/2025" (a two-digit year
//   is 2000 and up);
// - weekday names, with an optional time: "friday", "Monday at 5",
//   "monday at 10:30 pm", "tuesday 9am".
// Month names may be written in full or as "jan" … "dec" (also "sept"),
// optionally followed by a period. A day that the month does not have
// ("February 30", "4/31") is not a date; February 29 passes when no year is
// named.
//
// A weekday names the nearest such day from the reference day onward (the
// reference day itself when it has that weekday); a day without a year
// takes the reference day's year. Matches come in text order and never
// overlap; where two forms start at the same place, the longer wins.
// Like Regex, it throws TextError (regularExpressionFailed) only when the
// matching itself cannot finish. Pure apart from the calendar it is given;
// safe to use from any thread.

#include "platform/text/GregorianCalendar.hpp"
#include "platform/text/Text.hpp"

#include "base/Date.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace platform {

struct DetectedDate {
    // The bytes of the text that name the day (and its time, when given).
    Utf8Range range;
    int year = 0;
    int month = 0;
    int day = 0;
    // The time of day, 0-23 and 0-59, when the text gives one.
    std::optional<int> hour;
    std::optional<int> minute;
    bool operator==(const DetectedDate&) const = default;
};

namespace DateDetector {

// Every date of `text`, resolved against the local day of `reference` in `calendar`.
[[nodiscard]] std::vector<DetectedDate> matches(std::string_view text, const tolvane::Date& reference,
                                                const GregorianCalendar& calendar);

}  // namespace DateDetector

}  // namespace platform
