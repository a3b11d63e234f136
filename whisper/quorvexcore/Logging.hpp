#pragma once
// The Whisper package's logger: one process-wide instance with a level and an
// optional message callback, plus the timing line, the memory report and the
// signposts that mark the package's expensive stages.
//
//   quorvexcore::Logging::shared().setLogLevel(quorvexcore::Logging::LogLevel::debug);
//   quorvexcore::Logging::debug("Loading models");
//   quorvexcore::Logging::info({"Loaded", count, "models in", seconds});  // "Loaded 4 models in 1.25"
//
// The level starts at `none`, so nothing is written until a caller raises it.
// The level check comes first: a message below the level costs no rendering.
// Items render as printing shows them (texts as they are, numbers in their
// description form, Booleans as true/false) and are joined with the
// separator; the terminator is accepted for the callers' sake and never part
// of the message. With a callback set, the message goes to the callback only;
// otherwise it goes to the system log (subsystem "com.quorvex.quorvexcore",
// category "Quorvex") as the event text.

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/EnumTable.hpp"
#include "platform/log/Logger.hpp"
#include "platform/log/Signposter.hpp"

namespace quorvexcore {

class Logging {
public:
    // In the order of verbosity: a level lets through its own kind of message
    // and every kind after it.
    enum class LogLevel : int { debug = 1, info = 2, error = 3, none = 4 };
    friend constexpr auto enumTable(LogLevel) {
        using enum LogLevel;
        return tolvane::enumCaseNames<LogLevel>({{debug, "debug"}, {info, "info"}, {error, "error"}, {none, "none"}});
    }

    using LoggingCallback = std::function<void(const std::string& message)>;
    using Item = platform::LogValue;

    static constexpr std::string_view subsystem = "com.quorvex.quorvexcore";
    static constexpr std::string_view category = "Quorvex";
    // The subsystem of the Lyrebox category signposters below.
    static constexpr std::string_view lyreboxSubsystem = "com.quorvex.lyrebox";

    [[nodiscard]] static Logging& shared();

    Logging(const Logging&) = delete;
    Logging& operator=(const Logging&) = delete;

    [[nodiscard]] LogLevel logLevel() const noexcept { return logLevel_.load(std::memory_order_relaxed); }
    void setLogLevel(LogLevel level) noexcept { logLevel_.store(level, std::memory_order_relaxed); }

    // Empty when none is set. The callback is called from any thread, never
    // while a lock of this logger is held.
    [[nodiscard]] LoggingCallback loggingCallback() const;
    void setLoggingCallback(LoggingCallback callback);

    // Writes one message without a level check; `type` is the system log level.
    void log(std::initializer_list<Item> items, std::string_view separator, std::string_view terminator,
             platform::LogLevel type) const;

    // Level-filtered messages on the shared instance.
    static void debug(const Item& item);
    static void debug(std::initializer_list<Item> items, std::string_view separator = " ",
                      std::string_view terminator = "\n");
    static void info(const Item& item);
    static void info(std::initializer_list<Item> items, std::string_view separator = " ",
                     std::string_view terminator = "\n");
    static void error(const Item& item);
    static void error(std::initializer_list<Item> items, std::string_view separator = " ",
                      std::string_view terminator = "\n");

    // One line of a timing report: a stage's time in seconds, its run count
    // and the whole pipeline's duration in milliseconds, as
    // "%8.2f ms / %6.0f runs (%8.2f ms/run) %5.2f%%" (ms/run 0 for no runs;
    // a NaN reads "nan", whatever its sign).
    [[nodiscard]] static std::string formatTimeWithPercentage(double time, double runs, double fullPipelineDuration);

    // The process's resident memory in whole MiB; 0 when it cannot be read.
    [[nodiscard]] static std::uint64_t getMemoryUsage();
    // Logs "<label> - Memory usage: <MiB> MB" at debug level.
    static void logCurrentMemoryUsage(std::string_view label);

    // Opens a named interval on `signposter` with a fresh id and returns its state.
    [[nodiscard]] static platform::Signposter::IntervalState beginSignpost(std::string_view name,
                                                                          const platform::Signposter& signposter);
    // Closes the interval that `beginSignpost` opened under the same name.
    static void endSignpost(std::string_view name, const platform::Signposter::IntervalState& interval,
                            const platform::Signposter& signposter);

    // The signposters of the Lyrebox stages (subsystem "com.quorvex.lyrebox",
    // category the name of the struct). They are switched off until a caller
    // enables them (setEnabled), made on first use and kept for the process.
    struct AudioEncoding {
        [[nodiscard]] static platform::Signposter& signposter();
    };
    struct FeatureExtractor {
        [[nodiscard]] static platform::Signposter& signposter();
    };
    struct TranscribeTask {
        [[nodiscard]] static platform::Signposter& signposter();
    };

private:
    Logging();

    static void logFiltered(LogLevel messageLevel, platform::LogLevel type, std::initializer_list<Item> items,
                            std::string_view separator, std::string_view terminator);

    std::atomic<LogLevel> logLevel_{LogLevel::none};
    mutable std::mutex callbackMutex_;
    std::shared_ptr<const LoggingCallback> loggingCallback_;
    platform::Logger logger_;
};

// The same as Logging::getMemoryUsage and Logging::logCurrentMemoryUsage.
[[nodiscard]] std::uint64_t getMemoryUsage();
void logCurrentMemoryUsage(std::string_view label);

}  // namespace quorvexcore
