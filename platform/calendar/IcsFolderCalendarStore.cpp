#include "platform/calendar/IcsFolderCalendarStore.hpp"

#include "platform/fs/FileError.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/loader/SharedLibrary.hpp"
#include "platform/log/Logger.hpp"
#include "platform/text/DateFormatting.hpp"
#include "platform/text/Text.hpp"

#include <libical/ical.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <unistd.h>

namespace platform {

namespace fs = std::filesystem;

namespace {

// The libical functions this store uses, loaded on first use.
struct LibIcal {
    decltype(&::icalerror_set_errors_are_fatal) icalerror_set_errors_are_fatal;
    decltype(&::icalparser_parse_string) icalparser_parse_string;
    decltype(&::icalcomponent_free) icalcomponent_free;
    decltype(&::icalcomponent_isa) icalcomponent_isa;
    decltype(&::icalcomponent_get_first_component) icalcomponent_get_first_component;
    decltype(&::icalcomponent_get_next_component) icalcomponent_get_next_component;
    decltype(&::icalcomponent_get_first_property) icalcomponent_get_first_property;
    decltype(&::icalcomponent_get_next_property) icalcomponent_get_next_property;
    decltype(&::icalcomponent_get_timezone) icalcomponent_get_timezone;
    decltype(&::icalproperty_isa) icalproperty_isa;
    decltype(&::icalproperty_get_x_name) icalproperty_get_x_name;
    decltype(&::icalproperty_get_x) icalproperty_get_x;
    decltype(&::icalproperty_get_uid) icalproperty_get_uid;
    decltype(&::icalproperty_get_dtstart) icalproperty_get_dtstart;
    decltype(&::icalproperty_get_dtend) icalproperty_get_dtend;
    decltype(&::icalproperty_get_duration) icalproperty_get_duration;
    decltype(&::icalproperty_get_recurrenceid) icalproperty_get_recurrenceid;
    decltype(&::icalproperty_get_rrule) icalproperty_get_rrule;
    decltype(&::icalproperty_get_exdate) icalproperty_get_exdate;
    decltype(&::icalproperty_get_rdate) icalproperty_get_rdate;
    decltype(&::icalproperty_get_summary) icalproperty_get_summary;
    decltype(&::icalproperty_get_location) icalproperty_get_location;
    decltype(&::icalproperty_get_description) icalproperty_get_description;
    decltype(&::icalproperty_get_url) icalproperty_get_url;
    decltype(&::icalproperty_get_attendee) icalproperty_get_attendee;
    decltype(&::icalproperty_get_organizer) icalproperty_get_organizer;
    decltype(&::icalproperty_get_first_parameter) icalproperty_get_first_parameter;
    decltype(&::icalparameter_get_tzid) icalparameter_get_tzid;
    decltype(&::icalparameter_get_cn) icalparameter_get_cn;
    decltype(&::icalparameter_get_partstat) icalparameter_get_partstat;
    decltype(&::icalparameter_get_xvalue) icalparameter_get_xvalue;
    decltype(&::icalparameter_get_cutype) icalparameter_get_cutype;
    decltype(&::icaltimezone_get_builtin_timezone) icaltimezone_get_builtin_timezone;
    decltype(&::icaltimezone_get_builtin_timezone_from_tzid) icaltimezone_get_builtin_timezone_from_tzid;
    decltype(&::icaltimezone_get_utc_timezone) icaltimezone_get_utc_timezone;
    decltype(&::icaltime_as_timet_with_zone) icaltime_as_timet_with_zone;
    decltype(&::icaltime_from_timet_with_zone) icaltime_from_timet_with_zone;
    decltype(&::icaltime_is_null_time) icaltime_is_null_time;
    decltype(&::icaltime_is_utc) icaltime_is_utc;
    decltype(&::icaltime_adjust) icaltime_adjust;
    decltype(&::icaldurationtype_as_int) icaldurationtype_as_int;
    decltype(&::icalrecur_iterator_new) icalrecur_iterator_new;
    decltype(&::icalrecur_iterator_set_start) icalrecur_iterator_set_start;
    decltype(&::icalrecur_iterator_next) icalrecur_iterator_next;
    decltype(&::icalrecur_iterator_free) icalrecur_iterator_free;
};

const LibIcal& libIcal() {
    static const LibIcal table = [] {
        const auto library = SharedLibrary::open({"libical.so.3"});
#define TOLVANE_ICAL_SYMBOL(function) .function = library.symbol<decltype(::function)>(#function)
        LibIcal loaded{
            TOLVANE_ICAL_SYMBOL(icalerror_set_errors_are_fatal),
            TOLVANE_ICAL_SYMBOL(icalparser_parse_string),
            TOLVANE_ICAL_SYMBOL(icalcomponent_free),
            TOLVANE_ICAL_SYMBOL(icalcomponent_isa),
            TOLVANE_ICAL_SYMBOL(icalcomponent_get_first_component),
            TOLVANE_ICAL_SYMBOL(icalcomponent_get_next_component),
            TOLVANE_ICAL_SYMBOL(icalcomponent_get_first_property),
            TOLVANE_ICAL_SYMBOL(icalcomponent_get_next_property),
            TOLVANE_ICAL_SYMBOL(icalcomponent_get_timezone),
            TOLVANE_ICAL_SYMBOL(icalproperty_isa),
            TOLVANE_ICAL_SYMBOL(icalproperty_get_x_name),
            TOLVANE_ICAL_SYMBOL(icalproperty_get_x),
            TOLVANE_ICAL_SYMBOL(icalproperty_get_uid),
            TOLVANE_ICAL_SYMBOL(icalproperty_get_dtstart),
            TOLVANE_ICAL_SYMBOL(icalproperty_get_dtend),
            TOLVANE_ICAL_SYMBOL(icalproperty_get_duration),
            TOLVANE_ICAL_SYMBOL(icalproperty_get_recurrenceid),
            TOLVANE_ICAL_SYMBOL(icalproperty_get_rrule),
            TOLVANE_ICAL_SYMBOL(icalproperty_get_exdate),
            TOLVANE_ICAL_SYMBOL(icalproperty_get_rdate),
            TOLVANE_ICAL_SYMBOL(icalproperty_get_summary),
            TOLVANE_ICAL_SYMBOL(icalproperty_get_location),
            TOLVANE_ICAL_SYMBOL(icalproperty_get_description),
            TOLVANE_ICAL_SYMBOL(icalproperty_get_url),
            TOLVANE_ICAL_SYMBOL(icalproperty_get_attendee),
            TOLVANE_ICAL_SYMBOL(icalproperty_get_organizer),
            TOLVANE_ICAL_SYMBOL(icalproperty_get_first_parameter),
            TOLVANE_ICAL_SYMBOL(icalparameter_get_tzid),
            TOLVANE_ICAL_SYMBOL(icalparameter_get_cn),
            TOLVANE_ICAL_SYMBOL(icalparameter_get_partstat),
            TOLVANE_ICAL_SYMBOL(icalparameter_get_xvalue),
            TOLVANE_ICAL_SYMBOL(icalparameter_get_cutype),
            TOLVANE_ICAL_SYMBOL(icaltimezone_get_builtin_timezone),
            TOLVANE_ICAL_SYMBOL(icaltimezone_get_builtin_timezone_from_tzid),
            TOLVANE_ICAL_SYMBOL(icaltimezone_get_utc_timezone),
            TOLVANE_ICAL_SYMBOL(icaltime_as_timet_with_zone),
            TOLVANE_ICAL_SYMBOL(icaltime_from_timet_with_zone),
            TOLVANE_ICAL_SYMBOL(icaltime_is_null_time),
            TOLVANE_ICAL_SYMBOL(icaltime_is_utc),
            TOLVANE_ICAL_SYMBOL(icaltime_adjust),
            TOLVANE_ICAL_SYMBOL(icaldurationtype_as_int),
            TOLVANE_ICAL_SYMBOL(icalrecur_iterator_new),
            TOLVANE_ICAL_SYMBOL(icalrecur_iterator_set_start),
            TOLVANE_ICAL_SYMBOL(icalrecur_iterator_next),
            TOLVANE_ICAL_SYMBOL(icalrecur_iterator_free),
        };
#undef TOLVANE_ICAL_SYMBOL
        // A damaged file must never end the process.
        loaded.icalerror_set_errors_are_fatal(0);
        return loaded;
    }();
    return table;
}

// libical keeps process-wide state (its error number, the zones it loaded):
// one read at a time.
std::mutex& libIcalMutex() {
    static std::mutex mutex;
    return mutex;
}

const Logger& icsStoreLogger() {
    static const Logger logger("com.tolvane", "IcsFolderCalendarStore");
    return logger;
}

struct IcsComponentDeleter {
    void operator()(icalcomponent* component) const { libIcal().icalcomponent_free(component); }
};
using IcsComponentPointer = std::unique_ptr<icalcomponent, IcsComponentDeleter>;

// One "*.ics" file of the folder.
struct IcsCalendarFile {
    fs::path path;
    CalendarStoreCalendar calendar;
};

bool isIcsFileName(const fs::path& path) { return path.extension() == ".ics"; }

// The calendar files in name order: the folder's own, then those of each
// direct subfolder.
std::vector<IcsCalendarFile> icsCalendarFiles(const fs::path& folder) {
    std::vector<IcsCalendarFile> files;
    std::error_code error;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(it->path());
    }
    std::sort(entries.begin(), entries.end());
    const auto addFile = [&](const fs::path& file, const std::optional<std::string>& source) {
        std::error_code statError;
        if (!fs::is_regular_file(file, statError) || !isIcsFileName(file)) return;
        IcsCalendarFile entry;
        entry.path = file;
        entry.calendar.identifier = file.lexically_relative(folder).generic_string();
        entry.calendar.title = file.stem().string();
        entry.calendar.sourceTitle = source;
        files.push_back(std::move(entry));
    };
    for (const auto& entry : entries) {
        std::error_code statError;
        if (fs::is_directory(entry, statError)) {
            std::vector<fs::path> inner;
            std::error_code innerError;
            for (fs::directory_iterator it(entry, innerError), end; !innerError && it != end;
                 it.increment(innerError)) {
                inner.push_back(it->path());
            }
            std::sort(inner.begin(), inner.end());
            for (const auto& file : inner) addFile(file, entry.filename().string());
        } else {
            addFile(entry, std::nullopt);
        }
    }
    return files;
}

// The parsed file, or none (with a log line) when it is too large, cannot
// be read or does not parse.
IcsComponentPointer parseIcsFile(const fs::path& file) {
    std::string text;
    try {
        text = readFile(file, IcsFolderCalendarStore::maxFileBytes);
    } catch (const FileError& error) {
        const bool tooLarge = error.code() == EFBIG;
        icsStoreLogger().warning("ics_file_skipped", {{"path", privateValue(file)},
                                                      {"reason", tooLarge ? "too_large" : "unreadable"}});
        return nullptr;
    }
    IcsComponentPointer root(libIcal().icalparser_parse_string(text.c_str()));
    if (!root) {
        icsStoreLogger().warning("ics_file_skipped", {{"path", privateValue(file)}, {"reason", "unparsable"}});
    }
    return root;
}

// The VCALENDAR components of a parsed file (a file may hold several).
std::vector<icalcomponent*> icsCalendarsOf(icalcomponent* root) {
    const auto& ical = libIcal();
    if (ical.icalcomponent_isa(root) == ICAL_VCALENDAR_COMPONENT) return {root};
    std::vector<icalcomponent*> calendars;
    for (auto* c = ical.icalcomponent_get_first_component(root, ICAL_VCALENDAR_COMPONENT); c;
         c = ical.icalcomponent_get_next_component(root, ICAL_VCALENDAR_COMPONENT)) {
        calendars.push_back(c);
    }
    return calendars;
}

std::optional<std::string> icsCalendarName(icalcomponent* root) {
    const auto& ical = libIcal();
    for (auto* calendar : icsCalendarsOf(root)) {
        for (auto* p = ical.icalcomponent_get_first_property(calendar, ICAL_X_PROPERTY); p;
             p = ical.icalcomponent_get_next_property(calendar, ICAL_X_PROPERTY)) {
            const char* name = ical.icalproperty_get_x_name(p);
            const char* value = ical.icalproperty_get_x(p);
            if (name && value && *value && std::string_view(name) == "X-WR-CALNAME") return std::string(value);
        }
    }
    return std::nullopt;
}

std::optional<std::string> icsText(const char* text) {
    if (!text) return std::nullopt;
    return std::string(text);
}

// Turns the times of one file into instants.
class IcsTimeResolver {
public:
    explicit IcsTimeResolver(icalcomponent* calendar) : calendar_(calendar) {
        const auto& ical = libIcal();
        utc_ = ical.icaltimezone_get_utc_timezone();
        const std::string local = currentTimeZoneIdentifier();
        local_ = ical.icaltimezone_get_builtin_timezone(local.c_str());
        if (!local_) local_ = utc_;
    }

