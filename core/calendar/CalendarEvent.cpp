#include "core/calendar/CalendarEvent.hpp"

#include "base/JSONFieldReader.hpp"
#include "base/NumberText.hpp"
#include "platform/text/DateFormatting.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace tolvane {

namespace {

using CalendarFieldReader = detail::JSONFieldReader<CalendarRecordDecodingError>;

template <class E>
E calendarEnumValue(const nlohmann::json& value, std::string_view key) {
    const std::string raw = CalendarFieldReader::asText(value, key);
    const auto parsed = fromRaw<E>(raw);
    if (!parsed) throw CalendarRecordDecodingError("\"" + std::string(key) + "\" has the unknown value \"" + raw + "\"");
    return *parsed;
}

constexpr std::int64_t calendarReferenceMilliseconds = Date::referenceDateSince1970Seconds * 1000;

void combineCalendarHash(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

std::size_t hashOptionalText(const std::optional<std::string>& text) {
    return text ? std::hash<std::string>{}(*text) : 0x5bd1e995;
}

}  // namespace

// ---------------------------------------------------------------- EventParticipant

nlohmann::json EventParticipant::toJSON() const {
    nlohmann::json o = nlohmann::json::object();
    if (email) o["email"] = *email;
    if (name) o["name"] = *name;
    o["status"] = std::string(rawValue(status));
    if (kind) o["kind"] = std::string(rawValue(*kind));
    return o;
}

EventParticipant EventParticipant::fromJSON(const nlohmann::json& object) {
    const CalendarFieldReader reader(object, "EventParticipant");
    EventParticipant participant;
    participant.email = reader.optionalText("email");
    participant.name = reader.optionalText("name");
    participant.status = calendarEnumValue<ParticipantStatus>(reader.required("status"), "status");
    if (const auto* kind = reader.present("kind")) participant.kind = calendarEnumValue<ParticipantKind>(*kind, "kind");
    return participant;
}

// ---------------------------------------------------------------- CalendarInfo

nlohmann::json CalendarInfo::toJSON() const {
    nlohmann::json o = nlohmann::json::object();
    o["id"] = id;
    o["title"] = title;
    if (sourceTitle) o["sourceTitle"] = *sourceTitle;
    return o;
}

CalendarInfo CalendarInfo::fromJSON(const nlohmann::json& object) {
    const CalendarFieldReader reader(object, "CalendarInfo");
    return CalendarInfo{reader.text("id"), reader.text("title"), reader.optionalText("sourceTitle")};
}

// ---------------------------------------------------------------- CalendarEvent

std::int64_t CalendarEvent::durationMinutes() const {
    // Whole seconds first, then whole minutes, both truncated toward zero.
    const std::int64_t seconds = (endTime - startTime).count() / 1000;
    return seconds / 60;
}

bool CalendarEvent::isNow(const Date& now) const { return startTime <= now && endTime >= now; }

bool CalendarEvent::startsWithin(std::int64_t minutes, const Date& now) const {
    if (minutes <= 0 || startTime <= now) return false;
    // now + minutes × 60 s, saturating: a limit past the last date reaches every start.
    std::int64_t span = 0;
    std::int64_t limit = 0;
    if (__builtin_mul_overflow(minutes, std::int64_t{60000}, &span) ||
        __builtin_add_overflow(now.millisecondsSince1970(), span, &limit)) {
        return true;
    }
    return startTime.millisecondsSince1970() <= limit;
}

double CalendarEvent::timeUntilStart(const Date& now) const { return startTime.timeIntervalSince(now); }

std::string CalendarEvent::formattedTimeRange() const {
    const auto formatter = platform::DateFormatter::withStyles(platform::DateStyle::none, platform::DateStyle::shortStyle);
    return formatter.format(startTime.millisecondsSince1970()) + " - " + formatter.format(endTime.millisecondsSince1970());
}

std::string CalendarEvent::dedupeKey() const {
    const std::int64_t seconds = (startTime.millisecondsSince1970() - calendarReferenceMilliseconds) / 1000;
    return id + "|" + std::to_string(seconds);
}

const std::string& CalendarEvent::eventKey() const { return externalId ? *externalId : id; }

bool CalendarEvent::isMeeting() const { return !participants.empty() || meetUrl.has_value(); }

bool CalendarEvent::userDeclined() const { return userStatus == EventParticipant::ParticipantStatus::declined; }

nlohmann::json CalendarEvent::toJSON(const JSONEncoder& encoder) const {
    nlohmann::json o = nlohmann::json::object();
    o["id"] = id;
    o["title"] = title;
    o["startTime"] = encoder.dateValue(startTime);
    o["endTime"] = encoder.dateValue(endTime);
    if (location) o["location"] = *location;
    if (meetUrl) o["meetUrl"] = *meetUrl;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& participant : participants) list.push_back(participant.toJSON());
    o["participants"] = std::move(list);
    if (organizer) o["organizer"] = organizer->toJSON();
    o["isAllDay"] = isAllDay;
    if (calendarName) o["calendarName"] = *calendarName;
    if (calendarIdentifier) o["calendarIdentifier"] = *calendarIdentifier;
    if (userStatus) o["userStatus"] = std::string(rawValue(*userStatus));
    if (externalId) o["externalId"] = *externalId;
    o["isRecurring"] = isRecurring;
    o["syncedAt"] = encoder.dateValue(syncedAt);
    return o;
}

