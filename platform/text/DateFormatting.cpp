#include "platform/text/DateFormatting.hpp"

#include "platform/text/IcuBridge.hpp"
#include "platform/text/LocaleNames.hpp"
#include "platform/text/TextError.hpp"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

constexpr const char* utc = "UTC";

bool isKnownZone(const icu::TimeZone& zone) {
    icu::UnicodeString id;
    zone.getID(id);
    return id != icu::UnicodeString(u"Etc/Unknown");
}

std::unique_ptr<icu::TimeZone> makeZone(const std::string& identifier) {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu_bridge::toUnicode(identifier)));
    if (!zone || !isKnownZone(*zone)) {
        throw TextError(TextError::Kind::unknownTimeZone, identifier, "");
    }
    return zone;
}

icu::DateFormat::EStyle icuStyle(DateStyle style) {
    switch (style) {
        case DateStyle::none: return icu::DateFormat::kNone;
        case DateStyle::shortStyle: return icu::DateFormat::kShort;
        case DateStyle::mediumStyle: return icu::DateFormat::kMedium;
        case DateStyle::longStyle: return icu::DateFormat::kLong;
        case DateStyle::fullStyle: return icu::DateFormat::kFull;
    }
    return icu::DateFormat::kNone;
}

}  // namespace

std::string currentTimeZoneIdentifier() {
    const char* tz = std::getenv("TZ");
    if (tz != nullptr) {
        std::string id = tz;
        if (!id.empty() && id.front() == ':') id.erase(0, 1);
        if (const auto at = id.find("zoneinfo/"); at != std::string::npos) id.erase(0, at + 9);
        if (id.empty()) return utc;
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu_bridge::toUnicode(id)));
        if (!zone || !isKnownZone(*zone)) return utc;
        return id;
    }
    std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
    if (!host || !isKnownZone(*host)) return utc;
    icu::UnicodeString id;
    host->getID(id);
    return icu_bridge::toUTF8(id);
}

struct DateFormatter::Impl {
    std::string locale;
    std::string timeZone;
    std::mutex mutex;
    std::unique_ptr<icu::DateFormat> format;
};

DateFormatter::DateFormatter(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

DateFormatter DateFormatter::withPattern(std::string_view pattern, std::string_view localeIdentifier,
                                         std::string_view timeZoneIdentifier) {
    auto impl = std::make_shared<Impl>();
    impl->locale = std::string(localeIdentifier);
    impl->timeZone = std::string(timeZoneIdentifier);
    auto zone = makeZone(impl->timeZone);
    icu::Locale locale(impl->locale.c_str());
    UErrorCode status = U_ZERO_ERROR;
    locale.setKeywordValue("calendar", "gregorian", status);
    status = U_ZERO_ERROR;
    auto format = std::make_unique<icu::SimpleDateFormat>(icu_bridge::toUnicode(pattern), locale, status);
    if (U_FAILURE(status)) {
        throw TextError(TextError::Kind::invalidDateFormatPattern, std::string(pattern), u_errorName(status));
    }
    // ICU checks pattern letters only when it formats: try once now.
    icu::UnicodeString probe;
    format->format(UDate{0}, probe, nullptr, status);
    if (U_FAILURE(status)) {
        throw TextError(TextError::Kind::invalidDateFormatPattern, std::string(pattern), u_errorName(status));
    }
    format->adoptTimeZone(zone.release());
    format->setLenient(false);
    impl->format = std::move(format);
    return DateFormatter(std::move(impl));
}

DateFormatter DateFormatter::withStyles(DateStyle dateStyle, DateStyle timeStyle, std::string_view localeIdentifier,
                                        std::string_view timeZoneIdentifier) {
    auto impl = std::make_shared<Impl>();
    impl->locale = localeIdentifier.empty() ? currentLocaleIdentifier() : std::string(localeIdentifier);
    impl->timeZone = timeZoneIdentifier.empty() ? currentTimeZoneIdentifier() : std::string(timeZoneIdentifier);
    auto zone = makeZone(impl->timeZone);
    if (dateStyle != DateStyle::none || timeStyle != DateStyle::none) {
        impl->format.reset(icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle), icuStyle(timeStyle),
                                                                   icu::Locale(impl->locale.c_str())));
        if (!impl->format) tolvane::fatal("ICU date formatting data is missing");
        impl->format->adoptTimeZone(zone.release());
        impl->format->setLenient(false);
    }
    return DateFormatter(std::move(impl));
}

const std::string& DateFormatter::localeIdentifier() const { return impl_->locale; }
const std::string& DateFormatter::timeZoneIdentifier() const { return impl_->timeZone; }

std::string DateFormatter::format(std::int64_t millisecondsSince1970) const {
    if (!impl_->format) return {};
    std::lock_guard lock(impl_->mutex);
    icu::UnicodeString out;
    impl_->format->format(static_cast<UDate>(millisecondsSince1970), out);
    return icu_bridge::toUTF8(out);
}

std::optional<std::int64_t> DateFormatter::parse(std::string_view text) const {
    if (!impl_->format || text.empty()) return std::nullopt;
    const icu::UnicodeString input = icu_bridge::toUnicode(text);
    std::lock_guard lock(impl_->mutex);
    icu::ParsePosition position(0);
    const UDate date = impl_->format->parse(input, position);
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length() || !std::isfinite(date)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(std::llround(date));
}

}  // namespace platform
