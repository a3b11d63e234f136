#include "core/capture/AudioCaptureDiagnostics.hpp"

#include "base/BackgroundTasks.hpp"
#include "base/Clock.hpp"
#include "base/SerialQueue.hpp"
#include "base/UUID.hpp"
#include "core/capture/AudioDeviceManager.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/telemetry/TelemetryErrorClassifier.hpp"
#include "platform/fs/FileError.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/LockFile.hpp"
#include "platform/fs/UniqueFd.hpp"
#include "platform/log/Logger.hpp"
#include "platform/text/Text.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane::AudioCaptureDiagnostics {

namespace {

namespace transport = platform::AudioTransport;

const platform::Logger& audioCaptureDiagnosticsLogger() {
    static const platform::Logger instance("com.tolvane.core", "AudioCaptureDiagnostics");
    return instance;
}

// The writer's own failure: the line needs a rotation the caller may not do.
class LogWriteError final : public Error {
public:
    [[nodiscard]] std::string description() const override { return "The diagnostics line needs a rotation."; }
    [[nodiscard]] std::string typeName() const override { return "LogWriteError"; }
    [[nodiscard]] std::string caseName() const override { return "rotationRequiresBackground"; }
    [[nodiscard]] long bridgedCode() const override { return 0; }
};

// Serialises every writer of the process; taken before the file lock.
std::mutex& diagnosticsWriterLock() {
    static std::mutex lock;
    return lock;
}

// The append queue and the count of its unfinished lines. While lines are
// pending one piece of work registered with BackgroundTasks waits for them,
// so that draining the registry at exit writes them.
struct AppendQueue {
    SerialQueue queue{"com.tolvane.audio-capture-diagnostics.append", QualityOfService::utility};
    std::mutex mutex;  // guards the two members below
    std::condition_variable_any drained;
    std::size_t pending = 0;
    bool watched = false;
};

AppendQueue& appendQueue() {
    // Never destroyed: lines may be scheduled until the process ends.
    static auto* queue = new AppendQueue;
    return *queue;
}

void scheduleOnAppendQueue(std::function<void()> work) {
    auto& append = appendQueue();
    bool watch = false;
    {
        std::lock_guard lock(append.mutex);
        ++append.pending;
        watch = !append.watched;
        append.watched = true;
    }
    append.queue.async([work = std::move(work), &append] {
        work();
        std::lock_guard lock(append.mutex);
        --append.pending;
        append.drained.notify_all();
    });
    if (watch) {
        BackgroundTasks::shared().run("audio_capture_diagnostics_append", [&append](std::stop_token stop) {
            std::unique_lock lock(append.mutex);
            append.drained.wait(lock, stop, [&append] { return append.pending == 0; });
            append.watched = false;
        });
    }
}

bool isMainThread() { return ::gettid() == ::getpid(); }

std::string lineWithoutBreaks(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            result += ' ';
            ++i;
        } else if (c == '\r' || c == '\n') {
            result += ' ';
        } else {
            result += c;
        }
    }
    return result;
}

std::string transportSafeLabel(std::uint32_t code) {
    switch (code) {
        case transport::bluetoothLE: return "bluetooth-le";
        case transport::builtIn: return "built-in";
        case transport::bluetooth: return "bluetooth";
        case transport::aggregate: return "aggregate";
        case transport::usb: return "usb";
        case transport::virtual_: return "virtual";
        default: return "unknown";
    }
}

void reportWriteFailure(const std::exception& error) {
    audioCaptureDiagnosticsLogger().error("audio_diagnostic_write_failed",
                                          {{"error_type", TelemetryErrorClassifier::classify(error)}});
}

