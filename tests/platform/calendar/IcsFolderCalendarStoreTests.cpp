// The calendar store over a folder of iCalendar files: access by folder,
// the calendars listed, occurrences of repeating events with their
// exceptions, time zones, attendees, and hostile files.

#include "platform/calendar/CalendarStore.hpp"
#include "platform/calendar/IcsFolderCalendarStore.hpp"
#include "platform/log/LogSinks.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace platform {
namespace {

namespace fs = std::filesystem;
using tolvane::Date;
using tolvane::testing::TempState;

Date icsTestDate(std::string_view iso) { return *Date::fromISO8601(iso); }

void writeIcsFile(const fs::path& file, std::string_view body) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//tolvane tests//EN\r\n" << body << "END:VCALENDAR\r\n";
}

class IcsFolderCalendarStoreTests : public ::testing::Test {
protected:
    IcsFolderCalendarStoreTests() {
        state.setEnv("TZ", "Europe/Berlin");
        folder = state.root() / "calendars";
        fs::create_directories(folder);
    }

    [[nodiscard]] std::vector<CalendarStoreEvent> eventsOf(const IcsFolderCalendarStore& store, std::string_view from,
                                                           int days) const {
        const Date start = icsTestDate(from);
        return store.events(start, start + std::chrono::hours(24 * days));
    }

    TempState state;
    fs::path folder;
};

TEST_F(IcsFolderCalendarStoreTests, AccessFollowsTheConfiguredFolder) {
    state.setEnv(IcsFolderCalendarStore::folderEnvironmentKey, std::nullopt);
    state.setEnv("XDG_CONFIG_HOME", (state.root() / "config").string());
    IcsFolderCalendarStore store;
    EXPECT_EQ(store.authorizationStatus(), CalendarAuthorizationStatus::notDetermined);
    EXPECT_EQ(store.settingsURL(), (state.root() / "config" / "tolvane").string());
    EXPECT_TRUE(store.calendars().empty());

    state.setEnv(IcsFolderCalendarStore::folderEnvironmentKey, (state.root() / "missing").string());
    EXPECT_EQ(store.authorizationStatus(), CalendarAuthorizationStatus::denied);
    EXPECT_FALSE(store.requestFullAccess());

    state.setEnv(IcsFolderCalendarStore::folderEnvironmentKey, folder.string());
    EXPECT_EQ(store.authorizationStatus(), CalendarAuthorizationStatus::fullAccess);
    EXPECT_TRUE(store.requestFullAccess());
    EXPECT_EQ(store.settingsURL(), folder.string());

    // The default factory picks the folder store only when a folder is named.
    EXPECT_NE(dynamic_cast<IcsFolderCalendarStore*>(makeDefaultCalendarStore().get()), nullptr);
    state.setEnv(IcsFolderCalendarStore::folderEnvironmentKey, std::nullopt);
    EXPECT_NE(dynamic_cast<NoCalendarStore*>(makeDefaultCalendarStore().get()), nullptr);
}

TEST_F(IcsFolderCalendarStoreTests, ListsOneCalendarPerFileOfTheFolderAndItsSubfolders) {
    writeIcsFile(folder / "home.ics", "");
    writeIcsFile(folder / "work" / "team.ics", "X-WR-CALNAME:Team Calendar\r\n");
    writeIcsFile(folder / "work" / "deep" / "ignored.ics", "");
    writeIcsFile(folder / "notes.txt", "");
    const IcsFolderCalendarStore store(folder, {});
    const std::vector<CalendarStoreCalendar> expected{{"home.ics", "home", std::nullopt},
                                                      {"work/team.ics", "Team Calendar", "work"}};
    EXPECT_EQ(store.calendars(), expected);
}

TEST_F(IcsFolderCalendarStoreTests, WeeklyEventLeavesOutItsExceptionAndShowsTheMovedOccurrence) {
    writeIcsFile(folder / "work.ics",
                 "BEGIN:VEVENT\r\nUID:weekly-1\r\nSUMMARY:Standup\r\nDTSTART:20250106T100000Z\r\n"
                 "DTEND:20250106T103000Z\r\nRRULE:FREQ=WEEKLY\r\nEXDATE:20250113T100000Z\r\nEND:VEVENT\r\n"
                 "BEGIN:VEVENT\r\nUID:weekly-1\r\nSUMMARY:Standup (moved)\r\nRECURRENCE-ID:20250120T100000Z\r\n"
                 "DTSTART:20250121T150000Z\r\nDTEND:20250121T153000Z\r\nEND:VEVENT\r\n");
    const IcsFolderCalendarStore store(folder, {});
    const auto events = eventsOf(store, "2025-01-05T00:00:00Z", 21);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].startDate, icsTestDate("2025-01-06T10:00:00Z"));
    EXPECT_EQ(events[0].endDate, icsTestDate("2025-01-06T10:30:00Z"));
    EXPECT_EQ(events[0].title, "Standup");
    EXPECT_TRUE(events[0].hasRecurrenceRules);
    EXPECT_FALSE(events[0].isDetached);
    EXPECT_EQ(events[1].startDate, icsTestDate("2025-01-21T15:00:00Z"));
    EXPECT_EQ(events[1].title, "Standup (moved)");
    EXPECT_TRUE(events[1].isDetached);
    for (const auto& event : events) {
        EXPECT_EQ(event.eventIdentifier, "work.ics/weekly-1");
        EXPECT_EQ(event.externalIdentifier, "weekly-1");
        ASSERT_TRUE(event.calendar);
        EXPECT_EQ(event.calendar->identifier, "work.ics");
    }
}

