#pragma once
// Decides, for one instant, which calendar events are due for a reminder,
// an automatic start of a recording, or a late-join offer. Pure functions:
// the caller passes the events, its settings, the time and the occurrence
// keys it has already handled, and acts on the returned MonitorEvents.
//
// Windows (S = the event's start, K = its `dedupeKey`):
//   reminder    S − reminderMinutes×60 s ≤ now ≤ that + 90 s, once per K
//   autoStart   S − 5 s ≤ now ≤ S + 30 s            (mode autoStart only)
//   lateJoin    S + 30 s < now ≤ S + grace×60 s     (mode autoStart only)
// Minutes whose seconds do not fit 64 bits give no reminder and no late
// join: the products never overflow.

#include "core/calendar/CalendarEvent.hpp"
#include "core/calendar/CalendarSkip.hpp"

#include "base/Date.hpp"
#include "base/EnumTable.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tolvane {

enum class MeetingTriggerFilter { withLink, withParticipants, allEvents };
constexpr auto enumTable(MeetingTriggerFilter) {
    using enum MeetingTriggerFilter;
    return enumRawValues<MeetingTriggerFilter>(
        {{withLink, "withLink"}, {withParticipants, "withParticipants"}, {allEvents, "allEvents"}});
}

namespace MeetingMonitor {

struct Config {
    CalendarAutoStartMode mode = CalendarAutoStartMode::notify;
    std::int64_t reminderMinutes = 5;
    std::int64_t countdownSeconds = 5;
    MeetingTriggerFilter triggerFilter = MeetingTriggerFilter::withLink;
    std::int64_t lateJoinGraceMinutes = 10;
    std::set<std::string> excludedCalendarIdentifiers;
    std::set<std::string> skippedOccurrences;
    std::set<std::string> skippedEvents;

    bool operator==(const Config&) const = default;

    [[nodiscard]] static Config defaultConfig() { return Config{}; }

    // Eight keys; sets as arrays of strings.
    [[nodiscard]] nlohmann::json toJSON() const;
    // Every key required. Throws CalendarRecordDecodingError.
    [[nodiscard]] static Config fromJSON(const nlohmann::json& object);
};

struct CalendarCandidate {
    CalendarEvent event;
    std::optional<CalendarSkipScope> skipScope;

    [[nodiscard]] bool isSkipped() const { return skipScope.has_value(); }
    bool operator==(const CalendarCandidate&) const = default;
};

struct MonitorEvent {
    enum class Kind { reminderDue, autoStartDue, lateJoinAvailable };
    Kind kind;
    CalendarEvent event;
    bool operator==(const MonitorEvent&) const = default;
};

[[nodiscard]] bool passesTriggerFilter(const CalendarEvent& event, MeetingTriggerFilter filter);

// All-day, declined, excluded-calendar and filtered-out events are dropped;
// the rest keep their order, marked with the skip that applies.
[[nodiscard]] std::vector<CalendarCandidate> candidates(const std::vector<CalendarEvent>& events, const Config& config);

[[nodiscard]] std::vector<MonitorEvent> evaluate(const std::vector<CalendarCandidate>& candidates, const Date& now,
                                                 const Config& config, bool activeRecording,
                                                 const std::set<std::string>& remindedEventIds,
                                                 const std::set<std::string>& countdownShownEventIds);

[[nodiscard]] std::vector<MonitorEvent> evaluate(const std::vector<CalendarEvent>& events, const Date& now,
                                                 const Config& config, bool activeRecording,
                                                 const std::set<std::string>& remindedEventIds,
                                                 const std::set<std::string>& countdownShownEventIds);

}  // namespace MeetingMonitor

}  // namespace tolvane