    // The zone a time of `property` is in: its own, the TZID's (the file's
    // VTIMEZONE, else libical's), UTC, or the local zone for floating times
    // and dates.
    [[nodiscard]] const icaltimezone* zoneOf(icaltimetype time, icalproperty* property) const {
        const auto& ical = libIcal();
        if (time.is_date) return local_;
        if (time.zone) return time.zone;
        if (ical.icaltime_is_utc(time)) return utc_;
        if (property) {
            if (auto* parameter = ical.icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER)) {
                if (const char* tzid = ical.icalparameter_get_tzid(parameter); tzid && *tzid) {
                    if (auto* zone = ical.icalcomponent_get_timezone(calendar_, tzid)) return zone;
                    if (auto* zone = ical.icaltimezone_get_builtin_timezone(tzid)) return zone;
                    if (auto* zone = ical.icaltimezone_get_builtin_timezone_from_tzid(tzid)) return zone;
                }
            }
        }
        return local_;
    }

    // Seconds since 1970 of a time read from `property`; none for a null time.
    [[nodiscard]] std::optional<std::int64_t> seconds(icaltimetype time, icalproperty* property) const {
        const auto& ical = libIcal();
        if (ical.icaltime_is_null_time(time)) return std::nullopt;
        const icaltimezone* zone = zoneOf(time, property);
        if (time.is_date) {
            time.is_date = 0;
            time.hour = time.minute = time.second = 0;
        }
        time.zone = zone;
        // The zone given is the one the time is in.
        return static_cast<std::int64_t>(ical.icaltime_as_timet_with_zone(time, zone));
    }

