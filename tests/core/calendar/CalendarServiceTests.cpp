// The calendar service over a scripted store: permission, the window asked
// for, conversion, filters, order and the log lines.

#include "core/calendar/CalendarService.hpp"

#include "platform/calendar/CalendarStore.hpp"
#include "platform/log/LogSinks.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using platform::CalendarAuthorizationStatus;
using platform::CalendarParticipantStatus;
using platform::CalendarParticipantType;
using platform::CalendarStoreEvent;
using platform::CalendarStoreParticipant;

const std::string calendarDeniedText =
    "Calendar access denied. Please grant access in System Settings > Privacy & Security > Calendars.";

Date serviceTestDate(std::string_view iso) { return *Date::fromISO8601(iso); }

CalendarStoreEvent storeEvent(std::string id, Date start, std::chrono::milliseconds length) {
    CalendarStoreEvent event;
    event.eventIdentifier = std::move(id);
    event.title = "Meeting";
    event.startDate = start;
    event.endDate = start + length;
    return event;
}

class CalendarServiceTests : public ::testing::Test {
protected:
    CalendarServiceTests() {
        store->setAuthorizationStatus(CalendarAuthorizationStatus::fullAccess);
        service = std::make_unique<CalendarService>(store, [this] { return now; });
    }

    [[nodiscard]] std::vector<std::string> ids(const std::vector<CalendarEvent>& events) const {
        std::vector<std::string> result;
        for (const auto& event : events) result.push_back(event.id);
        return result;
    }

    testing::TempState state;
    Date now = serviceTestDate("2025-03-01T09:00:00Z");
    std::shared_ptr<platform::ScriptedCalendarStore> store = std::make_shared<platform::ScriptedCalendarStore>();
    std::unique_ptr<CalendarService> service;
};

TEST_F(CalendarServiceTests, WithoutFullAccessFetchesFailAndListingsAreEmpty) {
    struct Case {
        CalendarAuthorizationStatus status;
        CalendarService::PermissionStatus expected;
    };
    for (const Case& c : std::vector<Case>{{CalendarAuthorizationStatus::notDetermined, CalendarPermissionStatus::notDetermined},
                                           {CalendarAuthorizationStatus::denied, CalendarPermissionStatus::denied},
                                           {CalendarAuthorizationStatus::restricted, CalendarPermissionStatus::denied},
                                           {CalendarAuthorizationStatus::writeOnly, CalendarPermissionStatus::denied}}) {
        store->setAuthorizationStatus(c.status);
        EXPECT_EQ(service->permissionStatus(), c.expected);
        try {
            (void)service->fetchUpcomingEvents(now, 1);
            ADD_FAILURE() << "fetchUpcomingEvents did not fail";
        } catch (const CalendarError& error) {
            EXPECT_EQ(error.description(), calendarDeniedText);
            EXPECT_EQ(error, CalendarError::permissionDenied());
        }
        EXPECT_THROW((void)service->fetchCurrentAndUpcoming(10), CalendarError);
        EXPECT_TRUE(service->availableCalendars().empty());
        EXPECT_FALSE(service->hasCalendars());
    }
    EXPECT_TRUE(store->windows().empty());
    EXPECT_EQ(store->resetCount(), 0);
}

TEST_F(CalendarServiceTests, DaysAreCalendarDaysInTheCurrentZone) {
    state.setEnv("TZ", "Europe/Berlin");
    (void)service->fetchUpcomingEvents(serviceTestDate("2025-03-29T08:00:00Z"), 1);
    (void)service->fetchUpcomingEvents(serviceTestDate("2025-03-01T08:00:00Z"), std::nullopt);
    const std::vector<platform::ScriptedCalendarStore::Window> expected{
        {serviceTestDate("2025-03-29T08:00:00Z"), serviceTestDate("2025-03-30T07:00:00Z")},
        {serviceTestDate("2025-03-01T08:00:00Z"), serviceTestDate("2025-03-08T08:00:00Z")},
    };
    EXPECT_EQ(store->windows(), expected);
    try {
        (void)service->fetchUpcomingEvents(serviceTestDate("2025-03-01T08:00:00Z"), std::int64_t{1} << 40);
        ADD_FAILURE() << "an end beyond the calendar did not fail";
    } catch (const CalendarError& error) {
        EXPECT_EQ(error.description(), "Failed to fetch calendar events: Could not compute end date for lookAhead=" +
                                           std::to_string(std::int64_t{1} << 40) + " from 2025-03-01 08:00:00 +0000");
    }
}