// Writes and handles failures; answers the deferral reason, if any.
std::optional<std::string_view> tryWriteLogLine(const std::string& line, const std::filesystem::path& file,
                                                bool waitForLock, bool allowRotation) {
    try {
        writeLogLine(line, file, waitForLock, allowRotation);
    } catch (const LogWriteError&) {
        return "rotation";
    } catch (const platform::LockFileError& error) {
        if (!waitForLock && error.errorCase() == platform::LockFileError::Case::timedOut) return "lock_contended";
        reportWriteFailure(error);
    } catch (const std::exception& error) {
        reportWriteFailure(error);
    }
    return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- lines

std::string encodedLogLine(std::string_view message, const Date& timestamp, std::uint64_t uptimeNanoseconds,
                           const std::optional<ObservabilityCaptureCorrelation>& correlation) {
    std::string text = lineWithoutBreaks(TelemetryErrorClassifier::sanitize(message));
    if (platform::graphemeCount(text) > messageCharacterLimit) text = platform::graphemePrefix(text, messageCharacterLimit);
    std::string line = timestamp.iso8601MillisecondsString();
    line += ' ';
    line += text;
    line += " process_id=" + std::to_string(::getpid());
    line += " process_session=" + Observability::processSessionID();
    line += " uptime_ns=" + std::to_string(uptimeNanoseconds);
    if (correlation && UUID::fromString(correlation->workflowID)) {
        line += " workflow_id=" + correlation->workflowID;
        line += " consumer=";
        line += rawValue(correlation->consumer);
    }
    line += '\n';
    return line;
}

std::filesystem::path diagnosticLogURL() {
    if (const char* value = std::getenv(std::string(logPathVariable).c_str())) {
        if (!platform::trimmed(value).empty()) return value;
    }
    return std::filesystem::path(AppPaths::logsDir()) / defaultLogFileName;
}

void append(std::string_view message) {
    const std::string line = encodedLogLine(message, Date(), monotonicUptimeNanoseconds(),
                                            Observability::currentCaptureCorrelation());
    appendEncodedLogLine(line, diagnosticLogURL());
}

void appendAsync(std::string_view message) { appendAsync(message, Observability::currentCaptureCorrelation()); }

void appendAsync(std::string_view message, const std::optional<ObservabilityCaptureCorrelation>& correlation) {
    const Date timestamp;
    const std::uint64_t uptime = monotonicUptimeNanoseconds();
    scheduleOnAppendQueue([text = std::string(message), timestamp, uptime, correlation] {
        appendEncodedLogLine(encodedLogLine(text, timestamp, uptime, correlation), diagnosticLogURL());
    });
}

void appendEncodedLogLine(const std::string& line, const std::filesystem::path& file) {
    if (!isMainThread()) {
        std::lock_guard lock(diagnosticsWriterLock());
        (void)tryWriteLogLine(line, file, true, true);
        return;
    }
    std::optional<std::string_view> reason;
    std::unique_lock lock(diagnosticsWriterLock(), std::try_to_lock);
    if (!lock.owns_lock()) {
        reason = "lock_contended";
    } else {
        reason = tryWriteLogLine(line, file, false, false);
        lock.unlock();
    }
    if (!reason) return;
    audioCaptureDiagnosticsLogger().info("audio_diagnostic_write_deferred", {{"reason", *reason}});
    scheduleOnAppendQueue([line, file] { appendEncodedLogLine(line, file); });
}

void writeLogLine(const std::string& line, const std::filesystem::path& file, bool waitForLock, bool allowRotation) {
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    std::filesystem::path lockPath = file;
    lockPath += ".lock";
    platform::LockFile fileLock(lockPath);
    if (waitForLock) {
        fileLock.lock();
    } else {
        // A busy lock (EWOULDBLOCK) is a bounded wait of zero that timed out.
        fileLock.lock(std::chrono::milliseconds(0));
    }
    const platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd) {
        if (errno != ENOENT) platform::throwFileError("open", file);
        platform::replaceItem(file, line);
        return;
    }
    const off_t end = ::lseek(fd.get(), 0, SEEK_END);
    if (end < 0) platform::throwFileError("seek", file);
    if (static_cast<std::uint64_t>(end) + line.size() <= diagnosticLogMaxBytes) {
        platform::writeAll(fd.get(), line, file);
        return;
    }
    if (!allowRotation) throw LogWriteError();
    std::string rotated = retainedLogSuffix(platform::readFile(file, 4 * diagnosticLogMaxBytes), diagnosticLogRetainedBytes);
    rotated += line;
    platform::replaceItem(file, rotated);
}

