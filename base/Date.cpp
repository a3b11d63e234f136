#include "base/Date.hpp"

#include "base/ASCIIText.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace tolvane {
namespace {

constexpr std::int64_t millisecondsPerDay = 86'400'000;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

namespace chr = std::chrono;

// Days since 1970-01-01 of a proleptic Gregorian date (a valid one).
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
    const chr::year_month_day date{chr::year(static_cast<int>(year)), chr::month(static_cast<unsigned>(month)),
                                   chr::day(static_cast<unsigned>(day))};
    return chr::sys_days(date).time_since_epoch().count();
}

struct Civil {
    std::int64_t year;
    int month;
    int day;
    int hour;
    int minute;
    int second;
    int millisecond;
};

// The calendar fields of an instant. The calendar types cover the years
// -32767 to 32767; an instant outside them shows as that range's first or
// last day (the stored milliseconds are kept as they are).
Civil civilFromMilliseconds(std::int64_t milliseconds) {
    constexpr std::int64_t firstDay = chr::sys_days(chr::year::min() / chr::January / 1).time_since_epoch().count();
    constexpr std::int64_t lastDay = chr::sys_days(chr::year::max() / chr::December / 31).time_since_epoch().count();
    const std::int64_t days = floorDiv(milliseconds, millisecondsPerDay);
    const std::int64_t msOfDay = milliseconds - days * millisecondsPerDay;
    const chr::year_month_day date{chr::sys_days(chr::days(std::clamp(days, firstDay, lastDay)))};
    const chr::hh_mm_ss<chr::milliseconds> time{chr::milliseconds(msOfDay)};
    return Civil{static_cast<int>(date.year()),
                 static_cast<int>(static_cast<unsigned>(date.month())),
                 static_cast<int>(static_cast<unsigned>(date.day())),
                 static_cast<int>(time.hours().count()),
                 static_cast<int>(time.minutes().count()),
                 static_cast<int>(time.seconds().count()),
                 static_cast<int>(time.subseconds().count())};
}

int daysInMonth(std::int64_t year, int month) {
    const auto last = chr::year(static_cast<int>(year)) / chr::month(static_cast<unsigned>(month)) / chr::last;
    return static_cast<int>(static_cast<unsigned>(last.day()));
}

std::string formatDate(const Civil& c, char separator) {
    return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", c.year, c.month, c.day, separator, c.hour, c.minute,
                       c.second);
}

Date clampedMilliseconds(double milliseconds) {
    // Keep well inside the range of int64 so the conversion is defined.
    constexpr double limit = 9.0e18;
    if (std::isnan(milliseconds)) return Date::fromMillisecondsSince1970(0);
    if (milliseconds >= limit) return Date::fromMillisecondsSince1970(static_cast<std::int64_t>(limit));
    if (milliseconds <= -limit) return Date::fromMillisecondsSince1970(static_cast<std::int64_t>(-limit));
    return Date::fromMillisecondsSince1970(std::llround(milliseconds));
}

// A small cursor over the text being parsed.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    [[nodiscard]] bool atEnd() const { return position_ == text_.size(); }
    [[nodiscard]] char peek() const { return atEnd() ? '\0' : text_[position_]; }
    [[nodiscard]] static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    bool consume(char c) {
        if (peek() != c || atEnd()) return false;
        ++position_;
        return true;
    }

    // Exactly `count` digits.
    std::optional<int> digits(int count) {
        if (text_.size() - position_ < static_cast<std::size_t>(count)) return std::nullopt;
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const char c = text_[position_ + static_cast<std::size_t>(i)];
            if (!isDigit(c)) return std::nullopt;
            value = value * 10 + (c - '0');
        }
        position_ += static_cast<std::size_t>(count);
        return value;
    }

    // One or more digits; the first three as milliseconds, and whether any
    // finer digit is non-zero.
    std::optional<std::pair<int, bool>> fraction() {
        if (!isDigit(peek())) return std::nullopt;
        int milliseconds = 0;
        int taken = 0;
        bool finer = false;
        while (isDigit(peek())) {
            const int digit = text_[position_++] - '0';
            if (taken < 3) {
                milliseconds = milliseconds * 10 + digit;
                ++taken;
            } else if (digit != 0) {
                finer = true;
            }
        }
        for (; taken < 3; ++taken) milliseconds *= 10;
        return std::pair{milliseconds, finer};
    }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

struct ParseRules {
    bool spaceSeparator;   // a space may stand for "T"
    bool secondsOptional;  // "HH:mm" is complete
    bool zoneOptional;     // no zone means UTC
};

// Offset east of UTC in minutes: "Z", "+hh:mm" or "+hhmm".
std::optional<int> parseZone(Scanner& scanner) {
    if (scanner.consume('Z')) return 0;
    int sign = 0;
    if (scanner.consume('+')) {
        sign = 1;
    } else if (scanner.consume('-')) {
        sign = -1;
    } else {
        return std::nullopt;
    }
    const auto hours = scanner.digits(2);
    if (!hours) return std::nullopt;
    scanner.consume(':');
    const auto minutes = scanner.digits(2);
    if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    return sign * (*hours * 60 + *minutes);
}

