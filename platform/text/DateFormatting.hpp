#pragma once
// Formatting and parsing dates with an explicit locale and time zone.
//
// Dates are milliseconds since 1970-01-01T00:00:00Z. Fixed patterns use
// Unicode date-format syntax ("yyyy-MM-dd HH:mm:ss.SSS") and the Gregorian
// calendar; styles follow the locale's own patterns. A formatter may be shared
// between threads (its calls are serialised).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class DateStyle { none, shortStyle, mediumStyle, longStyle, fullStyle };

// The time zone from TZ ("Europe/Paris", ":Europe/Paris" or a zoneinfo path);
// when TZ is not set, the host's zone; when TZ is empty or unknown, "UTC".
[[nodiscard]] std::string currentTimeZoneIdentifier();

class DateFormatter {
public:
    // A fixed pattern; "en_US_POSIX" and "UTC" unless given. Throws TextError
    // for a pattern that does not compile or an unknown time zone.
    [[nodiscard]] static DateFormatter withPattern(std::string_view pattern,
                                                   std::string_view localeIdentifier = "en_US_POSIX",
                                                   std::string_view timeZoneIdentifier = "UTC");
    // The locale's date and time styles (`none` leaves that part out; both
    // `none` gives an empty text). Empty identifiers mean the current locale
    // and time zone.
    [[nodiscard]] static DateFormatter withStyles(DateStyle dateStyle, DateStyle timeStyle,
                                                  std::string_view localeIdentifier = {},
                                                  std::string_view timeZoneIdentifier = {});

    [[nodiscard]] const std::string& localeIdentifier() const;
    [[nodiscard]] const std::string& timeZoneIdentifier() const;

    [[nodiscard]] std::string format(std::int64_t millisecondsSince1970) const;
    // Strict parsing of the whole text; none when it does not parse completely.
    [[nodiscard]] std::optional<std::int64_t> parse(std::string_view text) const;

private:
    struct Impl;
    explicit DateFormatter(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
