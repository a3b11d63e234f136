#include "whisper/quorvexcore/Logging.hpp"

#include <cmath>
#include <cstdio>

#include "platform/system/SystemInformation.hpp"

namespace quorvexcore {

Logging::Logging() : logger_(std::string(subsystem), std::string(category)) {}

Logging& Logging::shared() {
    static Logging instance;
    return instance;
}

Logging::LoggingCallback Logging::loggingCallback() const {
    const std::scoped_lock lock(callbackMutex_);
    return loggingCallback_ ? *loggingCallback_ : LoggingCallback{};
}

void Logging::setLoggingCallback(LoggingCallback callback) {
    auto installed = callback ? std::make_shared<const LoggingCallback>(std::move(callback)) : nullptr;
    const std::scoped_lock lock(callbackMutex_);
    loggingCallback_.swap(installed);
}

void Logging::log(std::initializer_list<Item> items, std::string_view separator,
                  [[maybe_unused]] std::string_view terminator, platform::LogLevel type) const {
    std::string message;
    bool first = true;
    for (const Item& item : items) {
        if (!first) message += separator;
        message += item.text();
        first = false;
    }
    std::shared_ptr<const LoggingCallback> callback;
    {
        // Taken out under the lock and called after it is released.
        const std::scoped_lock lock(callbackMutex_);
        callback = loggingCallback_;
    }
    if (callback) {
        (*callback)(message);
        return;
    }
    logger_.log(type, message);
}

void Logging::logFiltered(LogLevel messageLevel, platform::LogLevel type, std::initializer_list<Item> items,
                          std::string_view separator, std::string_view terminator) {
    Logging& logging = shared();
    // `none` is above every message level, so it lets nothing through.
    if (static_cast<int>(logging.logLevel()) > static_cast<int>(messageLevel)) return;
    logging.log(items, separator, terminator, type);
}

void Logging::debug(const Item& item) { logFiltered(LogLevel::debug, platform::LogLevel::debug, {item}, " ", "\n"); }
void Logging::debug(std::initializer_list<Item> items, std::string_view separator, std::string_view terminator) {
    logFiltered(LogLevel::debug, platform::LogLevel::debug, items, separator, terminator);
}
void Logging::info(const Item& item) { logFiltered(LogLevel::info, platform::LogLevel::info, {item}, " ", "\n"); }
void Logging::info(std::initializer_list<Item> items, std::string_view separator, std::string_view terminator) {
    logFiltered(LogLevel::info, platform::LogLevel::info, items, separator, terminator);
}
void Logging::error(const Item& item) { logFiltered(LogLevel::error, platform::LogLevel::error, {item}, " ", "\n"); }
void Logging::error(std::initializer_list<Item> items, std::string_view separator, std::string_view terminator) {
    logFiltered(LogLevel::error, platform::LogLevel::error, items, separator, terminator);
}

std::string Logging::formatTimeWithPercentage(double time, double runs, double fullPipelineDuration) {
    // A NaN is printed without its sign: 0 / 0 gives a negative NaN on some
    // processors and a positive one on others, and the line reads "nan" on all.
    const auto unsignedNaN = [](double value) { return std::isnan(value) ? std::fabs(value) : value; };
    const double milliseconds = unsignedNaN(time * 1000);
    const double perRun = unsignedNaN(runs > 0 ? milliseconds / runs : 0);
    const double percentage = unsignedNaN(milliseconds / fullPipelineDuration * 100);
    // No code of this program sets a locale, so printf formats in the C locale.
    static constexpr const char* format = "%8.2f ms / %6.0f runs (%8.2f ms/run) %5.2f%%";
    const int length = std::snprintf(nullptr, 0, format, milliseconds, runs, perRun, percentage);
    if (length <= 0) return {};
    std::string line(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(line.data(), line.size(), format, milliseconds, runs, perRun, percentage);
    line.resize(static_cast<std::size_t>(length));
    return line;
}

std::uint64_t Logging::getMemoryUsage() {
    const auto resident = platform::residentMemoryBytes();
    return resident ? *resident >> 20 : 0;
}

void Logging::logCurrentMemoryUsage(std::string_view label) {
    if (shared().logLevel() != LogLevel::debug) return;
    debug(std::string(label) + " - Memory usage: " + std::to_string(getMemoryUsage()) + " MB");
}

platform::Signposter::IntervalState Logging::beginSignpost(std::string_view name,
                                                           const platform::Signposter& signposter) {
    return signposter.beginInterval(name, signposter.makeSignpostID());
}

void Logging::endSignpost(std::string_view name, const platform::Signposter::IntervalState& interval,
                          const platform::Signposter& signposter) {
    signposter.endInterval(name, interval);
}

namespace {

platform::Signposter lyreboxSignposter(std::string_view category) {
    return platform::Signposter(std::string(Logging::lyreboxSubsystem), std::string(category), false);
}

}  // namespace

platform::Signposter& Logging::AudioEncoding::signposter() {
    static platform::Signposter instance = lyreboxSignposter("AudioEncoding");
    return instance;
}

platform::Signposter& Logging::FeatureExtractor::signposter() {
    static platform::Signposter instance = lyreboxSignposter("FeatureExtractor");
    return instance;
}

platform::Signposter& Logging::TranscribeTask::signposter() {
    static platform::Signposter instance = lyreboxSignposter("TranscribeTask");
    return instance;
}

std::uint64_t getMemoryUsage() { return Logging::getMemoryUsage(); }

void logCurrentMemoryUsage(std::string_view label) { Logging::logCurrentMemoryUsage(label); }

}  // namespace quorvexcore
