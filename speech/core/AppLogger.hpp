#pragma once
// The logger of every type of the Sonarith speech package.
//
// A logger writes each message to the system log (platform/log) under its
// subsystem and category and, for warnings and worse, mirrors it as one line
// on standard error: "[HH:mm:ss.SSS] [WARN] [Sonarith.<category>] <message>".
// Two process-wide settings, a minimum level and the mirror switch, sit
// behind one lock.

#include "base/EnumTable.hpp"

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Logger;
}

namespace sonarith {

using tolvane::allCases;
using tolvane::caseName;
using tolvane::fromRaw;
using tolvane::rawValue;

class AppLogger {
public:
    // The raw value is the number.
    enum class Level : int { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };
    friend constexpr auto enumTable(Level) {
        using enum Level;
        return tolvane::enumCaseNames<Level>({
            {debug, "debug"},
            {info, "info"},
            {notice, "notice"},
            {warning, "warning"},
            {error, "error"},
            {fault, "fault"},
        });
    }
    // "DEBUG", "INFO", "NOTICE", "WARN", "ERROR", "FAULT".
    [[nodiscard]] static std::string_view tag(Level level);

    struct Configuration {
        Level minimumLevel = Level::debug;
        bool mirrorsToConsole = true;
        bool operator==(const Configuration&) const = default;
    };

    // Subsystem = the current `defaultSubsystem()`.
    explicit AppLogger(std::string category);
    AppLogger(std::string subsystem, std::string category);

    [[nodiscard]] const std::string& subsystem() const { return subsystem_; }
    [[nodiscard]] const std::string& category() const { return category_; }
    [[nodiscard]] const platform::Logger& osLogger() const { return *osLogger_; }

    void debug(std::string_view message) const { log(Level::debug, message); }
    void info(std::string_view message) const { log(Level::info, message); }
    void notice(std::string_view message) const { log(Level::notice, message); }
    void warning(std::string_view message) const { log(Level::warning, message); }
    void error(std::string_view message) const { log(Level::error, message); }
    void fault(std::string_view message) const { log(Level::fault, message); }

    [[nodiscard]] static Level minimumLevel();
    static void setMinimumLevel(Level level);
    [[nodiscard]] static bool mirrorsToConsole();
    static void setMirrorsToConsole(bool mirrors);

    // "com.ketterby" unless changed; read when a logger is built from a category.
    [[nodiscard]] static std::string defaultSubsystem();
    static void setDefaultSubsystem(std::string subsystem);

private:
    void log(Level level, std::string_view message) const;
    static void logToConsoleSynchronously(Level level, std::string_view category, std::string_view message);

    std::shared_ptr<const platform::Logger> osLogger_;
    std::string subsystem_;
    std::string category_;
};

// Writes mirror lines through its own clock formatting; serialises its calls.
class LogConsole {
public:
    void write(AppLogger::Level level, std::string_view category, std::string_view message);

private:
    std::mutex mutex_;
};

// The mirror line of one message at the given local wall-clock time (text
// "HH:mm:ss.SSS"), line feed included.
[[nodiscard]] std::string appLoggerMirrorLine(std::string_view time, AppLogger::Level level, std::string_view category,
                                              std::string_view message);

}  // namespace sonarith