    // `seconds` as a wall time in `zone`, in the frame of `like` (a date, or
    // a time with or without its zone attached).
    [[nodiscard]] icaltimetype wallTime(std::int64_t secondsSince1970, const icaltimezone* zone,
                                        icaltimetype like) const {
        auto time = libIcal().icaltime_from_timet_with_zone(static_cast<time_t>(secondsSince1970), like.is_date,
                                                            const_cast<icaltimezone*>(zone));
        time.zone = like.zone;
        return time;
    }

private:
    icalcomponent* calendar_;
    icaltimezone* utc_;
    icaltimezone* local_;
};

CalendarParticipantStatus icsParticipantStatus(icalparameter_partstat status) {
    switch (status) {
        case ICAL_PARTSTAT_NEEDSACTION: return CalendarParticipantStatus::pending;
        case ICAL_PARTSTAT_ACCEPTED: return CalendarParticipantStatus::accepted;
        case ICAL_PARTSTAT_DECLINED: return CalendarParticipantStatus::declined;
        case ICAL_PARTSTAT_TENTATIVE: return CalendarParticipantStatus::tentative;
        case ICAL_PARTSTAT_DELEGATED: return CalendarParticipantStatus::delegated;
        case ICAL_PARTSTAT_COMPLETED: return CalendarParticipantStatus::completed;
        case ICAL_PARTSTAT_INPROCESS: return CalendarParticipantStatus::inProcess;
        default: return CalendarParticipantStatus::unknown;
    }
}