CalendarEvent CalendarEvent::fromJSON(const nlohmann::json& object, JSONDateForm dateForm, const Date& now) {
    const CalendarFieldReader reader(object, "CalendarEvent");
    CalendarEvent event;
    event.id = reader.text("id");
    event.title = reader.text("title");
    event.startTime = reader.date("startTime", dateForm);
    event.endTime = reader.date("endTime", dateForm);
    event.location = reader.optionalText("location");
    event.meetUrl = reader.optionalText("meetUrl");
    if (reader.present("participants")) {
        for (const auto& participant : reader.array("participants")) {
            event.participants.push_back(EventParticipant::fromJSON(participant));
        }
    }
    if (const auto* organizer = reader.present("organizer")) event.organizer = EventParticipant::fromJSON(*organizer);
    event.isAllDay = reader.optionalBoolean("isAllDay").value_or(false);
    event.calendarName = reader.optionalText("calendarName");
    event.calendarIdentifier = reader.optionalText("calendarIdentifier");
    if (const auto* status = reader.present("userStatus")) {
        event.userStatus = calendarEnumValue<EventParticipant::ParticipantStatus>(*status, "userStatus");
    }
    event.externalId = reader.optionalText("externalId");
    event.isRecurring = reader.optionalBoolean("isRecurring").value_or(false);
    event.syncedAt = reader.optionalDate("syncedAt", dateForm).value_or(now);
    return event;
}

}  // namespace tolvane

std::size_t std::hash<tolvane::EventParticipant>::operator()(const tolvane::EventParticipant& p) const noexcept {
    std::size_t seed = 0;
    tolvane::combineCalendarHash(seed, tolvane::hashOptionalText(p.email));
    tolvane::combineCalendarHash(seed, tolvane::hashOptionalText(p.name));
    tolvane::combineCalendarHash(seed, static_cast<std::size_t>(p.status));
    tolvane::combineCalendarHash(seed, p.kind ? static_cast<std::size_t>(*p.kind) + 1 : 0);
    return seed;
}

std::size_t std::hash<tolvane::CalendarInfo>::operator()(const tolvane::CalendarInfo& info) const noexcept {
    std::size_t seed = std::hash<std::string>{}(info.id);
    tolvane::combineCalendarHash(seed, std::hash<std::string>{}(info.title));
    tolvane::combineCalendarHash(seed, tolvane::hashOptionalText(info.sourceTitle));
    return seed;
}
