// The calendar records: derived properties at their edges, the two keys,
// and the JSON form with its defaults and failures.

#include "core/calendar/CalendarEvent.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unordered_set>

namespace tolvane {
namespace {

using namespace std::chrono_literals;

const Date calendarTestNow = *Date::fromISO8601("2025-03-01T09:00:00Z");

CalendarEvent calendarTestEvent(std::string id, Date start, Date end) {
    CalendarEvent event;
    event.id = std::move(id);
    event.title = "Weekly";
    event.startTime = start;
    event.endTime = end;
    event.syncedAt = calendarTestNow;
    return event;
}

TEST(CalendarEventTests, UnderWayAndStartingSoonAtTheirEdges) {
    const auto startsNow = calendarTestEvent("E", calendarTestNow, calendarTestNow + 30min);
    EXPECT_TRUE(startsNow.isNow(calendarTestNow));
    for (const std::int64_t minutes : {-1, 0, 1, 5, 1000}) EXPECT_FALSE(startsNow.startsWithin(minutes, calendarTestNow));
    const auto endsNow = calendarTestEvent("E", calendarTestNow - 30min, calendarTestNow);
    EXPECT_TRUE(endsNow.isNow(calendarTestNow));

    const auto inFive = calendarTestEvent("E", calendarTestNow + 5min, calendarTestNow + 35min);
    EXPECT_TRUE(inFive.startsWithin(5, calendarTestNow));
    EXPECT_FALSE(inFive.isNow(calendarTestNow));
    EXPECT_FALSE(inFive.startsWithin(0, calendarTestNow));
    const auto inFiveAndASecond = calendarTestEvent("E", calendarTestNow + 5min + 1s, calendarTestNow + 35min);
    EXPECT_FALSE(inFiveAndASecond.startsWithin(5, calendarTestNow));
    // Minutes too large for any date reach every later start instead of overflowing.
    EXPECT_TRUE(inFiveAndASecond.startsWithin(std::int64_t{1} << 62, calendarTestNow));
    EXPECT_DOUBLE_EQ(inFiveAndASecond.timeUntilStart(calendarTestNow), 301.0);
}

TEST(CalendarEventTests, DurationTruncatesTowardZero) {
    struct Case {
        std::chrono::milliseconds span;
        std::int64_t minutes;
    };
    for (const Case& c : std::vector<Case>{{29min + 59s, 29}, {59s, 0}, {90s, 1}, {-90s, -1}, {0ms, 0}}) {
        EXPECT_EQ(calendarTestEvent("E", calendarTestNow, calendarTestNow + c.span).durationMinutes(), c.minutes)
            << c.span.count();
    }
}

TEST(CalendarEventTests, KeysNameTheOccurrenceAndTheEvent) {
    const Date reference = Date::fromSecondsSinceReferenceDate(0);
    EXPECT_EQ(calendarTestEvent("E1", reference + 90700ms, reference).dedupeKey(), "E1|90");
    EXPECT_EQ(calendarTestEvent("E1", reference - 2500ms, reference).dedupeKey(), "E1|-2");
    EXPECT_EQ(calendarTestEvent("E1", reference + 90900ms, reference).dedupeKey(),
              calendarTestEvent("E1", reference + 90000ms, reference).dedupeKey());

    auto event = calendarTestEvent("E1", reference, reference);
    EXPECT_EQ(event.eventKey(), "E1");
    event.externalId = "";
    EXPECT_EQ(event.eventKey(), "");
    event.externalId = "ext";
    EXPECT_EQ(event.eventKey(), "ext");
}

TEST(CalendarEventTests, MeetingDeclinedAndIdentity) {
    auto event = calendarTestEvent("E", calendarTestNow, calendarTestNow + 1h);
    EXPECT_FALSE(event.isMeeting());
    event.meetUrl = "https://meet.google.com/abc";
    EXPECT_TRUE(event.isMeeting());
    event.meetUrl.reset();
    event.participants.push_back({"a@b.c", "A", EventParticipant::ParticipantStatus::accepted, std::nullopt});
    EXPECT_TRUE(event.isMeeting());
    EXPECT_EQ(event.attendeeCount(), 1u);

    EXPECT_FALSE(event.userDeclined());
    event.userStatus = EventParticipant::ParticipantStatus::tentative;
    EXPECT_FALSE(event.userDeclined());
    event.userStatus = EventParticipant::ParticipantStatus::declined;
    EXPECT_TRUE(event.userDeclined());

    auto moved = calendarTestEvent("E", calendarTestNow + 2h, calendarTestNow + 3h);
    moved.title = "Other";
    EXPECT_EQ(event, moved);
    EXPECT_EQ((std::unordered_set<CalendarEvent>{event, moved}).size(), 1u);
}

TEST(CalendarEventTests, FormattedTimeRangeJoinsTwoShortTimes) {
    const auto event = calendarTestEvent("E", calendarTestNow, calendarTestNow + 1h);
    const std::string text = event.formattedTimeRange();
    EXPECT_NE(text.find(" - "), std::string::npos) << text;
    EXPECT_EQ(text.find("2025"), std::string::npos) << text;
}

TEST(CalendarEventTests, EncodesOnlyPresentOptionals) {
    const JSONEncoder encoder({.pretty = false, .sortedKeys = true, .dateForm = JSONDateForm::iso8601});
    const auto bare = calendarTestEvent("E", calendarTestNow, calendarTestNow + 1h).toJSON(encoder);
    std::vector<std::string> keys;
    for (const auto& [key, value] : bare.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"endTime", "id", "isAllDay", "isRecurring", "participants", "startTime",
                                              "syncedAt", "title"}));
    EXPECT_EQ(bare["participants"], nlohmann::json::array());
    EXPECT_EQ(bare["startTime"], "2025-03-01T09:00:00Z");