CalendarParticipantType icsParticipantType(icalparameter_cutype type) {
    switch (type) {
        case ICAL_CUTYPE_INDIVIDUAL: return CalendarParticipantType::person;
        case ICAL_CUTYPE_GROUP: return CalendarParticipantType::group;
        case ICAL_CUTYPE_RESOURCE: return CalendarParticipantType::resource;
        case ICAL_CUTYPE_ROOM: return CalendarParticipantType::room;
        default: return CalendarParticipantType::unknown;
    }
}

// The address of a "mailto:" URL (scheme in any case), lower-cased; none otherwise.
std::optional<std::string> icsMailAddress(const std::string& url) {
    constexpr std::string_view scheme = "mailto:";
    if (url.size() < scheme.size() || lowercased(url.substr(0, scheme.size())) != scheme) return std::nullopt;
    return lowercased(trimmed(url.substr(scheme.size())));
}

CalendarStoreParticipant icsParticipant(icalproperty* property, const char* value,
                                        const std::vector<std::string>& userEmails) {
    const auto& ical = libIcal();
    CalendarStoreParticipant participant;
    participant.url = icsText(value);
    if (auto* cn = ical.icalproperty_get_first_parameter(property, ICAL_CN_PARAMETER)) {
        participant.name = icsText(ical.icalparameter_get_cn(cn));
    }
    if (auto* partstat = ical.icalproperty_get_first_parameter(property, ICAL_PARTSTAT_PARAMETER)) {
        const auto value = ical.icalparameter_get_partstat(partstat);
        // libical keeps "IN-PROCESS" (RFC 5545's spelling) as an unknown value.
        const char* text = value == ICAL_PARTSTAT_X ? ical.icalparameter_get_xvalue(partstat) : nullptr;
        participant.status = text && lowercased(text) == "in-process" ? CalendarParticipantStatus::inProcess
                                                                      : icsParticipantStatus(value);
    }
    participant.type = CalendarParticipantType::person;
    if (auto* cutype = ical.icalproperty_get_first_parameter(property, ICAL_CUTYPE_PARAMETER)) {
        participant.type = icsParticipantType(ical.icalparameter_get_cutype(cutype));
    }
    if (participant.url) {
        if (const auto address = icsMailAddress(*participant.url)) {
            participant.isCurrentUser =
                std::find(userEmails.begin(), userEmails.end(), *address) != userEmails.end();
        }
    }
    return participant;
}

