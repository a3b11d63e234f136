#pragma once
// Which stored skip applies to a calendar event, and the trimming of old
// occurrence skips. Occurrence skips are `dedupeKey`s ("<id>|<seconds since
// 2001>"), event skips `eventKey`s (the external identifier, else the id);
// both lists live in the calendar auto-start preferences.

#include "core/calendar/CalendarEvent.hpp"

#include "base/Date.hpp"
#include "base/EnumTable.hpp"

#include <optional>
#include <set>
#include <string>

namespace tolvane {

enum class CalendarSkipScope { occurrence, event };
constexpr auto enumTable(CalendarSkipScope) {
    using enum CalendarSkipScope;
    return enumRawValues<CalendarSkipScope>({{occurrence, "occurrence"}, {event, "event"}});
}

namespace CalendarSkip {

[[nodiscard]] const std::string& eventKey(const CalendarEvent& event);

// `event` when the event key is skipped, else `occurrence` when the
// occurrence key is, else none. Keys compare as exact strings.
[[nodiscard]] std::optional<CalendarSkipScope> matches(const CalendarEvent& event, const std::set<std::string>& occurrences,
                                                       const std::set<std::string>& events);

// The occurrence keys whose start lies no more than `maxAgeSeconds` before
// `now`. An entry without "|", or whose text after the last "|" is not
// wholly a number, stays.
[[nodiscard]] std::set<std::string> prunedOccurrences(const std::set<std::string>& occurrences, const Date& now,
                                                      double maxAgeSeconds);

}  // namespace CalendarSkip

}  // namespace tolvane