TEST_F(CalendarServiceTests, ConvertsFiltersAndSortsStably) {
    const Date t = serviceTestDate("2025-03-01T10:00:00Z");
    auto later = storeEvent("later", t + 1h, 30min);
    later.title.reset();
    auto zeroLength = storeEvent("zero", t, 0ms);
    auto noIdentifier = storeEvent("x", t, 30min);
    noIdentifier.eventIdentifier.reset();
    auto first = storeEvent("first", t, 30min);
    first.attendees = {
        {"mailto:a@b.c", "A", CalendarParticipantStatus::delegated, CalendarParticipantType::room, false},
        {"MAILTO:x@y.z", std::nullopt, CalendarParticipantStatus::accepted, CalendarParticipantType::person, false},
        {"mailto:me@b.c", "Me", CalendarParticipantStatus::tentative, CalendarParticipantType::person, true},
    };
    first.organizer = CalendarStoreParticipant{"https://example.com", "Boss", CalendarParticipantStatus::inProcess,
                                               CalendarParticipantType::group, false};
    first.location = "https://us02web.zoom.us/j/123";
    first.calendar = platform::CalendarStoreCalendar{"work.ics", "Work", std::nullopt};
    first.externalIdentifier = "uid-1";
    first.isDetached = true;
    auto second = storeEvent("second", t, 30min);
    auto declined = storeEvent("declined", t, 30min);
    declined.attendees = {{"mailto:me@b.c", std::nullopt, CalendarParticipantStatus::declined,
                           CalendarParticipantType::person, true}};
    auto allDay = storeEvent("allday", t - 10h, 24h);
    allDay.isAllDay = true;
    store->setEvents({later, zeroLength, noIdentifier, first, second, declined, allDay});

    platform::ScopedLogCapture capture;
    const auto events = service->fetchUpcomingEvents(now, 1);
    EXPECT_EQ(ids(events), (std::vector<std::string>{"first", "second", "later"}));
    bool logged = false;
    for (const auto& record : capture.records()) {
        if (record.message == "Returning 3 filtered events") {
            logged = true;
            EXPECT_EQ(record.subsystem, "com.tolvane");
            EXPECT_EQ(record.category, "CalendarService");
        }
    }
    EXPECT_TRUE(logged);

    EXPECT_EQ(events[2].title, "Untitled");
    const auto& converted = events[0];
    const std::vector<EventParticipant> expectedParticipants{
        {"a@b.c", "A", EventParticipant::ParticipantStatus::unknown, EventParticipant::ParticipantKind::room},
        {std::nullopt, std::nullopt, EventParticipant::ParticipantStatus::accepted,
         EventParticipant::ParticipantKind::person},
    };
    EXPECT_EQ(converted.participants, expectedParticipants);
    EXPECT_EQ(converted.userStatus, EventParticipant::ParticipantStatus::tentative);
    EXPECT_EQ(converted.organizer, (EventParticipant{std::nullopt, "Boss", EventParticipant::ParticipantStatus::unknown,
                                                     EventParticipant::ParticipantKind::group}));
    EXPECT_EQ(converted.meetUrl, "https://us02web.zoom.us/j/123");
    EXPECT_EQ(converted.calendarName, "Work");
    EXPECT_EQ(converted.calendarIdentifier, "work.ics");
    EXPECT_EQ(converted.externalId, "uid-1");
    EXPECT_TRUE(converted.isRecurring);
    EXPECT_EQ(converted.syncedAt, now);
    EXPECT_FALSE(events[1].userStatus);

    service->setExcludeAllDay(false);
    service->setExcludeDeclined(false);
    EXPECT_EQ(ids(service->fetchUpcomingEvents(now, 1)),
              (std::vector<std::string>{"allday", "first", "second", "declined", "later"}));
}

TEST_F(CalendarServiceTests, CurrentAndUpcomingKeepsWhatIsUnderWayOrSoon) {
    store->setEvents({storeEvent("running", now - 10min, 20min), storeEvent("ended", now - 20min, 20min - 1s),
                      storeEvent("inTen", now + 10min, 5min), storeEvent("inTenAndASecond", now + 10min + 1s, 5min),
                      storeEvent("startsNow", now, 5min)});
    EXPECT_EQ(ids(service->fetchCurrentAndUpcoming(10)), (std::vector<std::string>{"running", "startsNow", "inTen"}));
    EXPECT_EQ(store->windows().back(), (platform::ScriptedCalendarStore::Window{now - 2h, now + 10min}));
    // A window too long for 64 bits ends at the last date instead of overflowing.
    (void)service->fetchCurrentAndUpcoming(std::int64_t{1} << 62);
    EXPECT_EQ(store->windows().back().end.millisecondsSince1970(), std::numeric_limits<std::int64_t>::max());
}

TEST_F(CalendarServiceTests, PermissionRequestAndCalendars) {
    store->setAuthorizationStatus(CalendarAuthorizationStatus::notDetermined);
    platform::ScopedLogCapture capture;
    store->setRequestError([] { throw GenericError("StoreError", "failed", "The store is gone."); });
    EXPECT_FALSE(service->requestPermission());
    store->setRequestAnswer(false);
    EXPECT_FALSE(service->requestPermission());
    EXPECT_THROW((void)service->fetchUpcomingEvents(now, 1), CalendarError);
    store->setRequestAnswer(true);
    EXPECT_TRUE(service->requestPermission());
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"Requesting calendar permission",
                                                            "Calendar permission request failed: The store is gone.",
                                                            "Requesting calendar permission",
                                                            "Calendar permission denied",
                                                            "Requesting calendar permission",
                                                            "Calendar permission granted"}));
    EXPECT_EQ(store->resetCount(), 1);

    EXPECT_FALSE(service->hasCalendars());
    store->setCalendars({{"a.ics", "A", std::nullopt}, {"w/b.ics", "B", "w"}});
    EXPECT_TRUE(service->hasCalendars());
    EXPECT_EQ(service->availableCalendars(),
              (std::vector<CalendarInfo>{{"a.ics", "A", std::nullopt}, {"w/b.ics", "B", "w"}}));
    EXPECT_EQ(store->resetCount(), 4);
    EXPECT_EQ(service->lookAheadDays(), 7);
}

}  // namespace
}  // namespace tolvane