// The fields of one VEVENT shared by all its occurrences.
struct IcsEventTemplate {
    CalendarStoreEvent event;
    icaltimetype start{};
    icalproperty* startProperty = nullptr;
    std::int64_t startSeconds = 0;
    // The length of an occurrence: whole days for a date, else seconds.
    std::optional<int> durationDays;
    std::int64_t durationSeconds = 0;
    std::optional<std::int64_t> recurrenceIdSeconds;
};

std::optional<IcsEventTemplate> icsEventTemplate(icalcomponent* component, const IcsTimeResolver& times,
                                                 const CalendarStoreCalendar& calendar,
                                                 const std::vector<std::string>& userEmails) {
    const auto& ical = libIcal();
    IcsEventTemplate t;
    auto& event = t.event;
    event.calendar = calendar;
    for (auto* p = ical.icalcomponent_get_first_property(component, ICAL_ANY_PROPERTY); p;
         p = ical.icalcomponent_get_next_property(component, ICAL_ANY_PROPERTY)) {
        switch (ical.icalproperty_isa(p)) {
            case ICAL_UID_PROPERTY:
                if (const char* uid = ical.icalproperty_get_uid(p); uid && *uid) {
                    event.externalIdentifier = uid;
                    event.eventIdentifier = calendar.identifier + "/" + uid;
                }
                break;
            case ICAL_DTSTART_PROPERTY:
                t.start = ical.icalproperty_get_dtstart(p);
                t.startProperty = p;
                break;
            case ICAL_SUMMARY_PROPERTY: event.title = icsText(ical.icalproperty_get_summary(p)); break;
            case ICAL_LOCATION_PROPERTY: event.location = icsText(ical.icalproperty_get_location(p)); break;
            case ICAL_DESCRIPTION_PROPERTY: event.notes = icsText(ical.icalproperty_get_description(p)); break;
            case ICAL_URL_PROPERTY: event.url = icsText(ical.icalproperty_get_url(p)); break;
            case ICAL_RRULE_PROPERTY:
            case ICAL_RDATE_PROPERTY: event.hasRecurrenceRules = true; break;
            case ICAL_RECURRENCEID_PROPERTY:
                event.isDetached = true;
                t.recurrenceIdSeconds = times.seconds(ical.icalproperty_get_recurrenceid(p), p);
                break;
            case ICAL_ATTENDEE_PROPERTY:
                event.attendees.push_back(icsParticipant(p, ical.icalproperty_get_attendee(p), userEmails));
                break;
            case ICAL_ORGANIZER_PROPERTY:
                event.organizer = icsParticipant(p, ical.icalproperty_get_organizer(p), userEmails);
                break;
            default: break;
        }
    }
    const auto startSeconds = t.startProperty ? times.seconds(t.start, t.startProperty) : std::nullopt;
    if (!startSeconds) return std::nullopt;
    t.startSeconds = *startSeconds;
    event.isAllDay = t.start.is_date != 0;

    icalproperty* endProperty = ical.icalcomponent_get_first_property(component, ICAL_DTEND_PROPERTY);
    icalproperty* durationProperty = ical.icalcomponent_get_first_property(component, ICAL_DURATION_PROPERTY);
    if (endProperty) {
        const icaltimetype end = ical.icalproperty_get_dtend(endProperty);
        if (event.isAllDay && end.is_date) {
            // Whole days between the two dates, counted on the calendar.
            const auto endSeconds = times.seconds(end, endProperty);
            if (endSeconds) t.durationDays = static_cast<int>((*endSeconds - t.startSeconds + 43200) / 86400);
        } else if (const auto endSeconds = times.seconds(end, endProperty)) {
            t.durationSeconds = *endSeconds - t.startSeconds;
        }
    } else if (durationProperty) {
        const int seconds = ical.icaldurationtype_as_int(ical.icalproperty_get_duration(durationProperty));
        if (event.isAllDay && seconds % 86400 == 0) {
            t.durationDays = seconds / 86400;
        } else {
            t.durationSeconds = seconds;
        }
    } else if (event.isAllDay) {
        t.durationDays = 1;
    }
    return t;
}

