#include "core/dictation/DictationCalendar.hpp"

namespace tolvane {

DictationCalendar DictationCalendar::current() { return DictationCalendar(platform::GregorianCalendar::current()); }

DictationCalendar::DictationCalendar(std::string_view timeZoneIdentifier, std::string_view localeIdentifier)
    : calendar_(timeZoneIdentifier, localeIdentifier) {}

DictationCalendar::DictationCalendar(platform::GregorianCalendar calendar) : calendar_(std::move(calendar)) {}
DictationCalendar::~DictationCalendar() = default;
DictationCalendar::DictationCalendar(DictationCalendar&&) noexcept = default;

std::string DictationCalendar::dayKey(const Date& date) const { return calendar_.dayKey(date); }
std::optional<Date> DictationCalendar::startOfDay(const Date& date) const { return calendar_.startOfDay(date); }
std::optional<Date> DictationCalendar::addingDays(const Date& date, int days) const {
    return calendar_.addingDays(date, days);
}
std::optional<Date> DictationCalendar::addingWeeks(const Date& date, int weeks) const {
    return calendar_.addingWeeks(date, weeks);
}
std::optional<Date> DictationCalendar::startOfWeek(const Date& date) const { return calendar_.startOfWeek(date); }
bool DictationCalendar::isSameDay(const Date& a, const Date& b) const { return calendar_.isSameDay(a, b); }
std::optional<Date> DictationCalendar::dateFromDayKey(std::string_view key) const {
    return calendar_.dateFromDayKey(key);
}

}  // namespace tolvane