std::string retainedLogSuffix(std::string_view data, std::uint64_t maxBytes) {
    if (maxBytes < 1) return {};
    if (data.size() <= maxBytes) return std::string(data);
    const std::size_t start = data.size() - maxBytes;
    if (data[start - 1] == '\n') return std::string(data.substr(start));
    const std::size_t newline = data.find('\n', start);
    if (newline == std::string_view::npos) return {};
    return std::string(data.substr(newline + 1));
}

void waitForPendingAppends() {
    auto& append = appendQueue();
    std::unique_lock lock(append.mutex);
    append.drained.wait(lock, [&append] { return append.pending == 0; });
}

// ---------------------------------------------------------------- fields

std::string errorFields(const std::exception& error) {
    return "error_type=" + TelemetryErrorClassifier::classify(error) +
           " bridged_error_code=" + std::to_string(bridgedErrorCode(error));
}

std::string errorFields(const std::exception_ptr& error) {
    return "error_type=" + TelemetryErrorClassifier::classify(error) +
           " bridged_error_code=" + std::to_string(bridgedErrorCode(error));
}

std::string defaultInputDeviceSummary() {
    const auto device = AudioDeviceManager::defaultInputDevice();
    return std::string("default_input=") + (device ? "present" : "none") +
           " default_input_transport=" + deviceTransportLabel(device);
}

std::string deviceTransportLabel(std::optional<std::uint32_t> device) {
    if (!device) return "none";
    const std::uint32_t code = AudioDeviceManager::transportType(*device);
    if (code == transport::aggregate) {
        if (const auto sub = AudioDeviceManager::subDeviceTransport(*device)) return "aggregate-" + transportSafeLabel(*sub);
    }
    return transportSafeLabel(code);
}

std::string scopedLogForUpload(std::string_view log, DiagnosticLogScope scope, const Date& now) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t feed = log.find('\n', start);
        if (feed == std::string_view::npos) {
            lines.push_back(log.substr(start));  // empty when the text ended with a line break
            break;
        }
        std::string_view line = log.substr(start, feed - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = feed + 1;
    }
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.empty()) return {};

    const bool recent = scope == DiagnosticLogScope::recent;
    const std::optional<Date> cutoff =
        recent ? std::optional(now - std::chrono::duration_cast<std::chrono::milliseconds>(recentUploadWindow)) : std::nullopt;
    const std::uint64_t byteBudget = recent ? recentUploadMaxBytes : diagnosticLogMaxBytes;
    const std::optional<std::size_t> lineBudget = recent ? std::optional(recentUploadMaxLines) : std::nullopt;

    auto collect = [&](bool useCutoff, std::optional<std::size_t> budget) {
        std::vector<std::string_view> collected;
        std::uint64_t total = 0;
        for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
            if (budget && collected.size() >= *budget) break;
            if (useCutoff && cutoff) {
                const std::string_view stamp = line->substr(0, line->find(' '));
                if (!stamp.empty()) {
                    if (const auto date = Date::fromISO8601(stamp); date && *date < *cutoff) continue;
                }
            }
            const std::uint64_t size = line->size() + 1;
            if (size > byteBudget) continue;
            if (total + size > byteBudget) break;
            collected.push_back(*line);
            total += size;
        }
        std::reverse(collected.begin(), collected.end());
        return collected;
    };
    auto collected = collect(true, lineBudget);
    if (collected.empty()) collected = collect(false, recentUploadMinTailLines);
    std::string result;
    for (const auto line : collected) {
        result.append(line);
        result.push_back('\n');
    }
    return result;
}

}  // namespace tolvane::AudioCaptureDiagnostics