// One occurrence of `t` starting at the wall time `start` (in the frame of
// the event's DTSTART).
CalendarStoreEvent icsOccurrence(const IcsEventTemplate& t, icaltimetype start, std::int64_t startSeconds,
                                 const IcsTimeResolver& times) {
    CalendarStoreEvent event = t.event;
    event.startDate = tolvane::Date::fromMillisecondsSince1970(startSeconds * 1000);
    std::int64_t endSeconds = startSeconds + t.durationSeconds;
    if (t.durationDays) {
        icaltimetype end = start;
        libIcal().icaltime_adjust(&end, *t.durationDays, 0, 0, 0);
        endSeconds = times.seconds(end, t.startProperty).value_or(startSeconds);
    }
    event.endDate = tolvane::Date::fromMillisecondsSince1970(endSeconds * 1000);
    return event;
}

struct IcsWindow {
    std::int64_t start;
    std::int64_t end;

    [[nodiscard]] bool overlaps(std::int64_t occurrenceStart, std::int64_t occurrenceEnd) const {
        if (occurrenceStart >= end) return false;
        return occurrenceEnd > start || (occurrenceEnd <= occurrenceStart && occurrenceStart >= start);
    }
};

// The end of an occurrence starting at `startSeconds`, for window checks.
std::int64_t icsOccurrenceEnd(const IcsEventTemplate& t, std::int64_t startSeconds) {
    return startSeconds + (t.durationDays ? std::int64_t{*t.durationDays} * 86400 + 3600 : t.durationSeconds);
}

