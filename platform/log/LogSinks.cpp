#include "platform/log/LogSinks.hpp"

#include "base/UTF8.hpp"
#include "platform/fs/FileError.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/LockFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace platform {
namespace fs = std::filesystem;

namespace {

// The log file sink whose path the installed provider gives at each record;
// without a provider, or when it gives none, records reach only the added sinks.
class DefaultFileLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override {
        const std::optional<fs::path> path = defaultLogFilePath();
        if (!path) return;
        std::shared_ptr<FileLogSink> sink;
        {
            std::lock_guard lock(mutex_);
            if (!current_ || current_->path() != *path) current_ = std::make_shared<FileLogSink>(*path);
            sink = current_;
        }
        sink->write(record);
    }

private:
    std::mutex mutex_;
    std::shared_ptr<FileLogSink> current_;
};

struct LogRegistry {
    std::mutex mutex;
    std::atomic<int> minimumLevel{static_cast<int>(LogLevel::info)};
    std::vector<std::shared_ptr<LogSink>> added;
    std::shared_ptr<LogSink> defaultSink = std::make_shared<DefaultFileLogSink>();
    bool defaultEnabled = true;
    std::shared_ptr<const LogFilePathProvider> pathProvider;
    // What records go to; replaced whole on every change so a writer copies one pointer.
    std::shared_ptr<const std::vector<std::shared_ptr<LogSink>>> active;

    void rebuild() {
        auto sinks = std::make_shared<std::vector<std::shared_ptr<LogSink>>>();
        if (defaultEnabled) sinks->push_back(defaultSink);
        sinks->insert(sinks->end(), added.begin(), added.end());
        active = std::move(sinks);
    }
};

LogRegistry& registry() {
    // Never destroyed: loggers may still write while static objects go away.
    static LogRegistry* instance = [] {
        auto* r = new LogRegistry;
        r->rebuild();
        return r;
    }();
    return *instance;
}

std::string timestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    int millis = static_cast<int>(ms % 1000);
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, millis);
    return buffer;
}

}  // namespace

namespace detail {

bool logLevelEnabled(LogLevel level) {
    return static_cast<int>(level) >= registry().minimumLevel.load(std::memory_order_relaxed);
}

void dispatchLogRecord(const LogRecord& record) {
    std::shared_ptr<const std::vector<std::shared_ptr<LogSink>>> sinks;
    {
        std::lock_guard lock(registry().mutex);
        sinks = registry().active;
    }
    for (const auto& sink : *sinks) sink->write(record);
}

}  // namespace detail

FileLogSink::FileLogSink(fs::path path, std::uint64_t maxBytes) : path_(std::move(path)), maxBytes_(maxBytes) {}

FileLogSink::~FileLogSink() = default;

bool FileLogSink::openFile() {
    if (fd_) return true;
    try {
        if (path_.has_parent_path()) createDirectories(path_.parent_path(), 0700);
    } catch (const FileError&) {
        return false;
    }
    fd_.reset(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
    return fd_.valid();
}

void FileLogSink::rotateIfNeeded(std::size_t incoming) {
    struct stat current {};
    if (::fstat(fd_.get(), &current) != 0) return;
    const auto size = static_cast<std::uint64_t>(current.st_size);
    if (size == 0 || size + incoming <= maxBytes_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < nextRotationAttempt_) return;
    try {
        LockFile lock(path_.string() + ".lock");
        lock.lock(rotationLockWait);
        // Another process may have rotated already: then our descriptor points
        // at the old file and the name at a fresh one.
        struct stat named {};
        if (::stat(path_.c_str(), &named) == 0 && named.st_ino == current.st_ino && named.st_dev == current.st_dev) {
            replaceItem(path_.string() + ".1", path_);
        }
        fd_.reset();
        openFile();
    } catch (const FileError& error) {
        // Keep appending to the current file, say why in it, and do not stall
        // every following record on the same lock.
        nextRotationAttempt_ = now + rotationRetryInterval;
        const std::string line =
            formatLine({LogLevel::error, "com.tolvane.platform", "Log",
                        formatLogMessage("log_rotation_skipped", {{"reason", error.caseName()}, {"errno", error.code()}}),
                        std::chrono::system_clock::now()});
        (void)!::write(fd_.get(), line.data(), line.size());
    }
}

std::string FileLogSink::formatLine(const LogRecord& record) {
    std::string line = timestamp(record.time);
    line += " [";
    line += std::to_string(::getpid());
    line += "] ";
    line += caseName(record.level);
    line += ' ';
    line += record.subsystem;
    line += '/';
    line += record.category;
    line += ": ";
    line += tolvane::terminalSafeText(record.message);
    line += '\n';
    return line;
}

void FileLogSink::write(const LogRecord& record) {
    const std::string line = formatLine(record);
    std::lock_guard lock(mutex_);
    if (!openFile()) return;
    rotateIfNeeded(line.size());
    if (!fd_) return;
    for (;;) {
        // One write per line: with O_APPEND the line lands whole at the end.
        if (::write(fd_.get(), line.data(), line.size()) >= 0 || errno != EINTR) break;
    }
}

void CapturingLogSink::write(const LogRecord& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
}

std::vector<LogRecord> CapturingLogSink::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<std::string> CapturingLogSink::messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(records_.size());
    for (const auto& record : records_) out.push_back(record.message);
    return out;
}

void CapturingLogSink::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

std::optional<fs::path> defaultLogFilePath() {
    std::shared_ptr<const LogFilePathProvider> provider;
    {
        std::lock_guard lock(registry().mutex);
        provider = registry().pathProvider;
    }
    if (!provider || !*provider) return std::nullopt;
    return (*provider)();
}

void setLogFilePathProvider(LogFilePathProvider provider) {
    auto shared = std::make_shared<const LogFilePathProvider>(std::move(provider));
    std::lock_guard lock(registry().mutex);
    registry().pathProvider = std::move(shared);
}

void setLogMinimumLevel(LogLevel level) { registry().minimumLevel.store(static_cast<int>(level)); }

LogLevel logMinimumLevel() { return static_cast<LogLevel>(registry().minimumLevel.load()); }

void addLogSink(std::shared_ptr<LogSink> sink) {
    std::lock_guard lock(registry().mutex);
    registry().added.push_back(std::move(sink));
    registry().rebuild();
}

void removeLogSink(const std::shared_ptr<LogSink>& sink) {
    std::lock_guard lock(registry().mutex);
    auto& added = registry().added;
    added.erase(std::remove(added.begin(), added.end(), sink), added.end());
    registry().rebuild();
}

void setDefaultFileLogSinkEnabled(bool enabled) {
    std::lock_guard lock(registry().mutex);
    registry().defaultEnabled = enabled;
    registry().rebuild();
}

ScopedLogCapture::ScopedLogCapture(LogLevel minimumLevel)
    : sink_(std::make_shared<CapturingLogSink>()), previousLevel_(logMinimumLevel()) {
    addLogSink(sink_);
    setLogMinimumLevel(minimumLevel);
}

ScopedLogCapture::~ScopedLogCapture() {
    setLogMinimumLevel(previousLevel_);
    removeLogSink(sink_);
}

}  // namespace platform
