#include "core/calendar/MeetingMonitor.hpp"

#include "base/JSONFieldReader.hpp"

#include <nlohmann/json.hpp>

namespace tolvane::MeetingMonitor {

namespace {

using MonitorConfigReader = detail::JSONFieldReader<CalendarRecordDecodingError>;

// `minutes` × 60 000 ms; none when it does not fit 64 bits.
std::optional<std::int64_t> monitorMinutesAsMilliseconds(std::int64_t minutes) {
    std::int64_t result = 0;
    if (__builtin_mul_overflow(minutes, std::int64_t{60000}, &result)) return std::nullopt;
    return result;
}

// `base` + `offset`; none when it leaves 64 bits.
std::optional<std::int64_t> monitorOffset(std::int64_t base, std::int64_t offset) {
    std::int64_t result = 0;
    if (__builtin_add_overflow(base, offset, &result)) return std::nullopt;
    return result;
}

nlohmann::json monitorStringArray(const std::set<std::string>& values) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& value : values) array.push_back(value);
    return array;
}

std::set<std::string> monitorStringSet(const MonitorConfigReader& reader, std::string_view key) {
    std::set<std::string> values;
    for (const auto& value : reader.array(key)) values.insert(MonitorConfigReader::asText(value, key));
    return values;
}

template <class E>
E monitorEnumValue(const MonitorConfigReader& reader, std::string_view key) {
    const std::string raw = reader.text(key);
    const auto parsed = fromRaw<E>(raw);
    if (!parsed) throw CalendarRecordDecodingError("\"" + std::string(key) + "\" has the unknown value \"" + raw + "\"");
    return *parsed;
}

bool monitorAllowsAutoStart(const std::optional<EventParticipant::ParticipantStatus>& status) {
    using Status = EventParticipant::ParticipantStatus;
    return !status || *status == Status::accepted || *status == Status::tentative || *status == Status::unknown;
}

}  // namespace

nlohmann::json Config::toJSON() const {
    nlohmann::json o = nlohmann::json::object();
    o["mode"] = std::string(rawValue(mode));
    o["reminderMinutes"] = reminderMinutes;
    o["countdownSeconds"] = countdownSeconds;
    o["triggerFilter"] = std::string(rawValue(triggerFilter));
    o["lateJoinGraceMinutes"] = lateJoinGraceMinutes;
    o["excludedCalendarIdentifiers"] = monitorStringArray(excludedCalendarIdentifiers);
    o["skippedOccurrences"] = monitorStringArray(skippedOccurrences);
    o["skippedEvents"] = monitorStringArray(skippedEvents);
    return o;
}

Config Config::fromJSON(const nlohmann::json& object) {
    const MonitorConfigReader reader(object, "MeetingMonitor.Config");
    Config config;
    config.mode = monitorEnumValue<CalendarAutoStartMode>(reader, "mode");
    config.reminderMinutes = reader.integer("reminderMinutes");
    config.countdownSeconds = reader.integer("countdownSeconds");
    config.triggerFilter = monitorEnumValue<MeetingTriggerFilter>(reader, "triggerFilter");
    config.lateJoinGraceMinutes = reader.integer("lateJoinGraceMinutes");
    config.excludedCalendarIdentifiers = monitorStringSet(reader, "excludedCalendarIdentifiers");
    config.skippedOccurrences = monitorStringSet(reader, "skippedOccurrences");
    config.skippedEvents = monitorStringSet(reader, "skippedEvents");
    return config;
}

bool passesTriggerFilter(const CalendarEvent& event, MeetingTriggerFilter filter) {
    switch (filter) {
        case MeetingTriggerFilter::withLink: return event.meetUrl.has_value();
        case MeetingTriggerFilter::withParticipants: return !event.participants.empty();
        case MeetingTriggerFilter::allEvents: return true;
    }
    return false;
}

std::vector<CalendarCandidate> candidates(const std::vector<CalendarEvent>& events, const Config& config) {
    std::vector<CalendarCandidate> result;
    for (const auto& event : events) {
        if (event.isAllDay || event.userDeclined()) continue;
        if (event.calendarIdentifier && config.excludedCalendarIdentifiers.contains(*event.calendarIdentifier)) continue;
        if (!passesTriggerFilter(event, config.triggerFilter)) continue;
        result.push_back({event, CalendarSkip::matches(event, config.skippedOccurrences, config.skippedEvents)});
    }
    return result;
}

std::vector<MonitorEvent> evaluate(const std::vector<CalendarCandidate>& candidates, const Date& now,
                                   const Config& config, bool activeRecording,
                                   const std::set<std::string>& remindedEventIds,
                                   const std::set<std::string>& countdownShownEventIds) {
    std::vector<MonitorEvent> due;
    if (config.mode == CalendarAutoStartMode::off || candidates.empty()) return due;
    const bool startsAllowed = config.mode == CalendarAutoStartMode::autoStart && !activeRecording;
    const std::int64_t t = now.millisecondsSince1970();
    const auto reminderLead = monitorMinutesAsMilliseconds(config.reminderMinutes);
    const auto grace = monitorMinutesAsMilliseconds(config.lateJoinGraceMinutes);
    for (const auto& candidate : candidates) {
        if (candidate.isSkipped()) continue;
        const auto& event = candidate.event;
        const std::int64_t s = event.startTime.millisecondsSince1970();
        const std::string key = event.dedupeKey();
        if (config.reminderMinutes >= 1 && reminderLead && !remindedEventIds.contains(key)) {
            const auto from = monitorOffset(s, -*reminderLead);
            const auto until = from ? monitorOffset(*from, 90000) : std::nullopt;
            if (from && until && *from <= t && t <= *until) due.push_back({MonitorEvent::Kind::reminderDue, event});
        }
        if (startsAllowed && !countdownShownEventIds.contains(key) && monitorAllowsAutoStart(event.userStatus)) {
            const auto startFrom = monitorOffset(s, -5000);
            const auto startUntil = monitorOffset(s, 30000);
            const auto lateUntil = grace ? monitorOffset(s, *grace) : std::nullopt;
            if (startFrom && startUntil && *startFrom <= t && t <= *startUntil) {
                due.push_back({MonitorEvent::Kind::autoStartDue, event});
            } else if (startUntil && lateUntil && *startUntil < t && t <= *lateUntil) {
                due.push_back({MonitorEvent::Kind::lateJoinAvailable, event});
            }
        }
    }
    return due;
}

std::vector<MonitorEvent> evaluate(const std::vector<CalendarEvent>& events, const Date& now, const Config& config,
                                   bool activeRecording, const std::set<std::string>& remindedEventIds,
                                   const std::set<std::string>& countdownShownEventIds) {
    return evaluate(candidates(events, config), now, config, activeRecording, remindedEventIds, countdownShownEventIds);
}

}  // namespace tolvane::MeetingMonitor