TEST_F(IcsFolderCalendarStoreTests, TimesLandInTheirZones) {
    writeIcsFile(folder / "zones.ics",
                 "BEGIN:VTIMEZONE\r\nTZID:Office Time\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
                 "TZOFFSETFROM:+0530\r\nTZOFFSETTO:+0530\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
                 "BEGIN:VEVENT\r\nUID:builtin\r\nDTSTART;TZID=America/New_York:20250701T090000\r\n"
                 "DURATION:PT1H\r\nEND:VEVENT\r\n"
                 "BEGIN:VEVENT\r\nUID:own-zone\r\nDTSTART;TZID=Office Time:20250701T090000\r\n"
                 "DTEND;TZID=Office Time:20250701T100000\r\nEND:VEVENT\r\n"
                 "BEGIN:VEVENT\r\nUID:floating\r\nDTSTART:20250701T090000\r\nDTEND:20250701T091500\r\nEND:VEVENT\r\n"
                 "BEGIN:VEVENT\r\nUID:all-day\r\nDTSTART;VALUE=DATE:20250702\r\nEND:VEVENT\r\n"
                 "BEGIN:VEVENT\r\nUID:no-end\r\nDTSTART:20250701T120000Z\r\nEND:VEVENT\r\n");
    const IcsFolderCalendarStore store(folder, {});
    std::map<std::string, CalendarStoreEvent> byId;
    for (const auto& event : eventsOf(store, "2025-06-30T00:00:00Z", 5)) byId[*event.externalIdentifier] = event;
    ASSERT_EQ(byId.size(), 5u);
    EXPECT_EQ(byId["builtin"].startDate, icsTestDate("2025-07-01T13:00:00Z"));
    EXPECT_EQ(byId["builtin"].endDate, icsTestDate("2025-07-01T14:00:00Z"));
    EXPECT_EQ(byId["own-zone"].startDate, icsTestDate("2025-07-01T03:30:00Z"));
    EXPECT_EQ(byId["own-zone"].endDate, icsTestDate("2025-07-01T04:30:00Z"));
    EXPECT_EQ(byId["floating"].startDate, icsTestDate("2025-07-01T07:00:00Z"));
    EXPECT_TRUE(byId["all-day"].isAllDay);
    EXPECT_EQ(byId["all-day"].startDate, icsTestDate("2025-07-01T22:00:00Z"));
    EXPECT_EQ(byId["all-day"].endDate, icsTestDate("2025-07-02T22:00:00Z"));
    EXPECT_FALSE(byId["builtin"].isAllDay);
    // A time without end or duration lasts nothing.
    EXPECT_EQ(byId["no-end"].endDate, byId["no-end"].startDate);
    EXPECT_FALSE(byId["builtin"].hasRecurrenceRules);
}

TEST_F(IcsFolderCalendarStoreTests, UnboundedSecondlyRuleStaysWithinTheCapAndTheWindow) {
    writeIcsFile(folder / "flood.ics",
                 "BEGIN:VEVENT\r\nUID:flood\r\nDTSTART:20200101T000000Z\r\nDTEND:20200101T000001Z\r\n"
                 "RRULE:FREQ=SECONDLY\r\nEND:VEVENT\r\n");
    const IcsFolderCalendarStore store(folder, {});
    const Date start = icsTestDate("2025-01-05T00:00:00Z");
    const Date end = start + std::chrono::hours(24 * 21);
    const auto events = store.events(start, end);
    ASSERT_EQ(events.size(), IcsFolderCalendarStore::maxOccurrencesPerEvent);
    EXPECT_EQ(events.front().startDate, start);
    for (const auto& event : events) {
        ASSERT_GE(*event.startDate, start);
        ASSERT_LT(*event.startDate, end);
    }
}

