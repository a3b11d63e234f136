// Skips of occurrences and events, their pruning, and the permission to
// show reminders.

#include "core/calendar/CalendarNotificationAuthorization.hpp"
#include "core/calendar/CalendarSkip.hpp"

#include "core/foundation/AppPaths.hpp"
#include "platform/log/LogSinks.hpp"
#include "platform/notifications/NotificationCenter.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using namespace std::chrono_literals;

CalendarEvent skipTestEvent(std::optional<std::string> externalId, Date start) {
    CalendarEvent event;
    event.id = "E";
    event.title = "Standup";
    event.startTime = start;
    event.endTime = start + 15min;
    event.externalId = std::move(externalId);
    return event;
}

TEST(CalendarSkipTests, MatchesByEventKeyFirstThenByOccurrence) {
    const Date start = Date::fromSecondsSinceReferenceDate(1000);
    const auto withExternal = skipTestEvent("ext", start);
    EXPECT_EQ(CalendarSkip::matches(withExternal, {"E|1000"}, {"ext"}), CalendarSkipScope::event);
    EXPECT_EQ(CalendarSkip::matches(withExternal, {}, {"E"}), std::nullopt);
    EXPECT_EQ(CalendarSkip::matches(withExternal, {"E|1000"}, {}), CalendarSkipScope::occurrence);
    EXPECT_EQ(CalendarSkip::matches(skipTestEvent("ext", start + 7 * 24h), {"E|1000"}, {}), std::nullopt);
    EXPECT_EQ(CalendarSkip::matches(skipTestEvent(std::nullopt, start), {}, {"E"}), CalendarSkipScope::event);
    EXPECT_EQ(CalendarSkip::matches(withExternal, {}, {}), std::nullopt);
    EXPECT_EQ(CalendarSkip::eventKey(withExternal), "ext");
}

TEST(CalendarSkipTests, PruningDropsOnlyOldOccurrenceKeys) {
    const Date now = Date::fromSecondsSinceReferenceDate(1'000'000);
    const auto key = [&](std::chrono::hours age) {
        return "E|" + std::to_string(static_cast<std::int64_t>((now - age).secondsSinceReferenceDate()));
    };
    const std::set<std::string> stored{key(23h), key(24h), key(25h), "x", "E|abc", "a|b|" + std::to_string(1)};
    EXPECT_EQ(CalendarSkip::prunedOccurrences(stored, now, 86400), (std::set<std::string>{key(23h), key(24h), "x", "E|abc"}));
}

class CalendarNotificationTests : public ::testing::Test {
protected:
    CalendarNotificationTests() { platform::installNotificationCenter(center); }
    ~CalendarNotificationTests() override {
        platform::installNotificationCenter(nullptr);
        AppPaths::setMainBundleIdentifier(std::nullopt);
    }

    std::shared_ptr<platform::ScriptedNotificationCenter> center = std::make_shared<platform::ScriptedNotificationCenter>();
};

TEST_F(CalendarNotificationTests, WithoutAnEligibleBundleNothingIsAsked) {
    center->setAuthorizationStatus(platform::NotificationAuthorizationStatus::authorized);
    for (const std::optional<std::string>& identifier :
         {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"com.apple.dt.xctest.tool"}}) {
        AppPaths::setMainBundleIdentifier(identifier);
        EXPECT_FALSE(CalendarNotificationAuthorization::isHostBundleEligible());
        EXPECT_FALSE(CalendarNotificationAuthorization::requestIfNeeded());
        EXPECT_FALSE(CalendarNotificationAuthorization::isAuthorized());
    }
    EXPECT_EQ(center->statusReads(), 0);
    EXPECT_TRUE(center->requests().empty());
}

TEST_F(CalendarNotificationTests, AsksOnlyWhenUndecided) {
    AppPaths::setMainBundleIdentifier("com.tolvane.Tolvane");
    platform::ScopedLogCapture capture;

    center->setAuthorizationStatus(platform::NotificationAuthorizationStatus::denied);
    EXPECT_FALSE(CalendarNotificationAuthorization::requestIfNeeded());
    EXPECT_FALSE(CalendarNotificationAuthorization::isAuthorized());
    EXPECT_TRUE(center->requests().empty());

    center->setAuthorizationStatus(platform::NotificationAuthorizationStatus::provisional);
    EXPECT_TRUE(CalendarNotificationAuthorization::requestIfNeeded());
    EXPECT_TRUE(CalendarNotificationAuthorization::isAuthorized());

    center->setAuthorizationStatus(platform::NotificationAuthorizationStatus::notDetermined);
    center->setRequestAnswer(true);
    EXPECT_TRUE(CalendarNotificationAuthorization::requestIfNeeded());
    ASSERT_EQ(center->requests().size(), 1u);
    EXPECT_EQ(center->requests()[0], (platform::NotificationAuthorizationOptions{.alert = true}));

    // The host's own centre has nothing to offer: the request fails and answers false.
    platform::installNotificationCenter(nullptr);
    EXPECT_FALSE(CalendarNotificationAuthorization::requestIfNeeded());

    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{"Notification authorization previously denied — calendar reminders will not deliver",
                                        "Notification authorization request granted",
                                        "Notification authorization request failed: Notifications are not available on this system."}));
    EXPECT_EQ(capture.records()[0].category, "CalendarNotifications");
    EXPECT_EQ(capture.records()[0].level, platform::LogLevel::error);
}

}  // namespace
}  // namespace tolvane
