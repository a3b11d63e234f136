#include "core/calendar/CalendarNotificationAuthorization.hpp"

#include "core/foundation/AppPaths.hpp"
#include "platform/log/Logger.hpp"
#include "platform/notifications/NotificationCenter.hpp"

#include "base/Error.hpp"

namespace tolvane::CalendarNotificationAuthorization {

namespace {

const platform::Logger& calendarNotificationsLogger() {
    static const platform::Logger logger("com.tolvane", "CalendarNotifications");
    return logger;
}

bool notificationsAllowedBy(platform::NotificationAuthorizationStatus status) {
    return status == platform::NotificationAuthorizationStatus::authorized ||
           status == platform::NotificationAuthorizationStatus::provisional;
}

}  // namespace

bool isHostBundleEligible() {
    const auto identifier = AppPaths::mainBundleIdentifier();
    return identifier && !identifier->empty() && !identifier->starts_with("com.apple.dt.xctest");
}

bool requestIfNeeded() {
    if (!isHostBundleEligible()) return false;
    const auto center = platform::currentNotificationCenter();
    const auto status = center->authorizationStatus();
    const auto& logger = calendarNotificationsLogger();
    if (status == platform::NotificationAuthorizationStatus::denied) {
        logger.error("Notification authorization previously denied — calendar reminders will not deliver");
        return false;
    }
    if (notificationsAllowedBy(status)) return true;
    try {
        const bool granted = center->requestAuthorization({.alert = true, .sound = false, .badge = false});
        logger.info(std::string("Notification authorization request ") + (granted ? "granted" : "denied"));
        return granted;
    } catch (const std::exception& error) {
        logger.error("Notification authorization request failed: " + describeError(error));
        return false;
    }
}

bool isAuthorized() {
    if (!isHostBundleEligible()) return false;
    return notificationsAllowedBy(platform::currentNotificationCenter()->authorizationStatus());
}

}  // namespace tolvane::CalendarNotificationAuthorization
