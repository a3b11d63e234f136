#pragma once
// A point in time on the system clock, at millisecond resolution, so that a
// value compares equal to itself after a round trip through the database.
//
// `Date()` is the current time. All text forms are UTC and computed by our own
// civil-date arithmetic; dates before 1970 are floored like any other.

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

class Date {
public:
    using Clock = std::chrono::system_clock;

    // Seconds from 1970-01-01T00:00:00Z to 2001-01-01T00:00:00Z, the
    // platform's reference date.
    static constexpr std::int64_t referenceDateSince1970Seconds = 978307200;

    // The current time.
    Date();
    // Floored to the millisecond.
    explicit Date(Clock::time_point timePoint);

    [[nodiscard]] static Date now() { return Date(); }
    [[nodiscard]] static Date fromMillisecondsSince1970(std::int64_t milliseconds);
    // Fractional seconds are rounded to the nearest millisecond.
    [[nodiscard]] static Date fromSecondsSince1970(double seconds);
    [[nodiscard]] static Date fromSecondsSinceReferenceDate(double seconds);

    [[nodiscard]] std::int64_t millisecondsSince1970() const { return milliseconds_; }
    [[nodiscard]] double secondsSince1970() const;
    // Seconds since 2001-01-01T00:00:00Z, as stored documents write dates.
    [[nodiscard]] double secondsSinceReferenceDate() const;
    [[nodiscard]] Clock::time_point timePoint() const;

    // Seconds from `other` to this date (positive when this one is later).
    [[nodiscard]] double timeIntervalSince(const Date& other) const;

    // "2025-03-01T09:30:00Z" (fraction dropped, never rounded up).
    [[nodiscard]] std::string iso8601String() const;
    // "2025-03-01T09:30:00.250Z".
    [[nodiscard]] std::string iso8601MillisecondsString() const;
    // The stored form "2025-03-01 09:30:00.250".
    [[nodiscard]] std::string databaseString() const;

    // ISO-8601 date and time: "yyyy-MM-ddTHH:mm:ss", an optional fraction, then
    // "Z" or an offset "+hh:mm" / "+hhmm".
    [[nodiscard]] static std::optional<Date> fromISO8601(std::string_view text);
    // The tolerant reader of stored dates: "T" or a space between date and
    // time, optional seconds and fraction, optional "Z" or "+hh:mm" offset
    // (UTC when absent); a bare number is seconds since 1970. A fraction finer
    // than a millisecond is floored.
    [[nodiscard]] static std::optional<Date> fromDatabaseString(std::string_view text);

    Date& operator+=(std::chrono::milliseconds duration);
    Date& operator-=(std::chrono::milliseconds duration);
    friend Date operator+(Date date, std::chrono::milliseconds duration) { return date += duration; }
    friend Date operator-(Date date, std::chrono::milliseconds duration) { return date -= duration; }
    friend std::chrono::milliseconds operator-(const Date& a, const Date& b) {
        return std::chrono::milliseconds(a.milliseconds_ - b.milliseconds_);
    }

    auto operator<=>(const Date&) const = default;
    bool operator==(const Date&) const = default;

private:
    struct FromMilliseconds {};
    Date(FromMilliseconds, std::int64_t milliseconds) : milliseconds_(milliseconds) {}

    std::int64_t milliseconds_;
};

}  // namespace tolvane
