#pragma once
// Where log records go. The process keeps a minimum level (default info) and
// a list of sinks; the default list holds the log file sink, whose path
// follows the installed path provider (defaultLogFilePath) at each record.

#include "platform/fs/UniqueFd.hpp"
#include "platform/log/Logger.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct LogRecord {
    LogLevel level = LogLevel::info;
    std::string subsystem;
    std::string category;
    std::string message;
    std::chrono::system_clock::time_point time;

    bool operator==(const LogRecord&) const = default;
};

class LogSink {
public:
    virtual ~LogSink() = default;
    // Called from any thread; implementations serialise themselves.
    virtual void write(const LogRecord& record) = 0;
};

// Appends one line per record to a file, one `write` per line with O_APPEND,
// so several processes can share the file. When the file would grow past
// `maxBytes` it is renamed to "<name>.1" (replacing an older one) and a new
// file is started; the rotation is serialised across processes by
// "<name>.lock", waited for at most `rotationLockWait`: when another process
// holds it longer, the rotation is skipped with a "log_rotation_skipped" line
// in the current file and tried again after `rotationRetryInterval`. Folders
// are created 0700 and the file 0600. A file that
// cannot be opened or written drops the record: logging never fails a caller.
// Line form: "2025-03-01T09:30:00.250Z [4242] notice com.tolvane.core/Category: message",
// with the message escaped by `tolvane::terminalSafeText` (base/UTF8), so a
// line never carries a terminal control sequence, whoever wrote the text.

class FileLogSink final : public LogSink {
public:
    static constexpr std::uint64_t defaultMaxBytes = 5 * 1024 * 1024;
    static constexpr std::chrono::milliseconds rotationLockWait = std::chrono::seconds(2);
    static constexpr std::chrono::seconds rotationRetryInterval = std::chrono::seconds(60);

    explicit FileLogSink(std::filesystem::path path, std::uint64_t maxBytes = defaultMaxBytes);
    ~FileLogSink() override;
    FileLogSink(const FileLogSink&) = delete;
    FileLogSink& operator=(const FileLogSink&) = delete;

    void write(const LogRecord& record) override;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // The text of one record as written to the file, newline included.
    [[nodiscard]] static std::string formatLine(const LogRecord& record);

private:
    bool openFile();
    void rotateIfNeeded(std::size_t incoming);

    std::mutex mutex_;
    std::filesystem::path path_;
    std::uint64_t maxBytes_;
    UniqueFd fd_;
    std::chrono::steady_clock::time_point nextRotationAttempt_{};
};

// Records everything it receives, for tests.
class CapturingLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override;
    [[nodiscard]] std::vector<LogRecord> records() const;
    [[nodiscard]] std::vector<std::string> messages() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

// Where the default file sink writes. The application installs the provider
// at start-up (its paths decide the log folder); it is asked at every record,
// so a changed environment moves the file. None means no log file.
using LogFilePathProvider = std::function<std::optional<std::filesystem::path>()>;
void setLogFilePathProvider(LogFilePathProvider provider);
[[nodiscard]] std::optional<std::filesystem::path> defaultLogFilePath();

void setLogMinimumLevel(LogLevel level);
[[nodiscard]] LogLevel logMinimumLevel();

void addLogSink(std::shared_ptr<LogSink> sink);
void removeLogSink(const std::shared_ptr<LogSink>& sink);
// Switches the default log file sink on (the initial state) or off.
void setDefaultFileLogSinkEnabled(bool enabled);

// Installs a capturing sink and lowers the minimum level for its lifetime.
class ScopedLogCapture {
public:
    explicit ScopedLogCapture(LogLevel minimumLevel = LogLevel::debug);
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    [[nodiscard]] std::vector<LogRecord> records() const { return sink_->records(); }
    [[nodiscard]] std::vector<std::string> messages() const { return sink_->messages(); }
    void clear() { sink_->clear(); }

private:
    std::shared_ptr<CapturingLogSink> sink_;
    LogLevel previousLevel_;
};

}  // namespace platform
