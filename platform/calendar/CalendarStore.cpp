#include "platform/calendar/CalendarStore.hpp"

#include "platform/calendar/IcsFolderCalendarStore.hpp"

#include <cstdlib>

namespace platform {

// ---------------------------------------------------------------- NoCalendarStore

CalendarAuthorizationStatus NoCalendarStore::authorizationStatus() const {
    return CalendarAuthorizationStatus::notDetermined;
}

bool NoCalendarStore::requestFullAccess() { return false; }

std::string NoCalendarStore::settingsURL() const { return IcsFolderCalendarStore::defaultSettingsFolder(); }

// ---------------------------------------------------------------- ScriptedCalendarStore

void ScriptedCalendarStore::setAuthorizationStatus(CalendarAuthorizationStatus status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

void ScriptedCalendarStore::setRequestAnswer(bool granted) {
    std::lock_guard lock(mutex_);
    requestGrants_ = granted;
    requestError_ = nullptr;
}

void ScriptedCalendarStore::setRequestError(std::function<void()> thrower) {
    std::lock_guard lock(mutex_);
    requestError_ = std::move(thrower);
}

void ScriptedCalendarStore::setCalendars(std::vector<CalendarStoreCalendar> calendars) {
    std::lock_guard lock(mutex_);
    calendars_ = std::move(calendars);
}

void ScriptedCalendarStore::setEvents(std::vector<CalendarStoreEvent> events) {
    std::lock_guard lock(mutex_);
    events_ = std::move(events);
}

void ScriptedCalendarStore::setSettingsURL(std::string url) {
    std::lock_guard lock(mutex_);
    settingsURL_ = std::move(url);
}

std::vector<ScriptedCalendarStore::Window> ScriptedCalendarStore::windows() const {
    std::lock_guard lock(mutex_);
    return windows_;
}

int ScriptedCalendarStore::resetCount() const {
    std::lock_guard lock(mutex_);
    return resets_;
}

int ScriptedCalendarStore::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

CalendarAuthorizationStatus ScriptedCalendarStore::authorizationStatus() const {
    std::lock_guard lock(mutex_);
    return status_;
}

bool ScriptedCalendarStore::requestFullAccess() {
    std::function<void()> thrower;
    {
        std::lock_guard lock(mutex_);
        ++requests_;
        thrower = requestError_;
        if (!thrower) {
            if (requestGrants_) status_ = CalendarAuthorizationStatus::fullAccess;
            return requestGrants_;
        }
    }
    thrower();
    return false;
}

void ScriptedCalendarStore::reset() {
    std::lock_guard lock(mutex_);
    ++resets_;
}

std::vector<CalendarStoreCalendar> ScriptedCalendarStore::calendars() const {
    std::lock_guard lock(mutex_);
    return calendars_;
}

std::vector<CalendarStoreEvent> ScriptedCalendarStore::events(const tolvane::Date& start,
                                                              const tolvane::Date& end) const {
    std::lock_guard lock(mutex_);
    windows_.push_back({start, end});
    return events_;
}

std::string ScriptedCalendarStore::settingsURL() const {
    std::lock_guard lock(mutex_);
    return settingsURL_;
}

// ---------------------------------------------------------------- the shared store

namespace {

struct CalendarStoreRegistry {
    std::mutex mutex;
    CalendarStoreFactory factory;
    std::shared_ptr<CalendarStore> shared;
};

CalendarStoreRegistry& calendarStoreRegistry() {
    static CalendarStoreRegistry registry;
    return registry;
}

}  // namespace

std::shared_ptr<CalendarStore> makeDefaultCalendarStore() {
    const char* folder = std::getenv(IcsFolderCalendarStore::folderEnvironmentKey);
    if (folder && *folder) return std::make_shared<IcsFolderCalendarStore>();
    return std::make_shared<NoCalendarStore>();
}

std::shared_ptr<CalendarStore> makeCalendarStore() {
    CalendarStoreFactory factory;
    {
        auto& registry = calendarStoreRegistry();
        std::lock_guard lock(registry.mutex);
        factory = registry.factory;
    }
    return factory ? factory() : makeDefaultCalendarStore();
}

std::shared_ptr<CalendarStore> sharedCalendarStore() {
    auto& registry = calendarStoreRegistry();
    std::lock_guard lock(registry.mutex);
    if (!registry.shared) registry.shared = registry.factory ? registry.factory() : makeDefaultCalendarStore();
    return registry.shared;
}

void setCalendarStoreFactory(CalendarStoreFactory factory) {
    auto& registry = calendarStoreRegistry();
    std::lock_guard lock(registry.mutex);
    registry.factory = std::move(factory);
    registry.shared.reset();
}

}  // namespace platform