std::optional<Date> parseDateTime(std::string_view text, const ParseRules& rules) {
    Scanner scanner(text);
    const auto year = scanner.digits(4);
    if (!year || !scanner.consume('-')) return std::nullopt;
    const auto month = scanner.digits(2);
    if (!month || !scanner.consume('-')) return std::nullopt;
    const auto day = scanner.digits(2);
    if (!day) return std::nullopt;
    if (!scanner.consume('T') && !(rules.spaceSeparator && scanner.consume(' '))) return std::nullopt;
    const auto hour = scanner.digits(2);
    if (!hour || !scanner.consume(':')) return std::nullopt;
    const auto minute = scanner.digits(2);
    if (!minute) return std::nullopt;

    int second = 0;
    int millisecond = 0;
    if (scanner.consume(':')) {
        const auto parsedSecond = scanner.digits(2);
        if (!parsedSecond) return std::nullopt;
        second = *parsedSecond;
        if (scanner.consume('.')) {
            const auto fraction = scanner.fraction();
            if (!fraction) return std::nullopt;
            millisecond = fraction->first;
        }
    } else if (!rules.secondsOptional) {
        return std::nullopt;
    }

    int offsetMinutes = 0;
    if (!scanner.atEnd() || !rules.zoneOptional) {
        const auto zone = parseZone(scanner);
        if (!zone || !scanner.atEnd()) return std::nullopt;
        offsetMinutes = *zone;
    }

    if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month) || *hour > 23 || *minute > 59 ||
        second > 59) {
        return std::nullopt;
    }

    const std::int64_t days = daysFromCivil(*year, *month, *day);
    const std::int64_t local =
        days * millisecondsPerDay + ((*hour * 60 + *minute) * 60 + second) * std::int64_t{1000} + millisecond;
    return Date::fromMillisecondsSince1970(local - offsetMinutes * std::int64_t{60'000});
}

// "1700000000", "-12.5": seconds since 1970, floored to the millisecond.
std::optional<Date> parseUnixSeconds(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const auto point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    if (whole.empty() || whole.size() > 15 || !Scanner::isDigit(whole.front())) return std::nullopt;
    std::int64_t seconds = 0;
    const auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
    if (error != std::errc{} || end != whole.data() + whole.size()) return std::nullopt;

    int milliseconds = 0;
    bool finer = false;
    if (point != std::string_view::npos) {
        Scanner scanner(text.substr(point + 1));
        const auto fraction = scanner.fraction();
        if (!fraction || !scanner.atEnd()) return std::nullopt;
        milliseconds = fraction->first;
        finer = fraction->second;
    }
    std::int64_t total = seconds * 1000 + milliseconds;
    if (negative) total = -total - (finer ? 1 : 0);
    return Date::fromMillisecondsSince1970(total);
}

}  // namespace

Date::Date() : Date(Clock::now()) {}

Date::Date(Clock::time_point timePoint)
    : milliseconds_(std::chrono::floor<std::chrono::milliseconds>(timePoint.time_since_epoch()).count()) {}

Date Date::fromMillisecondsSince1970(std::int64_t milliseconds) { return Date(FromMilliseconds{}, milliseconds); }

Date Date::fromSecondsSince1970(double seconds) { return clampedMilliseconds(seconds * 1000.0); }

Date Date::fromSecondsSinceReferenceDate(double seconds) {
    return clampedMilliseconds(seconds * 1000.0 + static_cast<double>(referenceDateSince1970Seconds * 1000));
}

double Date::secondsSince1970() const { return static_cast<double>(milliseconds_) / 1000.0; }

double Date::secondsSinceReferenceDate() const {
    return static_cast<double>(milliseconds_ - referenceDateSince1970Seconds * 1000) / 1000.0;
}

Date::Clock::time_point Date::timePoint() const {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(milliseconds_)));
}

double Date::timeIntervalSince(const Date& other) const {
    return static_cast<double>(milliseconds_ - other.milliseconds_) / 1000.0;
}

std::string Date::iso8601String() const { return formatDate(civilFromMilliseconds(milliseconds_), 'T') + "Z"; }

std::string Date::iso8601MillisecondsString() const {
    const Civil civil = civilFromMilliseconds(milliseconds_);
    return formatDate(civil, 'T') + fmt::format(".{:03}Z", civil.millisecond);
}

std::string Date::databaseString() const {
    const Civil civil = civilFromMilliseconds(milliseconds_);
    return formatDate(civil, ' ') + fmt::format(".{:03}", civil.millisecond);
}

std::optional<Date> Date::fromISO8601(std::string_view text) {
    return parseDateTime(text, ParseRules{.spaceSeparator = false, .secondsOptional = false, .zoneOptional = false});
}

std::optional<Date> Date::fromDatabaseString(std::string_view text) {
    text = trimmedASCII(text, " \t\r\n");
    if (text.empty()) return std::nullopt;
    if (const auto date =
            parseDateTime(text, ParseRules{.spaceSeparator = true, .secondsOptional = true, .zoneOptional = true})) {
        return date;
    }
    return parseUnixSeconds(text);
}

Date& Date::operator+=(std::chrono::milliseconds duration) {
    milliseconds_ += duration.count();
    return *this;
}

Date& Date::operator-=(std::chrono::milliseconds duration) {
    milliseconds_ -= duration.count();
    return *this;
}

}  // namespace tolvane