    auto full = calendarTestEvent("E", calendarTestNow, calendarTestNow + 1h);
    full.location = "Room";
    full.meetUrl = "https://zoom.us/j/1";
    full.participants = {{"a@b.c", std::nullopt, EventParticipant::ParticipantStatus::pending,
                          EventParticipant::ParticipantKind::room}};
    full.organizer = EventParticipant{std::nullopt, "Boss", EventParticipant::ParticipantStatus::unknown, std::nullopt};
    full.isAllDay = true;
    full.calendarName = "Work";
    full.calendarIdentifier = "work.ics";
    full.userStatus = EventParticipant::ParticipantStatus::accepted;
    full.externalId = "uid";
    full.isRecurring = true;
    for (const auto form : {JSONDateForm::iso8601, JSONDateForm::millisecondsSince1970,
                            JSONDateForm::secondsSinceReferenceDate}) {
        const JSONEncoder formEncoder({.dateForm = form});
        const auto decoded = CalendarEvent::fromJSON(full.toJSON(formEncoder), form);
        EXPECT_EQ(decoded.toJSON(encoder), full.toJSON(encoder));
    }
}

TEST(CalendarEventTests, DecodingDefaultsAndFailures) {
    const Date decodingTime = calendarTestNow + 1h;
    const auto minimal = CalendarEvent::fromJSON(
        nlohmann::json::parse(R"({"id":"E","title":"T","startTime":1,"endTime":2,"location":null,"isAllDay":null})"),
        JSONDateForm::millisecondsSince1970, decodingTime);
    EXPECT_TRUE(minimal.participants.empty());
    EXPECT_FALSE(minimal.isAllDay);
    EXPECT_FALSE(minimal.isRecurring);
    EXPECT_FALSE(minimal.location);
    EXPECT_EQ(minimal.syncedAt, decodingTime);

    for (const char* text : {
             R"({"id":"E","title":"T","startTime":1})",
             R"({"id":"E","title":"T","startTime":1,"endTime":2,"userStatus":"maybe"})",
             R"({"id":"E","title":"T","startTime":1,"endTime":2,"participants":[{"email":"a@b.c"}]})",
             R"({"id":"E","title":"T","startTime":1,"endTime":2,"participants":[{"status":"busy"}]})",
             R"({"id":"E","title":"T","startTime":1,"endTime":2,"participants":[{"status":"accepted","kind":"robot"}]})",
         }) {
        EXPECT_THROW((void)CalendarEvent::fromJSON(nlohmann::json::parse(text), JSONDateForm::millisecondsSince1970),
                     CalendarRecordDecodingError)
            << text;
    }
    EXPECT_THROW((void)EventParticipant::fromJSON(nlohmann::json::parse(R"({"name":"A"})")), CalendarRecordDecodingError);
    const auto info = CalendarInfo::fromJSON(nlohmann::json::parse(R"({"id":"c","title":"Work","sourceTitle":null})"));
    EXPECT_EQ(info, (CalendarInfo{"c", "Work", std::nullopt}));
    EXPECT_THROW((void)CalendarInfo::fromJSON(nlohmann::json::parse(R"({"id":"c"})")), CalendarRecordDecodingError);
}

TEST(EnumTables, CalendarTablesRoundTrip) {
    testing::expectEnumTablesRoundTrip<EventParticipant::ParticipantStatus, EventParticipant::ParticipantKind,
                                       CalendarAutoStartMode>();
}

}  // namespace
}  // namespace tolvane
