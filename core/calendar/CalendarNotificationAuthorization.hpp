#pragma once
// Permission to show calendar reminders as notifications. Only a process
// with a bundle identifier (AppPaths' main bundle identifier, absent for the
// command line on Linux) that is not the platform's test runner touches the
// notification centre; any other process answers false without a call.
// Logs under subsystem "com.tolvane", category "CalendarNotifications".

namespace tolvane::CalendarNotificationAuthorization {

// True when notifications may be shown after this call; asks the user (alert
// only) when it was never decided, never after a refusal.
[[nodiscard]] bool requestIfNeeded();
// True when notifications may be shown; never asks.
[[nodiscard]] bool isAuthorized();
// Whether this process may use the notification centre at all.
[[nodiscard]] bool isHostBundleEligible();

}  // namespace tolvane::CalendarNotificationAuthorization
