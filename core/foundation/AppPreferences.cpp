#include "core/foundation/AppPreferences.hpp"

namespace tolvane {

namespace AppPreferences {

AppAppearanceMode appearanceMode(const platform::PreferencesDomain& defaults) {
    return currentAppAppearanceMode(defaults);
}

bool isMenuBarOnlyModeEnabled(const platform::PreferencesDomain& defaults) {
    return defaults.boolValue(menuBarOnlyModeKey).value_or(false);
}

bool isMenuBarIconVisible(const platform::PreferencesDomain& defaults) {
    return defaults.boolValue(showMenuBarIconKey).value_or(true);
}

bool isTelemetryEnabled(const platform::PreferencesDomain& defaults) {
    return defaults.boolValue(telemetryEnabledKey).value_or(true);
}

}  // namespace AppPreferences

namespace CalendarAutoStartPreferences {

namespace {
std::set<std::string> stringSet(const platform::PreferencesDomain& defaults, std::string_view key) {
    const auto list = defaults.stringArrayValue(key);
    if (!list) return {};
    return {list->begin(), list->end()};
}
}  // namespace

std::set<std::string> skippedOccurrences(const platform::PreferencesDomain& defaults) {
    return stringSet(defaults, skippedOccurrencesKey);
}

std::set<std::string> skippedEvents(const platform::PreferencesDomain& defaults) {
    return stringSet(defaults, skippedEventsKey);
}

}  // namespace CalendarAutoStartPreferences

}  // namespace tolvane
