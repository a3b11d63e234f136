#include "platform/text/GregorianCalendar.hpp"

#include "platform/text/DateFormatting.hpp"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {

using tolvane::Date;

struct GregorianCalendar::Impl {
    std::unique_ptr<icu::Calendar> calendar;
    std::mutex mutex;
};

namespace {

std::string defaultLocaleIdentifier() {
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            std::string locale(value);
            if (const auto dot = locale.find('.'); dot != std::string::npos) locale.resize(dot);
            if (locale == "C" || locale == "POSIX") return "en_US_POSIX";
            return locale;
        }
    }
    return "en_US_POSIX";
}

}  // namespace

GregorianCalendar GregorianCalendar::current() {
    return GregorianCalendar(currentTimeZoneIdentifier(), defaultLocaleIdentifier());
}

GregorianCalendar::GregorianCalendar(std::string_view timeZoneIdentifier, std::string_view localeIdentifier)
    : impl_(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    auto* zone = icu::TimeZone::createTimeZone(
        icu::UnicodeString::fromUTF8(icu::StringPiece(timeZoneIdentifier.data(), static_cast<int32_t>(timeZoneIdentifier.size()))));
    const icu::Locale locale(std::string(localeIdentifier).c_str());
    impl_->calendar.reset(new icu::GregorianCalendar(zone, locale, status));
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        impl_->calendar.reset(new icu::GregorianCalendar(icu::TimeZone::createTimeZone("UTC"), icu::Locale::getRoot(), status));
    }
}

GregorianCalendar::~GregorianCalendar() = default;
GregorianCalendar::GregorianCalendar(GregorianCalendar&&) noexcept = default;

std::string GregorianCalendar::dayKey(const Date& date) const {
    std::lock_guard lock(impl_->mutex);
    UErrorCode status = U_ZERO_ERROR;
    auto& calendar = *impl_->calendar;
    calendar.setTime(static_cast<UDate>(date.millisecondsSince1970()), status);
    int year = calendar.get(UCAL_EXTENDED_YEAR, status);
    int month = calendar.get(UCAL_MONTH, status) + 1;
    int day = calendar.get(UCAL_DATE, status);
    if (U_FAILURE(status)) year = month = day = 0;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
    return buffer;
}

std::optional<Date> GregorianCalendar::startOfDay(const Date& date) const {
    std::lock_guard lock(impl_->mutex);
    UErrorCode status = U_ZERO_ERROR;
    auto& calendar = *impl_->calendar;
    calendar.setTime(static_cast<UDate>(date.millisecondsSince1970()), status);
    calendar.set(UCAL_HOUR_OF_DAY, 0);
    calendar.set(UCAL_MINUTE, 0);
    calendar.set(UCAL_SECOND, 0);
    calendar.set(UCAL_MILLISECOND, 0);
    const auto start = calendar.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return Date::fromMillisecondsSince1970(static_cast<std::int64_t>(start));
}

std::optional<Date> GregorianCalendar::addingDays(const Date& date, int days) const {
    std::lock_guard lock(impl_->mutex);
    UErrorCode status = U_ZERO_ERROR;
    auto& calendar = *impl_->calendar;
    calendar.setTime(static_cast<UDate>(date.millisecondsSince1970()), status);
    calendar.add(UCAL_DATE, days, status);
    const auto result = calendar.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return Date::fromMillisecondsSince1970(static_cast<std::int64_t>(result));
}

std::optional<Date> GregorianCalendar::addingWeeks(const Date& date, int weeks) const {
    std::lock_guard lock(impl_->mutex);
    UErrorCode status = U_ZERO_ERROR;
    auto& calendar = *impl_->calendar;
    calendar.setTime(static_cast<UDate>(date.millisecondsSince1970()), status);
    calendar.add(UCAL_WEEK_OF_YEAR, weeks, status);
    const auto result = calendar.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return Date::fromMillisecondsSince1970(static_cast<std::int64_t>(result));
}

std::optional<Date> GregorianCalendar::startOfWeek(const Date& date) const {
    const auto dayStart = startOfDay(date);
    if (!dayStart) return std::nullopt;
    int back = 0;
    {
        std::lock_guard lock(impl_->mutex);
        UErrorCode status = U_ZERO_ERROR;
        auto& calendar = *impl_->calendar;
        calendar.setTime(static_cast<UDate>(dayStart->millisecondsSince1970()), status);
        const int weekday = calendar.get(UCAL_DAY_OF_WEEK, status);
        const int first = calendar.getFirstDayOfWeek(status);
        if (U_FAILURE(status)) return std::nullopt;
        back = (weekday - first + 7) % 7;
    }
    return back == 0 ? dayStart : addingDays(*dayStart, -back);
}

bool GregorianCalendar::isSameDay(const Date& a, const Date& b) const { return dayKey(a) == dayKey(b); }

std::optional<Date> GregorianCalendar::dateFromDayKey(std::string_view key) const {
    int year = 0, month = 0, day = 0;
    char trailing = 0;
    const std::string text(key);
    if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &trailing) != 3) {
        return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    std::lock_guard lock(impl_->mutex);
    UErrorCode status = U_ZERO_ERROR;
    auto& calendar = *impl_->calendar;
    calendar.clear();
    calendar.setLenient(false);
    calendar.set(year, month - 1, day, 0, 0, 0);
    const auto result = calendar.getTime(status);
    calendar.setLenient(true);
    if (U_FAILURE(status)) return std::nullopt;
    return Date::fromMillisecondsSince1970(static_cast<std::int64_t>(result));
}

std::optional<CalendarDay> GregorianCalendar::day(const Date& date) const {
    std::lock_guard lock(impl_->mutex);
    UErrorCode status = U_ZERO_ERROR;
    auto& calendar = *impl_->calendar;
    calendar.setTime(static_cast<UDate>(date.millisecondsSince1970()), status);
    CalendarDay result;
    result.year = calendar.get(UCAL_EXTENDED_YEAR, status);
    result.month = calendar.get(UCAL_MONTH, status) + 1;
    result.day = calendar.get(UCAL_DATE, status);
    result.weekday = calendar.get(UCAL_DAY_OF_WEEK, status);
    if (U_FAILURE(status)) return std::nullopt;
    return result;
}

std::optional<Date> GregorianCalendar::startOfDay(int year, int month, int day) const {
    std::lock_guard lock(impl_->mutex);
    UErrorCode status = U_ZERO_ERROR;
    auto& calendar = *impl_->calendar;
    calendar.clear();
    calendar.setLenient(true);
    calendar.set(UCAL_EXTENDED_YEAR, year);
    calendar.set(UCAL_MONTH, month - 1);
    calendar.set(UCAL_DATE, day);
    const auto result = calendar.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return Date::fromMillisecondsSince1970(static_cast<std::int64_t>(result));
}

std::optional<int> GregorianCalendar::daysBetween(const Date& from, const Date& to) const {
    std::lock_guard lock(impl_->mutex);
    UErrorCode status = U_ZERO_ERROR;
    auto& calendar = *impl_->calendar;
    calendar.setTime(static_cast<UDate>(from.millisecondsSince1970()), status);
    const int days = calendar.fieldDifference(static_cast<UDate>(to.millisecondsSince1970()), UCAL_DATE, status);
    if (U_FAILURE(status)) return std::nullopt;
    return days;
}

}  // namespace platform