// The occurrences of a repeating event inside the window: DTSTART, the
// rules' and RDATE's instances, less EXDATE and the changed occurrences.
void icsExpand(icalcomponent* component, const IcsEventTemplate& t, const IcsTimeResolver& times,
               const IcsWindow& window, const std::set<std::int64_t>& changedOccurrences,
               std::vector<CalendarStoreEvent>& out) {
    const auto& ical = libIcal();
    std::set<std::int64_t> excluded = changedOccurrences;
    for (auto* p = ical.icalcomponent_get_first_property(component, ICAL_EXDATE_PROPERTY); p;
         p = ical.icalcomponent_get_next_property(component, ICAL_EXDATE_PROPERTY)) {
        if (const auto seconds = times.seconds(ical.icalproperty_get_exdate(p), p)) excluded.insert(*seconds);
    }
    std::map<std::int64_t, icaltimetype> instances;
    const auto consider = [&](icaltimetype wall, std::int64_t seconds) {
        if (excluded.contains(seconds) || !window.overlaps(seconds, icsOccurrenceEnd(t, seconds))) return;
        instances.emplace(seconds, wall);
    };
    consider(t.start, t.startSeconds);
    for (auto* p = ical.icalcomponent_get_first_property(component, ICAL_RDATE_PROPERTY); p;
         p = ical.icalcomponent_get_next_property(component, ICAL_RDATE_PROPERTY)) {
        const icaldatetimeperiodtype value = ical.icalproperty_get_rdate(p);
        const icaltimetype wall = ical.icaltime_is_null_time(value.time) ? value.period.start : value.time;
        if (const auto seconds = times.seconds(wall, p)) consider(wall, *seconds);
    }
    const icaltimezone* zone = times.zoneOf(t.start, t.startProperty);
    const std::int64_t lookBack =
        t.durationDays ? std::int64_t{*t.durationDays} * 86400 + 86400 : std::max<std::int64_t>(t.durationSeconds, 0);
    for (auto* p = ical.icalcomponent_get_first_property(component, ICAL_RRULE_PROPERTY);
         p && instances.size() < IcsFolderCalendarStore::maxOccurrencesPerEvent;
         p = ical.icalcomponent_get_next_property(component, ICAL_RRULE_PROPERTY)) {
        const icalrecurrencetype rule = ical.icalproperty_get_rrule(p);
        icalrecur_iterator* iterator = ical.icalrecur_iterator_new(rule, t.start);
        if (!iterator) continue;
        // A rule without a count starts at the window (less one occurrence's
        // length) instead of at DTSTART, so an old rule is not walked from
        // its beginning.
        if (rule.count == 0 && window.start - lookBack > t.startSeconds) {
            ical.icalrecur_iterator_set_start(iterator, times.wallTime(window.start - lookBack, zone, t.start));
        }
        for (std::size_t step = 0; step < IcsFolderCalendarStore::maxRuleSteps &&
                                   instances.size() < IcsFolderCalendarStore::maxOccurrencesPerEvent;
             ++step) {
            const icaltimetype next = ical.icalrecur_iterator_next(iterator);
            if (ical.icaltime_is_null_time(next)) break;
            const auto seconds = times.seconds(next, t.startProperty);
            if (!seconds || *seconds >= window.end) break;
            consider(next, *seconds);
        }
        ical.icalrecur_iterator_free(iterator);
    }
    std::size_t taken = 0;
    for (const auto& [seconds, wall] : instances) {
        if (taken++ == IcsFolderCalendarStore::maxOccurrencesPerEvent) break;
        out.push_back(icsOccurrence(t, wall, seconds, times));
    }
}

// The occurrences of one file's events inside the window.
void icsEventsOfFile(icalcomponent* root, const CalendarStoreCalendar& calendar, const IcsWindow& window,
                     const std::vector<std::string>& userEmails, std::vector<CalendarStoreEvent>& out) {
    const auto& ical = libIcal();
    for (auto* vcalendar : icsCalendarsOf(root)) {
        const IcsTimeResolver times(vcalendar);
        struct Parsed {
            icalcomponent* component;
            IcsEventTemplate t;
        };
        std::vector<Parsed> masters;
        std::vector<Parsed> changed;
        for (auto* c = ical.icalcomponent_get_first_component(vcalendar, ICAL_VEVENT_COMPONENT); c;
             c = ical.icalcomponent_get_next_component(vcalendar, ICAL_VEVENT_COMPONENT)) {
            auto t = icsEventTemplate(c, times, calendar, userEmails);
            if (!t) continue;
            (t->event.isDetached ? changed : masters).push_back({c, std::move(*t)});
        }
        std::map<std::string, std::set<std::int64_t>> changedByEvent;
        for (const auto& entry : changed) {
            if (entry.t.event.eventIdentifier && entry.t.recurrenceIdSeconds) {
                changedByEvent[*entry.t.event.eventIdentifier].insert(*entry.t.recurrenceIdSeconds);
            }
        }
        static const std::set<std::int64_t> noChanges;
        for (const auto& [component, t] : masters) {
            if (!t.event.hasRecurrenceRules) {
                if (window.overlaps(t.startSeconds, icsOccurrenceEnd(t, t.startSeconds))) {
                    out.push_back(icsOccurrence(t, t.start, t.startSeconds, times));
                }
                continue;
            }
            const auto found = t.event.eventIdentifier ? changedByEvent.find(*t.event.eventIdentifier)
                                                       : changedByEvent.end();
            icsExpand(component, t, times, window, found == changedByEvent.end() ? noChanges : found->second, out);
        }
        for (const auto& [component, t] : changed) {
            if (window.overlaps(t.startSeconds, icsOccurrenceEnd(t, t.startSeconds))) {
                out.push_back(icsOccurrence(t, t.start, t.startSeconds, times));
            }
        }
    }
}

