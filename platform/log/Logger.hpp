#pragma once
// The system log: one Logger per service, identified by subsystem and
// category, writing messages as an event name followed by key=value pairs:
//
//   platform::Logger logger("com.tolvane.core", "STTRuntime");
//   logger.info("model_loaded", {{"name", name}, {"path", platform::privateValue(path)}});
//   // -> "model_loaded name=parakeet path=<private>"
//
// Values marked private are written as "<private>" unless the environment
// variable TOLVANE_LOG_PRIVATE is "1". Values are kept by reference until the
// message is built, so a call whose level is disabled costs one comparison;
// strings, paths, numbers and Booleans ("true"/"false") are accepted, numbers
// in the platform's description form ("2.0", "1e-05").
//
// Records go to every installed sink (see LogSinks.hpp); by default that is
// the log file under the log folder. Nothing is ever written to stdout.

#include "base/EnumTable.hpp"

#include <concepts>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace platform {

using tolvane::caseName;

enum class LogLevel { debug, info, notice, warning, error, fault };
constexpr auto enumTable(LogLevel) {
    using enum LogLevel;
    return tolvane::enumCaseNames<LogLevel>({
        {debug, "debug"},
        {info, "info"},
        {notice, "notice"},
        {warning, "warning"},
        {error, "error"},
        {fault, "fault"},
    });
}

class LogValue {
public:
    LogValue(std::string_view text) : value_(text) {}
    LogValue(const char* text) : value_(std::string_view(text)) {}
    LogValue(const std::string& text) : value_(std::string_view(text)) {}
    LogValue(const std::filesystem::path& path) : value_(std::string_view(path.native())) {}
    LogValue(bool value) : value_(value) {}
    LogValue(float value) : value_(value) {}
    LogValue(double value) : value_(value) {}
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    LogValue(T value) {
        if constexpr (std::is_signed_v<T>) {
            value_ = static_cast<long long>(value);
        } else {
            value_ = static_cast<unsigned long long>(value);
        }
    }

    [[nodiscard]] bool isPrivate() const { return private_; }
    LogValue& markPrivate() {
        private_ = true;
        return *this;
    }
    // The value's text, ignoring privacy.
    [[nodiscard]] std::string text() const;

private:
    std::variant<std::string_view, long long, unsigned long long, double, float, bool> value_;
    bool private_ = false;
};

// Marks a value as private: "<private>" in the log unless private values are shown.
template <typename T>
[[nodiscard]] LogValue privateValue(const T& value) {
    LogValue logValue(value);
    logValue.markPrivate();
    return logValue;
}

struct LogField {
    std::string_view key;
    LogValue value;
};

using LogFields = std::initializer_list<LogField>;

// Whether private values are written in the clear (TOLVANE_LOG_PRIVATE=1).
[[nodiscard]] bool privateLogValuesShown();

// "event key=value ..." with private values redacted as decided by privateLogValuesShown().
[[nodiscard]] std::string formatLogMessage(std::string_view event, LogFields fields);

class Logger {
public:
    Logger(std::string subsystem, std::string category);

    [[nodiscard]] const std::string& subsystem() const { return subsystem_; }
    [[nodiscard]] const std::string& category() const { return category_; }

    [[nodiscard]] bool isEnabled(LogLevel level) const;

    void log(LogLevel level, std::string_view event, LogFields fields = {}) const;
    void debug(std::string_view event, LogFields fields = {}) const { log(LogLevel::debug, event, fields); }
    void info(std::string_view event, LogFields fields = {}) const { log(LogLevel::info, event, fields); }
    void notice(std::string_view event, LogFields fields = {}) const { log(LogLevel::notice, event, fields); }
    void warning(std::string_view event, LogFields fields = {}) const { log(LogLevel::warning, event, fields); }
    void error(std::string_view event, LogFields fields = {}) const { log(LogLevel::error, event, fields); }
    void fault(std::string_view event, LogFields fields = {}) const { log(LogLevel::fault, event, fields); }

private:
    std::string subsystem_;
    std::string category_;
};

}  // namespace platform
