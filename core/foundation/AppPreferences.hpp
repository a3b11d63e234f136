#pragma once
// App-level keys of the shared preferences domain that are read outside the
// runtime preferences store: appearance, menu bar, telemetry and the calendar
// auto-start keys. Readers never write and never fail.

#include "core/foundation/PreferenceValueTypes.hpp"

#include "platform/preferences/PreferencesDomain.hpp"

#include <set>
#include <string>
#include <string_view>

namespace tolvane {

namespace AppPreferences {

inline constexpr std::string_view appearanceModeKey = "appearanceMode";
inline constexpr std::string_view menuBarOnlyModeKey = "menuBarOnlyMode";
inline constexpr std::string_view showMenuBarIconKey = "showMenuBarIcon";
inline constexpr std::string_view telemetryEnabledKey = "telemetryEnabled";

[[nodiscard]] AppAppearanceMode appearanceMode(const platform::PreferencesDomain& defaults);
// Strict Booleans: only a stored Boolean counts.
[[nodiscard]] bool isMenuBarOnlyModeEnabled(const platform::PreferencesDomain& defaults);  // default false
[[nodiscard]] bool isMenuBarIconVisible(const platform::PreferencesDomain& defaults);      // default true
[[nodiscard]] bool isTelemetryEnabled(const platform::PreferencesDomain& defaults);        // default true

}  // namespace AppPreferences

namespace CalendarAutoStartPreferences {

inline constexpr std::string_view modeKey = "CalendarAutoStart.mode";
inline constexpr std::string_view reminderMinutesKey = "CalendarAutoStart.reminderMinutes";
inline constexpr std::string_view triggerFilterKey = "CalendarAutoStart.triggerFilter";
inline constexpr std::string_view excludedCalendarIdsKey = "CalendarAutoStart.excludedCalendarIds";
inline constexpr std::string_view skippedOccurrencesKey = "CalendarAutoStart.skippedOccurrences";
inline constexpr std::string_view skippedEventsKey = "CalendarAutoStart.skippedEvents";
inline constexpr int defaultReminderMinutes = 5;

// The entries of the key's list of strings; empty when absent or not a list of strings.
[[nodiscard]] std::set<std::string> skippedOccurrences(const platform::PreferencesDomain& defaults);
[[nodiscard]] std::set<std::string> skippedEvents(const platform::PreferencesDomain& defaults);

}  // namespace CalendarAutoStartPreferences

}  // namespace tolvane
