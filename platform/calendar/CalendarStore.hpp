#pragma once
// The user's calendar store as the core sees it: the authorisation to read
// it, its calendars for events, and the events that overlap a window of
// time, each occurrence of a repeating event on its own.
//
// Backends:
//   - `IcsFolderCalendarStore`: the iCalendar files of one folder
//     (TOLVANE_CALENDAR_ICS_DIR), read through libical loaded on first use;
//   - `NoCalendarStore`: no calendar on this host (not determined, nothing
//     listed); the store of a process that names no folder;
//   - `ScriptedCalendarStore`: for tests, answers what it is given and
//     records what it was asked.
//
// `sharedCalendarStore()` is made on first use by the installed factory
// (by default: the folder store when TOLVANE_CALENDAR_ICS_DIR is set, else
// none). Implementations are safe to call from any thread.

#include "base/Date.hpp"
#include "base/EnumTable.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class CalendarAuthorizationStatus { notDetermined, restricted, denied, fullAccess, writeOnly };
constexpr auto enumTable(CalendarAuthorizationStatus) {
    using enum CalendarAuthorizationStatus;
    return tolvane::enumCaseNames<CalendarAuthorizationStatus>({{notDetermined, "notDetermined"},
                                                                {restricted, "restricted"},
                                                                {denied, "denied"},
                                                                {fullAccess, "fullAccess"},
                                                                {writeOnly, "writeOnly"}});
}

// A participant's answer as the store keeps it.
enum class CalendarParticipantStatus { unknown, pending, accepted, declined, tentative, delegated, completed, inProcess };

// What kind of participant the store says it is.
enum class CalendarParticipantType { unknown, person, room, resource, group };

struct CalendarStoreParticipant {
    // The participant's address as URL text ("mailto:ann@example.com"), if any.
    std::optional<std::string> url;
    std::optional<std::string> name;
    CalendarParticipantStatus status = CalendarParticipantStatus::unknown;
    CalendarParticipantType type = CalendarParticipantType::unknown;
    bool isCurrentUser = false;
    bool operator==(const CalendarStoreParticipant&) const = default;
};

struct CalendarStoreCalendar {
    std::string identifier;
    std::string title;
    // The account or source that holds the calendar.
    std::optional<std::string> sourceTitle;
    bool operator==(const CalendarStoreCalendar&) const = default;
};

// One occurrence of an event.
struct CalendarStoreEvent {
    std::optional<std::string> eventIdentifier;
    std::optional<tolvane::Date> startDate;
    std::optional<tolvane::Date> endDate;
    std::optional<std::string> title;
    std::optional<std::string> location;
    std::optional<std::string> notes;
    std::optional<std::string> url;
    bool isAllDay = false;
    std::optional<CalendarStoreCalendar> calendar;
    // The event's identifier at the calendar server.
    std::optional<std::string> externalIdentifier;
    bool hasRecurrenceRules = false;
    // A changed occurrence of a repeating event.
    bool isDetached = false;
    std::vector<CalendarStoreParticipant> attendees;
    std::optional<CalendarStoreParticipant> organizer;
    bool operator==(const CalendarStoreEvent&) const = default;
};

class CalendarStore {
public:
    virtual ~CalendarStore() = default;

    [[nodiscard]] virtual CalendarAuthorizationStatus authorizationStatus() const = 0;
    // Asks for full access to events; true when it is granted. Throws
    // tolvane::Error when the request itself fails.
    virtual bool requestFullAccess() = 0;
    // Forgets what the store read, so the next read sees the source afresh.
    virtual void reset() = 0;
    // The calendars that hold events, in the store's order.
    [[nodiscard]] virtual std::vector<CalendarStoreCalendar> calendars() const = 0;
    // The occurrences of all calendars that overlap [start, end): each starts
    // before `end` and ends after `start` (an occurrence without duration
    // counts when it starts inside the window).
    [[nodiscard]] virtual std::vector<CalendarStoreEvent> events(const tolvane::Date& start,
                                                                 const tolvane::Date& end) const = 0;
    // Where the user grants or manages access to the calendars.
    [[nodiscard]] virtual std::string settingsURL() const = 0;
};

// No calendar on this host: not determined, nothing listed, a request is
// refused.
class NoCalendarStore final : public CalendarStore {
public:
    [[nodiscard]] CalendarAuthorizationStatus authorizationStatus() const override;
    bool requestFullAccess() override;
    void reset() override {}
    [[nodiscard]] std::vector<CalendarStoreCalendar> calendars() const override { return {}; }
    [[nodiscard]] std::vector<CalendarStoreEvent> events(const tolvane::Date&, const tolvane::Date&) const override {
        return {};
    }
    // $XDG_CONFIG_HOME/tolvane (~/.config/tolvane without it).
    [[nodiscard]] std::string settingsURL() const override;
};

// For tests: answers what it holds and records every window asked for.
class ScriptedCalendarStore final : public CalendarStore {
public:
    struct Window {
        tolvane::Date start;
        tolvane::Date end;
        bool operator==(const Window&) const = default;
    };

    void setAuthorizationStatus(CalendarAuthorizationStatus status);
    // What the next requests answer: a status to move to, or an error to throw.
    void setRequestAnswer(bool granted);
    void setRequestError(std::function<void()> thrower);
    void setCalendars(std::vector<CalendarStoreCalendar> calendars);
    // The occurrences every window answers, in this order (not filtered).
    void setEvents(std::vector<CalendarStoreEvent> events);
    void setSettingsURL(std::string url);

    [[nodiscard]] std::vector<Window> windows() const;
    [[nodiscard]] int resetCount() const;
    [[nodiscard]] int requestCount() const;

    [[nodiscard]] CalendarAuthorizationStatus authorizationStatus() const override;
    bool requestFullAccess() override;
    void reset() override;
    [[nodiscard]] std::vector<CalendarStoreCalendar> calendars() const override;
    [[nodiscard]] std::vector<CalendarStoreEvent> events(const tolvane::Date& start,
                                                         const tolvane::Date& end) const override;
    [[nodiscard]] std::string settingsURL() const override;

private:
    mutable std::mutex mutex_;
    CalendarAuthorizationStatus status_ = CalendarAuthorizationStatus::notDetermined;
    bool requestGrants_ = false;
    std::function<void()> requestError_;
    std::vector<CalendarStoreCalendar> calendars_;
    std::vector<CalendarStoreEvent> events_;
    std::string settingsURL_ = "scripted:calendars";
    mutable std::vector<Window> windows_;
    int resets_ = 0;
    int requests_ = 0;
};

// Makes the process's calendar store.
using CalendarStoreFactory = std::function<std::shared_ptr<CalendarStore>()>;

// The default factory: an IcsFolderCalendarStore when TOLVANE_CALENDAR_ICS_DIR
// is set (not empty), else a NoCalendarStore.
[[nodiscard]] std::shared_ptr<CalendarStore> makeDefaultCalendarStore();

// A new store from the installed factory (each call makes another one).
[[nodiscard]] std::shared_ptr<CalendarStore> makeCalendarStore();
// The process's store, made on first use by the installed factory.
[[nodiscard]] std::shared_ptr<CalendarStore> sharedCalendarStore();
// Replaces the factory (none restores the default) and forgets the shared
// store, so the next `sharedCalendarStore()` makes one from the new factory.
void setCalendarStoreFactory(CalendarStoreFactory factory);

}  // namespace platform