// Seconds since 1970 of a date, floored.
std::int64_t icsSecondsOf(const tolvane::Date& date) {
    const std::int64_t ms = date.millisecondsSince1970();
    return ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
}

}  // namespace

IcsFolderCalendarStore::IcsFolderCalendarStore(fs::path folder, std::vector<std::string> userEmails)
    : fixedFolder_(std::move(folder)) {
    std::vector<std::string> normalized;
    for (const auto& email : userEmails) normalized.push_back(lowercased(trimmed(email)));
    fixedUserEmails_ = std::move(normalized);
}

std::string IcsFolderCalendarStore::defaultSettingsFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/') return (fs::path(config) / "tolvane").string();
    return (homeDirectory() / ".config" / "tolvane").string();
}

std::optional<fs::path> IcsFolderCalendarStore::folder() const {
    if (fixedFolder_) return fixedFolder_;
    const char* value = std::getenv(folderEnvironmentKey);
    if (!value || !*value) return std::nullopt;
    return fs::path(value);
}

std::vector<std::string> IcsFolderCalendarStore::userEmails() const {
    if (fixedUserEmails_) return *fixedUserEmails_;
    std::vector<std::string> emails;
    const char* value = std::getenv(userEmailsEnvironmentKey);
    if (!value) return emails;
    std::string_view rest(value);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const auto email = lowercased(trimmed(rest.substr(0, comma)));
        if (!email.empty()) emails.push_back(email);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return emails;
}

CalendarAuthorizationStatus IcsFolderCalendarStore::authorizationStatus() const {
    const auto path = folder();
    if (!path) return CalendarAuthorizationStatus::notDetermined;
    std::error_code error;
    if (!fs::is_directory(*path, error) || ::access(path->c_str(), R_OK | X_OK) != 0) {
        return CalendarAuthorizationStatus::denied;
    }
    return CalendarAuthorizationStatus::fullAccess;
}

bool IcsFolderCalendarStore::requestFullAccess() {
    return authorizationStatus() == CalendarAuthorizationStatus::fullAccess;
}

std::vector<CalendarStoreCalendar> IcsFolderCalendarStore::calendars() const {
    if (authorizationStatus() != CalendarAuthorizationStatus::fullAccess) return {};
    std::vector<CalendarStoreCalendar> calendars;
    std::lock_guard lock(libIcalMutex());
    for (auto& file : icsCalendarFiles(*folder())) {
        const auto root = parseIcsFile(file.path);
        if (!root) continue;
        if (auto name = icsCalendarName(root.get())) file.calendar.title = std::move(*name);
        calendars.push_back(std::move(file.calendar));
    }
    return calendars;
}

std::vector<CalendarStoreEvent> IcsFolderCalendarStore::events(const tolvane::Date& start,
                                                               const tolvane::Date& end) const {
    if (authorizationStatus() != CalendarAuthorizationStatus::fullAccess) return {};
    const IcsWindow window{icsSecondsOf(start), icsSecondsOf(end) + (end.millisecondsSince1970() % 1000 ? 1 : 0)};
    if (window.end <= window.start) return {};
    const auto emails = userEmails();
    std::vector<CalendarStoreEvent> events;
    std::lock_guard lock(libIcalMutex());
    for (auto& file : icsCalendarFiles(*folder())) {
        const auto root = parseIcsFile(file.path);
        if (!root) continue;
        if (auto name = icsCalendarName(root.get())) file.calendar.title = std::move(*name);
        icsEventsOfFile(root.get(), file.calendar, window, emails, events);
    }
    return events;
}

std::string IcsFolderCalendarStore::settingsURL() const {
    if (const auto path = folder()) return path->string();
    return defaultSettingsFolder();
}

}  // namespace platform
