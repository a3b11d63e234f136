#include "speech/core/AppLogger.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/UTF8.hpp"
#include "platform/log/LogSinks.hpp"
#include "platform/log/Logger.hpp"

namespace sonarith {
namespace {

struct SharedConfiguration {
    std::mutex lock;
    AppLogger::Configuration value;
};

SharedConfiguration& configuration() {
    // Never destroyed: loggers may still write while static objects go away.
    static auto* shared = new SharedConfiguration;
    return *shared;
}

std::mutex& subsystemLock() {
    static std::mutex lock;
    return lock;
}

std::string& subsystemStorage() {
    static std::string subsystem = "com.ketterby";
    return subsystem;
}

platform::LogLevel systemLogType(AppLogger::Level level) {
    switch (level) {
        case AppLogger::Level::debug: return platform::LogLevel::debug;
        case AppLogger::Level::info: return platform::LogLevel::info;
        case AppLogger::Level::notice: return platform::LogLevel::notice;
        case AppLogger::Level::warning: return platform::LogLevel::error;
        case AppLogger::Level::error: return platform::LogLevel::error;
        case AppLogger::Level::fault: return platform::LogLevel::fault;
    }
    return platform::LogLevel::info;
}

// The current local time as "HH:mm:ss.SSS".
std::string currentClockText() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  int(millis < 0 ? millis + 1000 : millis));
    return text;
}

// One write of the whole line; false when it could not be written whole.
bool writeToStandardError(const std::string& line, int& error) {
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

}  // namespace

std::string_view AppLogger::tag(Level level) {
    switch (level) {
        case Level::debug: return "DEBUG";
        case Level::info: return "INFO";
        case Level::notice: return "NOTICE";
        case Level::warning: return "WARN";
        case Level::error: return "ERROR";
        case Level::fault: return "FAULT";
    }
    return "INFO";
}

AppLogger::AppLogger(std::string category) : AppLogger(defaultSubsystem(), std::move(category)) {}

AppLogger::AppLogger(std::string subsystem, std::string category)
    : osLogger_(std::make_shared<const platform::Logger>(subsystem, category)),
      subsystem_(std::move(subsystem)),
      category_(std::move(category)) {}

AppLogger::Level AppLogger::minimumLevel() {
    std::lock_guard guard(configuration().lock);
    return configuration().value.minimumLevel;
}

void AppLogger::setMinimumLevel(Level level) {
    std::lock_guard guard(configuration().lock);
    configuration().value.minimumLevel = level;
}

bool AppLogger::mirrorsToConsole() {
    std::lock_guard guard(configuration().lock);
    return configuration().value.mirrorsToConsole;
}

void AppLogger::setMirrorsToConsole(bool mirrors) {
    std::lock_guard guard(configuration().lock);
    configuration().value.mirrorsToConsole = mirrors;
}

std::string AppLogger::defaultSubsystem() {
    std::lock_guard guard(subsystemLock());
    return subsystemStorage();
}

void AppLogger::setDefaultSubsystem(std::string subsystem) {
    std::lock_guard guard(subsystemLock());
    subsystemStorage() = std::move(subsystem);
}

void AppLogger::log(Level level, std::string_view message) const {
    Configuration current;
    {
        std::lock_guard guard(configuration().lock);
        current = configuration().value;
    }
    if (level < current.minimumLevel) return;
    const platform::LogLevel type = systemLogType(level);
    if (osLogger_->isEnabled(type)) {
        // The message is dynamic text without a public mark: private in the system log.
        osLogger_->log(type, platform::privateLogValuesShown() ? message : std::string_view("<private>"));
    }
    if (current.mirrorsToConsole && rawValue(level) > rawValue(Level::notice)) {
        logToConsoleSynchronously(level, category_, message);
    }
}

std::string appLoggerMirrorLine(std::string_view time, AppLogger::Level level, std::string_view category,
                                std::string_view message) {
    std::string line;
    line.reserve(time.size() + category.size() + message.size() + 32);
    line.append("[").append(time).append("] [").append(AppLogger::tag(level)).append("] [Sonarith.");
    // Messages carry outside text (listed file names, server answers): the
    // terminal gets them escaped, as the log file does.
    line.append(tolvane::terminalSafeText(category)).append("] ").append(tolvane::terminalSafeText(message)).append("\n");
    return line;
}

void AppLogger::logToConsoleSynchronously(Level level, std::string_view category, std::string_view message) {
    const std::string line = appLoggerMirrorLine(currentClockText(), level, category, message);
    int error = 0;
    if (!writeToStandardError(line, error)) {
        std::string report = "Failed to write to stderr: ";
        report += std::strerror(error);
        report += "\n";
        std::fputs(report.c_str(), stdout);
    }
}

void LogConsole::write(AppLogger::Level level, std::string_view category, std::string_view message) {
    std::lock_guard guard(mutex_);
    const std::string line = appLoggerMirrorLine(currentClockText(), level, category, message);
    int error = 0;
    if (!writeToStandardError(line, error)) {
        std::string report = "Fatal: Failed to write to standard error. Underlying error: ";
        report += std::strerror(error);
        report += "\n";
        std::fputs(report.c_str(), stdout);
    }
}

}  // namespace sonarith
