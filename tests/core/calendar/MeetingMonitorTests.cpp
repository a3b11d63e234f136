// The meeting monitor's candidates and its windows for reminders, automatic
// starts and late joins.

#include "core/calendar/MeetingMonitor.hpp"

#include "tests/support/EnumTableChecks.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using Kind = MeetingMonitor::MonitorEvent::Kind;

const Date monitorStart = *Date::fromISO8601("2025-03-01T10:00:00Z");

CalendarEvent monitorEvent(std::string id = "E") {
    CalendarEvent event;
    event.id = std::move(id);
    event.title = "Sync";
    event.startTime = monitorStart;
    event.endTime = monitorStart + 30min;
    event.meetUrl = "https://zoom.us/j/1";
    return event;
}

std::vector<Kind> kindsAt(std::chrono::seconds offset, const MeetingMonitor::Config& config,
                          const CalendarEvent& event = monitorEvent(), bool activeRecording = false,
                          const std::set<std::string>& reminded = {}, const std::set<std::string>& shown = {}) {
    std::vector<Kind> kinds;
    for (const auto& due : MeetingMonitor::evaluate(std::vector<CalendarEvent>{event}, monitorStart + offset, config,
                                                    activeRecording, reminded, shown)) {
        EXPECT_EQ(due.event.id, event.id);
        kinds.push_back(due.kind);
    }
    return kinds;
}

MeetingMonitor::Config autoStartConfig() {
    auto config = MeetingMonitor::Config::defaultConfig();
    config.mode = CalendarAutoStartMode::autoStart;
    return config;
}

TEST(MeetingMonitorTests, NotifyModeRemindsInItsWindowOnly) {
    const auto config = MeetingMonitor::Config::defaultConfig();
    EXPECT_EQ(kindsAt(-300s, config), std::vector<Kind>{Kind::reminderDue});
    EXPECT_EQ(kindsAt(-210s, config), std::vector<Kind>{Kind::reminderDue});
    EXPECT_TRUE(kindsAt(-209s, config).empty());
    EXPECT_TRUE(kindsAt(-301s, config).empty());
    for (const auto offset : {-5s, 0s, 30s, 31s, 600s}) EXPECT_TRUE(kindsAt(offset, config).empty()) << offset.count();
    auto off = config;
    off.mode = CalendarAutoStartMode::off;
    EXPECT_TRUE(kindsAt(-300s, off).empty());
}

TEST(MeetingMonitorTests, AutoStartAndLateJoinWindows) {
    const auto config = autoStartConfig();
    EXPECT_EQ(kindsAt(-5s, config), std::vector<Kind>{Kind::autoStartDue});
    EXPECT_EQ(kindsAt(30s, config), std::vector<Kind>{Kind::autoStartDue});
    EXPECT_TRUE(kindsAt(-6s, config).empty());
    EXPECT_EQ(kindsAt(31s, config), std::vector<Kind>{Kind::lateJoinAvailable});
    EXPECT_EQ(kindsAt(600s, config), std::vector<Kind>{Kind::lateJoinAvailable});
    EXPECT_TRUE(kindsAt(601s, config).empty());

    auto oneMinute = config;
    oneMinute.reminderMinutes = 1;
    EXPECT_EQ(kindsAt(-5s, oneMinute), (std::vector<Kind>{Kind::reminderDue, Kind::autoStartDue}));
    auto noGrace = config;
    noGrace.lateJoinGraceMinutes = 0;
    noGrace.reminderMinutes = 0;
    EXPECT_TRUE(kindsAt(31s, noGrace).empty());
    EXPECT_EQ(kindsAt(0s, noGrace), std::vector<Kind>{Kind::autoStartDue});
    EXPECT_TRUE(kindsAt(-300s, noGrace).empty());

    // A running recording leaves reminders only; handled keys suppress their own kind.
    EXPECT_TRUE(kindsAt(0s, config, monitorEvent(), true).empty());
    EXPECT_EQ(kindsAt(-300s, config, monitorEvent(), true), std::vector<Kind>{Kind::reminderDue});
    const std::string key = monitorEvent().dedupeKey();
    EXPECT_TRUE(kindsAt(-300s, config, monitorEvent(), false, {key}).empty());
    EXPECT_EQ(kindsAt(0s, oneMinute, monitorEvent(), false, {}, {key}), std::vector<Kind>{Kind::reminderDue});
    EXPECT_TRUE(kindsAt(100s, config, monitorEvent(), false, {}, {key}).empty());
}

