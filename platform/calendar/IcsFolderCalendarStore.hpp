#pragma once
// The calendar store over a folder of iCalendar files, read with libical
// (loaded on first use, so a process that reads no calendar never loads it).
//
// The folder is TOLVANE_CALENDAR_ICS_DIR: unset or empty gives
// `notDetermined`, a folder that cannot be listed and read `denied`, a
// readable one `fullAccess`; a request for access answers the status and
// never asks anyone.
//
// Mapping:
//   - one calendar per "*.ics" file in the folder or in a direct subfolder:
//     identifier = the path relative to the folder, title = X-WR-CALNAME or
//     the file's stem, source = the subfolder's name (none at the top);
//   - every occurrence of an event has the identifier "<calendar>/<UID>" and
//     the external identifier UID; RRULE or RDATE make it repeating, a
//     RECURRENCE-ID a detached occurrence; a repeating event is expanded
//     inside the window with EXDATE and the changed occurrences taken out,
//     at most `maxOccurrencesPerEvent` occurrences per event and at most
//     `maxRuleSteps` steps along one rule;
//   - DTEND, else DURATION, else one day for a date and nothing for a time;
//     DATE values are all-day in the local time zone, TZID names a
//     VTIMEZONE of the file or one of libical's own zones, floating times
//     are local;
//   - SUMMARY, LOCATION, DESCRIPTION (notes), URL; ATTENDEE and ORGANIZER:
//     the value is the URL, CN the name, PARTSTAT the status, CUTYPE the
//     type (a person when absent); the current user is the attendee whose
//     mailto address is listed in TOLVANE_CALENDAR_USER_EMAILS (commas
//     between addresses, compared without regard to case).
//
// The files are untrusted: a file larger than `maxFileBytes`, one that
// cannot be read and one that does not parse are left out with a log line
// ("ics_file_skipped"); nothing in a file makes a read fail.

#include "platform/calendar/CalendarStore.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class IcsFolderCalendarStore final : public CalendarStore {
public:
    static constexpr const char* folderEnvironmentKey = "TOLVANE_CALENDAR_ICS_DIR";
    static constexpr const char* userEmailsEnvironmentKey = "TOLVANE_CALENDAR_USER_EMAILS";
    static constexpr std::uint64_t maxFileBytes = std::uint64_t{16} << 20;
    static constexpr std::size_t maxOccurrencesPerEvent = 10000;
    static constexpr std::size_t maxRuleSteps = 200000;

    // Reads the folder and the user's addresses from the environment at each call.
    IcsFolderCalendarStore() = default;
    // A fixed folder and fixed addresses.
    IcsFolderCalendarStore(std::filesystem::path folder, std::vector<std::string> userEmails);

    // $XDG_CONFIG_HOME/tolvane, or ~/.config/tolvane without it.
    [[nodiscard]] static std::string defaultSettingsFolder();

    [[nodiscard]] CalendarAuthorizationStatus authorizationStatus() const override;
    bool requestFullAccess() override;
    void reset() override {}
    [[nodiscard]] std::vector<CalendarStoreCalendar> calendars() const override;
    [[nodiscard]] std::vector<CalendarStoreEvent> events(const tolvane::Date& start,
                                                         const tolvane::Date& end) const override;
    // The folder, or `defaultSettingsFolder()` when none is set.
    [[nodiscard]] std::string settingsURL() const override;

private:
    [[nodiscard]] std::optional<std::filesystem::path> folder() const;
    [[nodiscard]] std::vector<std::string> userEmails() const;

    std::optional<std::filesystem::path> fixedFolder_;
    std::optional<std::vector<std::string>> fixedUserEmails_;
};

}  // namespace platform