TEST_F(IcsFolderCalendarStoreTests, AttendeesCarryStatusKindAndTheCurrentUser) {
    writeIcsFile(folder / "people.ics",
                 "BEGIN:VEVENT\r\nUID:meet\r\nDTSTART:20250701T090000Z\r\nDTEND:20250701T100000Z\r\n"
                 "SUMMARY:Review\r\nLOCATION:Room 1\r\nDESCRIPTION:Agenda\r\nURL:https://example.com/x\r\n"
                 "ORGANIZER;CN=Boss:mailto:boss@example.com\r\n"
                 "ATTENDEE;CN=Ann;PARTSTAT=NEEDS-ACTION:mailto:ann@example.com\r\n"
                 "ATTENDEE;CUTYPE=ROOM;PARTSTAT=IN-PROCESS:mailto:room@example.com\r\n"
                 "ATTENDEE;PARTSTAT=DECLINED:MAILTO:Me@Example.com\r\nEND:VEVENT\r\n");
    state.setEnv(IcsFolderCalendarStore::folderEnvironmentKey, folder.string());
    state.setEnv(IcsFolderCalendarStore::userEmailsEnvironmentKey, " other@x.y , me@example.com");
    const IcsFolderCalendarStore store;
    const auto events = eventsOf(store, "2025-07-01T00:00:00Z", 1);
    ASSERT_EQ(events.size(), 1u);
    const auto& event = events[0];
    EXPECT_EQ(event.title, "Review");
    EXPECT_EQ(event.location, "Room 1");
    EXPECT_EQ(event.notes, "Agenda");
    EXPECT_EQ(event.url, "https://example.com/x");
    const std::vector<CalendarStoreParticipant> expected{
        {"mailto:ann@example.com", "Ann", CalendarParticipantStatus::pending, CalendarParticipantType::person, false},
        {"mailto:room@example.com", std::nullopt, CalendarParticipantStatus::inProcess, CalendarParticipantType::room,
         false},
        {"MAILTO:Me@Example.com", std::nullopt, CalendarParticipantStatus::declined, CalendarParticipantType::person,
         true},
    };
    EXPECT_EQ(event.attendees, expected);
    ASSERT_TRUE(event.organizer);
    EXPECT_EQ(event.organizer->name, "Boss");
    EXPECT_EQ(event.organizer->url, "mailto:boss@example.com");
}

TEST_F(IcsFolderCalendarStoreTests, HostileFilesAreSkippedWithALogLine) {
    writeIcsFile(folder / "good.ics",
                 "BEGIN:VEVENT\r\nUID:ok\r\nDTSTART:20250701T090000Z\r\nDTEND:20250701T100000Z\r\nEND:VEVENT\r\n");
    {
        std::ofstream big(folder / "big.ics", std::ios::binary);
        big << "BEGIN:VCALENDAR\r\n" << std::string(17u << 20, 'x') << "\r\nEND:VCALENDAR\r\n";
    }
    {
        std::ofstream garbage(folder / "garbage.ics", std::ios::binary);
        garbage << "BEGIN:VEVENT\r\nDTSTART:notatime\r\nRRULE:FREQ=NOPE;COUNT=-3\r\n\x01\x02\xff\r\nEND:VCALENDAR";
    }
    writeIcsFile(folder / "broken-rule.ics",
                 "BEGIN:VEVENT\r\nUID:broken\r\nDTSTART:20250701T090000Z\r\nDTEND:20250701T080000Z\r\n"
                 "RRULE:FREQ=DAILY;BYMONTH=13;BYMONTHDAY=40\r\nEXDATE:garbage\r\nEND:VEVENT\r\n");
    const IcsFolderCalendarStore store(folder, {});
    ScopedLogCapture capture;
    std::vector<std::string> ids;
    for (const auto& event : eventsOf(store, "2025-07-01T00:00:00Z", 1)) ids.push_back(*event.externalIdentifier);
    EXPECT_NE(std::find(ids.begin(), ids.end(), "ok"), ids.end());
    bool loggedTooLarge = false;
    for (const auto& message : capture.messages()) {
        if (message.find("ics_file_skipped") != std::string::npos && message.find("reason=too_large") != std::string::npos) {
            loggedTooLarge = true;
        }
    }
    EXPECT_TRUE(loggedTooLarge);
    std::vector<std::string> calendarIds;
    for (const auto& calendar : store.calendars()) calendarIds.push_back(calendar.identifier);
    EXPECT_EQ(std::find(calendarIds.begin(), calendarIds.end(), "big.ics"), calendarIds.end());
}

TEST(ScriptedCalendarStoreTests, RecordsWindowsResetsAndRequests) {
    ScriptedCalendarStore store;
    store.setRequestAnswer(true);
    EXPECT_TRUE(store.requestFullAccess());
    EXPECT_EQ(store.authorizationStatus(), CalendarAuthorizationStatus::fullAccess);
    store.reset();
    const Date a = Date::fromMillisecondsSince1970(0);
    const Date b = Date::fromMillisecondsSince1970(1000);
    (void)store.events(a, b);
    EXPECT_EQ(store.windows(), (std::vector<ScriptedCalendarStore::Window>{{a, b}}));
    EXPECT_EQ(store.resetCount(), 1);
    EXPECT_EQ(store.requestCount(), 1);
}

TEST(SharedCalendarStoreTests, FactoryIsReplaceable) {
    auto scripted = std::make_shared<ScriptedCalendarStore>();
    setCalendarStoreFactory([scripted] { return scripted; });
    EXPECT_EQ(sharedCalendarStore(), scripted);
    EXPECT_EQ(sharedCalendarStore(), scripted);
    setCalendarStoreFactory(nullptr);
    EXPECT_NE(sharedCalendarStore(), scripted);
}

}  // namespace
}  // namespace platform