TEST(MeetingMonitorTests, HugeMinutesNeitherOverflowNorFire) {
    auto config = autoStartConfig();
    config.reminderMinutes = std::int64_t{1} << 62;
    config.lateJoinGraceMinutes = std::int64_t{1} << 62;
    for (const auto offset : {-300s, 0s, 31s, 601s}) {
        const auto kinds = kindsAt(offset, config);
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), Kind::reminderDue), 0) << offset.count();
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), Kind::lateJoinAvailable), 0) << offset.count();
    }
    EXPECT_EQ(kindsAt(0s, config), std::vector<Kind>{Kind::autoStartDue});
    config.reminderMinutes = std::numeric_limits<std::int64_t>::max();
    EXPECT_TRUE(kindsAt(-300s, config).empty());
}

TEST(MeetingMonitorTests, CandidatesFollowFiltersAndSkips) {
    auto config = autoStartConfig();
    auto allDay = monitorEvent("allDay");
    allDay.isAllDay = true;
    auto declined = monitorEvent("declined");
    declined.userStatus = EventParticipant::ParticipantStatus::declined;
    auto excluded = monitorEvent("excluded");
    excluded.calendarIdentifier = "private.ics";
    auto noLink = monitorEvent("noLink");
    noLink.meetUrl.reset();
    noLink.participants = {{"a@b.c", std::nullopt, EventParticipant::ParticipantStatus::accepted, std::nullopt}};
    auto skippedOnce = monitorEvent("once");
    auto skippedAll = monitorEvent("all");
    skippedAll.externalId = "series";
    config.excludedCalendarIdentifiers = {"private.ics"};
    config.skippedOccurrences = {skippedOnce.dedupeKey(), skippedAll.dedupeKey()};
    config.skippedEvents = {"series"};
    const auto candidates =
        MeetingMonitor::candidates({allDay, declined, excluded, noLink, skippedOnce, skippedAll, monitorEvent("plain")}, config);
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0], (MeetingMonitor::CalendarCandidate{skippedOnce, CalendarSkipScope::occurrence}));
    EXPECT_EQ(candidates[1], (MeetingMonitor::CalendarCandidate{skippedAll, CalendarSkipScope::event}));
    EXPECT_FALSE(candidates[2].isSkipped());
    const auto due = MeetingMonitor::evaluate(candidates, monitorStart, config, false, {}, {});
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].event.id, "plain");

    config.triggerFilter = MeetingTriggerFilter::withParticipants;
    EXPECT_EQ(MeetingMonitor::candidates({noLink, monitorEvent("linkOnly")}, config).size(), 1u);
    config.triggerFilter = MeetingTriggerFilter::allEvents;
    EXPECT_EQ(MeetingMonitor::candidates({noLink, monitorEvent("linkOnly"), allDay}, config).size(), 2u);

    // Handed in directly, a declined or pending event is reminded of but never started.
    for (const auto status : {EventParticipant::ParticipantStatus::declined, EventParticipant::ParticipantStatus::pending}) {
        auto event = monitorEvent();
        event.userStatus = status;
        auto oneMinute = autoStartConfig();
        oneMinute.reminderMinutes = 1;
        const auto direct = MeetingMonitor::evaluate(std::vector<MeetingMonitor::CalendarCandidate>{{event, std::nullopt}},
                                                     monitorStart - 5s, oneMinute, false, {}, {});
        ASSERT_EQ(direct.size(), 1u);
        EXPECT_EQ(direct[0].kind, Kind::reminderDue);
    }
}

TEST(MeetingMonitorTests, ConfigJSONNeedsEveryKeyAndAKnownFilter) {
    auto config = autoStartConfig();
    config.skippedEvents = {"b", "a"};
    EXPECT_EQ(MeetingMonitor::Config::fromJSON(config.toJSON()), config);
    auto linkFilter = config.toJSON();
    linkFilter["triggerFilter"] = "link";
    EXPECT_THROW((void)MeetingMonitor::Config::fromJSON(linkFilter), CalendarRecordDecodingError);
    auto missingGrace = config.toJSON();
    missingGrace.erase("lateJoinGraceMinutes");
    EXPECT_THROW((void)MeetingMonitor::Config::fromJSON(missingGrace), CalendarRecordDecodingError);
    testing::expectEnumTablesRoundTrip<MeetingTriggerFilter, CalendarSkipScope>();
}

}  // namespace
}  // namespace tolvane
