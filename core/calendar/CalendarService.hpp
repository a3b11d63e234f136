#pragma once
// The one place the program reads the user's calendar store: permission,
// calendars, and the events of a window as CalendarEvent records (all-day
// and declined events dropped under two settings, sorted by start, equal
// starts in the store's order).
//
// Calls are serialised on the service's mutex; the settings are copied under
// it before the store is asked. The clock is injected. Logs under subsystem
// "com.tolvane", category "CalendarService".

#include "core/calendar/CalendarEvent.hpp"

#include "base/Date.hpp"
#include "base/Error.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class CalendarStore;
struct CalendarStoreEvent;
struct CalendarStoreParticipant;
}  // namespace platform

namespace tolvane {

// Descriptions:
//   permissionDenied  "Calendar access denied. Please grant access in System
//                      Settings > Privacy & Security > Calendars."
//   fetchFailed(m)    "Failed to fetch calendar events: <m>"
class CalendarError final : public Error {
public:
    enum class Kind { permissionDenied, fetchFailed };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({{permissionDenied, "permissionDenied"}, {fetchFailed, "fetchFailed"}});
    }

    [[nodiscard]] static CalendarError permissionDenied() { return CalendarError(Kind::permissionDenied, {}); }
    [[nodiscard]] static CalendarError fetchFailed(std::string message) {
        return CalendarError(Kind::fetchFailed, std::move(message));
    }

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] const std::string& message() const { return message_; }
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "CalendarError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }
    bool operator==(const CalendarError& other) const { return kind_ == other.kind_ && message_ == other.message_; }

private:
    CalendarError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
};

enum class CalendarPermissionStatus { notDetermined, granted, denied };

// What callers that must not depend on the service itself use.
class CalendarServicing {
public:
    virtual ~CalendarServicing() = default;
    [[nodiscard]] virtual CalendarPermissionStatus permissionStatus() const = 0;
    virtual bool requestPermission() = 0;
    [[nodiscard]] virtual std::vector<CalendarInfo> availableCalendars() = 0;
    // Throws CalendarError.
    [[nodiscard]] virtual std::vector<CalendarEvent> fetchUpcomingEvents(const Date& from,
                                                                         std::optional<std::int64_t> days) = 0;
    // From the current time.
    [[nodiscard]] std::vector<CalendarEvent> fetchUpcomingEvents(std::optional<std::int64_t> days);
};

class CalendarService final : public CalendarServicing {
public:
    using PermissionStatus = CalendarPermissionStatus;
    using Now = std::function<Date()>;

    static constexpr std::int64_t defaultLookAheadDays = 7;

    // The process's service over `platform::sharedCalendarStore()`, made on first use.
    [[nodiscard]] static CalendarService& shared();
    // The page where the user manages calendar access (the store's).
    [[nodiscard]] static std::string settingsURL();

    // A new store from the platform's factory, the real clock.
    CalendarService();
    CalendarService(std::shared_ptr<platform::CalendarStore> store, Now now);

    [[nodiscard]] std::int64_t lookAheadDays() const;
    void setLookAheadDays(std::int64_t days);
    [[nodiscard]] bool excludeAllDay() const;
    void setExcludeAllDay(bool exclude);
    [[nodiscard]] bool excludeDeclined() const;
    void setExcludeDeclined(bool exclude);

    // notDetermined, granted for full access, denied for anything else.
    [[nodiscard]] PermissionStatus permissionStatus() const override;
    [[nodiscard]] bool hasCalendars();
    bool requestPermission() override;
    [[nodiscard]] std::vector<CalendarInfo> availableCalendars() override;
    // The events from `from` to `days` calendar days later (the look-ahead
    // when absent) in the current time zone. Throws CalendarError.
    [[nodiscard]] std::vector<CalendarEvent> fetchUpcomingEvents(const Date& from,
                                                                 std::optional<std::int64_t> days) override;
    using CalendarServicing::fetchUpcomingEvents;
    // Events under way or starting within `minutes`. Throws CalendarError.
    [[nodiscard]] std::vector<CalendarEvent> fetchCurrentAndUpcoming(std::int64_t minutes);

    // A store event as a record; none without identifier, start or end, or
    // when it does not end after it starts.
    [[nodiscard]] static std::optional<CalendarEvent> convertEvent(const platform::CalendarStoreEvent& event,
                                                                   const Date& syncedAt);
    [[nodiscard]] static EventParticipant convertParticipant(const platform::CalendarStoreParticipant& participant);

private:
    struct Settings {
        std::int64_t lookAheadDays = defaultLookAheadDays;
        bool excludeAllDay = true;
        bool excludeDeclined = true;
    };

    [[nodiscard]] std::vector<CalendarEvent> convertedAndFiltered(const std::vector<platform::CalendarStoreEvent>& events,
                                                                  const Settings& settings) const;

    std::shared_ptr<platform::CalendarStore> store_;
    Now now_;
    mutable std::mutex mutex_;
    Settings settings_;
};

}  // namespace tolvane
