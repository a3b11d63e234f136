#include "cli/contract/CLIContractCatalogEntry.hpp"

// The catalogue entries of the `calendar` commands.

namespace tolvane::catalog {

namespace {

constexpr Parameter calendarUpcomingOptions[] = {
    option("--days", "N", "Number of days to look ahead."),
    option("--filter", "link|participants|all", "Meeting trigger filter."),
};
constexpr Entry calendarUpcomingEntry{
    .path = {"calendar", "upcoming"},
    .summary = "List upcoming calendar events visible to Tolvane.",
    .access = Access::read,
    .jsonMode = "--json",
    .options = {calendarUpcomingOptions},
    .output = "Array of CalendarEvent objects when --json is used.",
};

constexpr const Entry* entries[] = {&calendarUpcomingEntry};

}  // namespace

Family calendarEntries() { return entries; }

}  // namespace tolvane::catalog
