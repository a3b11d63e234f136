// The calendar snapshot of a recording: built from an event, its stored
// JSON and its strict and lenient reads.

#include "core/calendar/MeetingCalendarSnapshot.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

using namespace std::chrono_literals;

const Date snapshotStart = *Date::fromISO8601("2025-03-01T10:00:00Z");

CalendarEvent snapshotEvent() {
    CalendarEvent event;
    event.id = "E1";
    event.title = "Planning";
    event.startTime = snapshotStart;
    event.endTime = snapshotStart + 1h;
    event.location = "Room 4";
    event.isAllDay = true;
    return event;
}

TEST(MeetingCalendarSnapshotTests, BuiltFromAnEventWithoutExtras) {
    const auto snapshot = MeetingCalendarSnapshot::from(snapshotEvent(), MeetingCalendarSnapshot::Confidence::probable,
                                                        snapshotStart + 2min);
    const JSONEncoder encoder({.pretty = true, .sortedKeys = true, .dateForm = JSONDateForm::iso8601});
    EXPECT_EQ(encoder.encode(snapshot.toJSON(encoder)),
              "{\n"
              "  \"attendees\" : [],\n"
              "  \"capturedAt\" : \"2025-03-01T10:02:00Z\",\n"
              "  \"confidence\" : \"probable\",\n"
              "  \"eventIdentifier\" : \"E1\",\n"
              "  \"scheduledEndAt\" : \"2025-03-01T11:00:00Z\",\n"
              "  \"scheduledStartAt\" : \"2025-03-01T10:00:00Z\",\n"
              "  \"title\" : \"Planning\"\n"
              "}");
}

TEST(MeetingCalendarSnapshotTests, CopiesPeopleLinkAndService) {
    auto event = snapshotEvent();
    event.externalId = "uid";
    event.participants = {{"a@b.c", "Ann", EventParticipant::ParticipantStatus::declined, std::nullopt},
                          {std::nullopt, "Room", EventParticipant::ParticipantStatus::accepted,
                           EventParticipant::ParticipantKind::room}};
    event.organizer = EventParticipant{"boss@b.c", std::nullopt, EventParticipant::ParticipantStatus::unknown,
                                       EventParticipant::ParticipantKind::person};
    event.meetUrl = "https://example.com/video-room";
    auto snapshot = MeetingCalendarSnapshot::from(event, MeetingCalendarSnapshot::Confidence::confirmed, snapshotStart);
    EXPECT_EQ(snapshot.attendees, (std::vector<MeetingCalendarPerson>{{"Ann", "a@b.c", "declined", std::nullopt},
                                                                      {"Room", std::nullopt, "accepted", "room"}}));
    EXPECT_EQ(snapshot.organizer, (MeetingCalendarPerson{std::nullopt, "boss@b.c", "unknown", "person"}));
    EXPECT_EQ(snapshot.meetingURL, "https://example.com/video-room");
    EXPECT_FALSE(snapshot.meetingService);
    EXPECT_EQ(snapshot.externalId, "uid");
    event.meetUrl = "https://us02web.zoom.us/j/1";
    EXPECT_EQ(MeetingCalendarSnapshot::from(event, MeetingCalendarSnapshot::Confidence::confirmed, snapshotStart).meetingService,
              "Zoom");

    for (const auto form : {JSONDateForm::iso8601, JSONDateForm::millisecondsSince1970,
                            JSONDateForm::secondsSinceReferenceDate}) {
        const JSONEncoder encoder({.dateForm = form});
        EXPECT_EQ(MeetingCalendarSnapshot::fromJSON(snapshot.toJSON(encoder), form), snapshot);
    }
    auto later = snapshot;
    later.capturedAt = snapshot.capturedAt + 1s;
    EXPECT_NE(later, snapshot);
}

TEST(MeetingCalendarSnapshotTests, ReadingNeedsTheRequiredKeys) {
    const JSONEncoder encoder({.dateForm = JSONDateForm::millisecondsSince1970});
    const auto stored =
        MeetingCalendarSnapshot::from(snapshotEvent(), MeetingCalendarSnapshot::Confidence::confirmed, snapshotStart)
            .toJSON(encoder);
    auto withNulls = stored;
    withNulls["organizer"] = nullptr;
    withNulls["meetingURL"] = nullptr;
    withNulls["unknownKey"] = 3;
    withNulls["attendees"] = nlohmann::json::array({nlohmann::json{{"name", nullptr}, {"status", "accepted"}}});
    const auto read = MeetingCalendarSnapshot::fromJSON(withNulls, JSONDateForm::millisecondsSince1970);
    EXPECT_FALSE(read.organizer);
    EXPECT_EQ(read.attendees, (std::vector<MeetingCalendarPerson>{{std::nullopt, std::nullopt, "accepted", std::nullopt}}));

    auto likely = stored;
    likely["confidence"] = "likely";
    auto noAttendees = stored;
    noAttendees.erase("attendees");
    auto numericStatus = stored;
    numericStatus["attendees"] = nlohmann::json::array({nlohmann::json{{"status", 1}}});
    for (const auto& bad : {likely, noAttendees, numericStatus}) {
        EXPECT_THROW((void)MeetingCalendarSnapshot::fromJSON(bad, JSONDateForm::millisecondsSince1970),
                     CalendarRecordDecodingError);
        EXPECT_FALSE(MeetingCalendarSnapshot::decodeLeniently(bad, JSONDateForm::millisecondsSince1970));
    }
}

}  // namespace
}  // namespace tolvane
