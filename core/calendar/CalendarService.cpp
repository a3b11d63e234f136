#include "core/calendar/CalendarService.hpp"

#include "core/calendar/MeetingLinkParser.hpp"
#include "platform/calendar/CalendarStore.hpp"
#include "platform/log/Logger.hpp"
#include "platform/text/GregorianCalendar.hpp"

#include <algorithm>
#include <limits>

namespace tolvane {

namespace {

const platform::Logger& calendarServiceLogger() {
    static const platform::Logger logger("com.tolvane", "CalendarService");
    return logger;
}

// The platform's default text of a date: "2025-03-29 08:00:00 +0000".
std::string calendarDateDescription(const Date& date) { return date.databaseString().substr(0, 19) + " +0000"; }

// `date` moved by `milliseconds`, held inside the range of dates.
Date calendarClampedOffset(const Date& date, std::int64_t milliseconds) {
    std::int64_t result = 0;
    if (__builtin_add_overflow(date.millisecondsSince1970(), milliseconds, &result)) {
        result = milliseconds > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return Date::fromMillisecondsSince1970(result);
}

// `minutes` × 60 000 ms, saturating.
std::int64_t calendarMinutesAsMilliseconds(std::int64_t minutes) {
    std::int64_t result = 0;
    if (__builtin_mul_overflow(minutes, std::int64_t{60000}, &result)) {
        return minutes > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return result;
}

EventParticipant::ParticipantStatus calendarParticipantStatus(platform::CalendarParticipantStatus status) {
    using Status = EventParticipant::ParticipantStatus;
    switch (status) {
        case platform::CalendarParticipantStatus::pending: return Status::pending;
        case platform::CalendarParticipantStatus::accepted: return Status::accepted;
        case platform::CalendarParticipantStatus::declined: return Status::declined;
        case platform::CalendarParticipantStatus::tentative: return Status::tentative;
        default: return Status::unknown;
    }
}

EventParticipant::ParticipantKind calendarParticipantKind(platform::CalendarParticipantType type) {
    using Kind = EventParticipant::ParticipantKind;
    switch (type) {
        case platform::CalendarParticipantType::person: return Kind::person;
        case platform::CalendarParticipantType::room: return Kind::room;
        case platform::CalendarParticipantType::resource: return Kind::resource;
        case platform::CalendarParticipantType::group: return Kind::group;
        default: return Kind::unknown;
    }
}

void sortCalendarEventsByStart(std::vector<CalendarEvent>& events) {
    std::stable_sort(events.begin(), events.end(),
                     [](const CalendarEvent& a, const CalendarEvent& b) { return a.startTime < b.startTime; });
}

}  // namespace

// ---------------------------------------------------------------- CalendarError

std::string CalendarError::description() const {
    switch (kind_) {
        case Kind::permissionDenied:
            return "Calendar access denied. Please grant access in System Settings > Privacy & Security > Calendars.";
        case Kind::fetchFailed: return "Failed to fetch calendar events: " + message_;
    }
    return {};
}

// ---------------------------------------------------------------- CalendarServicing

std::vector<CalendarEvent> CalendarServicing::fetchUpcomingEvents(std::optional<std::int64_t> days) {
    return fetchUpcomingEvents(Date(), days);
}

// ---------------------------------------------------------------- CalendarService

CalendarService& CalendarService::shared() {
    static CalendarService service(platform::sharedCalendarStore(), [] { return Date(); });
    return service;
}

std::string CalendarService::settingsURL() { return platform::sharedCalendarStore()->settingsURL(); }

CalendarService::CalendarService() : CalendarService(platform::makeCalendarStore(), [] { return Date(); }) {}

CalendarService::CalendarService(std::shared_ptr<platform::CalendarStore> store, Now now)
    : store_(std::move(store)), now_(std::move(now)) {}

std::int64_t CalendarService::lookAheadDays() const {
    std::lock_guard lock(mutex_);
    return settings_.lookAheadDays;
}

void CalendarService::setLookAheadDays(std::int64_t days) {
    std::lock_guard lock(mutex_);
    settings_.lookAheadDays = days;
}

bool CalendarService::excludeAllDay() const {
    std::lock_guard lock(mutex_);
    return settings_.excludeAllDay;
}

void CalendarService::setExcludeAllDay(bool exclude) {
    std::lock_guard lock(mutex_);
    settings_.excludeAllDay = exclude;
}

bool CalendarService::excludeDeclined() const {
    std::lock_guard lock(mutex_);
    return settings_.excludeDeclined;
}

void CalendarService::setExcludeDeclined(bool exclude) {
    std::lock_guard lock(mutex_);
    settings_.excludeDeclined = exclude;
}

CalendarPermissionStatus CalendarService::permissionStatus() const {
    switch (store_->authorizationStatus()) {
        case platform::CalendarAuthorizationStatus::notDetermined: return PermissionStatus::notDetermined;
        case platform::CalendarAuthorizationStatus::fullAccess: return PermissionStatus::granted;
        default: return PermissionStatus::denied;
    }
}

bool CalendarService::hasCalendars() {
    if (store_->authorizationStatus() != platform::CalendarAuthorizationStatus::fullAccess) return false;
    store_->reset();
    return !store_->calendars().empty();
}

bool CalendarService::requestPermission() {
    const auto& logger = calendarServiceLogger();
    logger.info("Requesting calendar permission");
    try {
        if (store_->requestFullAccess()) {
            logger.info("Calendar permission granted");
            store_->reset();
            return true;
        }
        logger.error("Calendar permission denied");
    } catch (const std::exception& error) {
        logger.error("Calendar permission request failed: " + describeError(error));
    }
    return false;
}

std::vector<CalendarInfo> CalendarService::availableCalendars() {
    if (store_->authorizationStatus() != platform::CalendarAuthorizationStatus::fullAccess) return {};
    store_->reset();
    std::vector<CalendarInfo> calendars;
    for (const auto& calendar : store_->calendars()) {
        calendars.push_back(CalendarInfo{calendar.identifier, calendar.title, calendar.sourceTitle});
    }
    return calendars;
}

std::vector<CalendarEvent> CalendarService::fetchUpcomingEvents(const Date& from, std::optional<std::int64_t> days) {
    Settings settings;
    {
        std::lock_guard lock(mutex_);
        settings = settings_;
    }
    if (store_->authorizationStatus() != platform::CalendarAuthorizationStatus::fullAccess) {
        throw CalendarError::permissionDenied();
    }
    const std::int64_t n = days.value_or(settings.lookAheadDays);
    std::optional<Date> end;
    if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max()) {
        end = platform::GregorianCalendar::current().addingDays(from, static_cast<int>(n));
    }
    if (!end) {
        throw CalendarError::fetchFailed("Could not compute end date for lookAhead=" + std::to_string(n) + " from " +
                                         calendarDateDescription(from));
    }
    const auto& logger = calendarServiceLogger();
    logger.debug("Fetching events", {{"from", platform::privateValue(calendarDateDescription(from))},
                                     {"to", platform::privateValue(calendarDateDescription(*end))}});
    auto events = convertedAndFiltered(store_->events(from, *end), settings);
    sortCalendarEventsByStart(events);
    logger.info("Returning " + std::to_string(events.size()) + " filtered events");
    return events;
}

std::vector<CalendarEvent> CalendarService::fetchCurrentAndUpcoming(std::int64_t minutes) {
    Settings settings;
    {
        std::lock_guard lock(mutex_);
        settings = settings_;
    }
    if (store_->authorizationStatus() != platform::CalendarAuthorizationStatus::fullAccess) {
        throw CalendarError::permissionDenied();
    }
    const Date now = now_();
    const Date start = calendarClampedOffset(now, -7200 * 1000);
    const Date end = calendarClampedOffset(now, calendarMinutesAsMilliseconds(minutes));
    auto events = convertedAndFiltered(store_->events(start, end), settings);
    std::erase_if(events, [&](const CalendarEvent& event) {
        const Date current = now_();
        return !event.isNow(current) && !event.startsWithin(minutes, current);
    });
    sortCalendarEventsByStart(events);
    return events;
}

std::vector<CalendarEvent> CalendarService::convertedAndFiltered(const std::vector<platform::CalendarStoreEvent>& events,
                                                                 const Settings& settings) const {
    std::vector<CalendarEvent> converted;
    converted.reserve(events.size());
    for (const auto& storeEvent : events) {
        auto event = convertEvent(storeEvent, now_());
        if (!event) continue;
        if (settings.excludeAllDay && event->isAllDay) continue;
        if (settings.excludeDeclined && event->userDeclined()) continue;
        converted.push_back(std::move(*event));
    }
    return converted;
}

std::optional<CalendarEvent> CalendarService::convertEvent(const platform::CalendarStoreEvent& event,
                                                           const Date& syncedAt) {
    if (!event.startDate || !event.endDate || !event.eventIdentifier || !(*event.endDate > *event.startDate)) {
        return std::nullopt;
    }
    CalendarEvent result;
    for (const auto& attendee : event.attendees) {
        if (attendee.isCurrentUser) {
            result.userStatus = calendarParticipantStatus(attendee.status);
            break;
        }
    }
    for (const auto& attendee : event.attendees) {
        if (!attendee.isCurrentUser) result.participants.push_back(convertParticipant(attendee));
    }
    if (event.organizer) result.organizer = convertParticipant(*event.organizer);
    result.meetUrl = MeetingLinkParser::shared().extractMeetingUrl(event.location, event.notes, event.url);
    result.title = event.title.value_or("Untitled");
    result.location = event.location;
    result.isAllDay = event.isAllDay;
    if (event.calendar) {
        result.calendarName = event.calendar->title;
        result.calendarIdentifier = event.calendar->identifier;
    }
    result.externalId = event.externalIdentifier;
    result.isRecurring = event.hasRecurrenceRules || event.isDetached;
    result.syncedAt = syncedAt;
    result.id = *event.eventIdentifier;
    result.startTime = *event.startDate;
    result.endTime = *event.endDate;
    return result;
}

EventParticipant CalendarService::convertParticipant(const platform::CalendarStoreParticipant& participant) {
    EventParticipant result;
    constexpr std::string_view mailScheme = "mailto:";
    if (participant.url && participant.url->starts_with(mailScheme)) {
        std::string email = *participant.url;
        for (auto at = email.find(mailScheme); at != std::string::npos; at = email.find(mailScheme, at)) {
            email.erase(at, mailScheme.size());
        }
        result.email = std::move(email);
    }
    result.name = participant.name;
    result.status = calendarParticipantStatus(participant.status);
    result.kind = calendarParticipantKind(participant.type);
    return result;
}

}  // namespace tolvane
