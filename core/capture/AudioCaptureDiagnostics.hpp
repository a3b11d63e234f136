#pragma once
// The append-only audio capture diagnostics log that every capture and
// speech component writes to: one line per call, shared by every process of
// the account, rotated to its newest half at 5,000,000 bytes.
//
// A line: "<ISO-8601 UTC time with ms> <sanitised message, line breaks as
// blanks, at most 16,384 characters> process_id=<pid>
// process_session=<session> uptime_ns=<monotonic ns>", then
// " workflow_id=<id> consumer=<dictation|meeting>" when a capture correlation
// with a UUID workflow is given, then a line feed.
//
// Writers take the process's lock, then the `flock` of "<log>.lock" (never
// the reverse). The main thread never waits and never rotates: on contention
// or a needed rotation its line goes to the append queue, which the process
// drains through `BackgroundTasks` before exit. No append reports a failure
// to its caller; a failed write is logged ("audio_diagnostic_write_failed").
//
//     AudioCaptureDiagnostics::append("dictation_started sample_rate=48000");
//     AudioCaptureDiagnostics::appendAsync("tap_error " + AudioCaptureDiagnostics::errorFields(error));

#include "base/Date.hpp"
#include "core/foundation/Observability.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

namespace AudioCaptureDiagnostics {

inline constexpr std::uint64_t diagnosticLogMaxBytes = 5'000'000;
inline constexpr std::uint64_t diagnosticLogRetainedBytes = diagnosticLogMaxBytes / 2;
inline constexpr std::size_t messageCharacterLimit = 16'384;
inline constexpr std::string_view logPathVariable = "TOLVANE_AUDIO_DIAGNOSTICS_LOG_PATH";
inline constexpr std::string_view defaultLogFileName = "dictation-audio.log";

// Writes one line now, on the calling thread (the main thread may defer it).
void append(std::string_view message);
// Reads the clocks and the current correlation now and writes the line on
// the append queue; returns at once.
void appendAsync(std::string_view message);
void appendAsync(std::string_view message, const std::optional<ObservabilityCaptureCorrelation>& correlation);

[[nodiscard]] std::string encodedLogLine(std::string_view message, const Date& timestamp,
                                         std::uint64_t uptimeNanoseconds,
                                         const std::optional<ObservabilityCaptureCorrelation>& correlation);
// Writes an encoded line under the thread rules above.
void appendEncodedLogLine(const std::string& line, const std::filesystem::path& file);
// Writes one line; throws on failure, and `rotationRequiresBackground` (an
// `Error` of case "rotationRequiresBackground") when the line needs a
// rotation that is not allowed, or a `LockFileError` (timedOut) when the file
// lock is busy and `waitForLock` is false.
void writeLogLine(const std::string& line, const std::filesystem::path& file, bool waitForLock, bool allowRotation);
// The newest whole lines of `data` within `maxBytes`.
[[nodiscard]] std::string retainedLogSuffix(std::string_view data, std::uint64_t maxBytes);

// The log file: the variable's value (untrimmed) when it is not blank, else
// "dictation-audio.log" in the logs folder. Read anew on every call.
[[nodiscard]] std::filesystem::path diagnosticLogURL();

// "error_type=<classified type> bridged_error_code=<code>".
[[nodiscard]] std::string errorFields(const std::exception& error);
[[nodiscard]] std::string errorFields(const std::exception_ptr& error);
// "default_input=<present|none> default_input_transport=<label>".
[[nodiscard]] std::string defaultInputDeviceSummary();
// The log-safe transport label of a device: "none" without one; for an
// aggregate with an active sub-device "aggregate-" and that device's label;
// else "built-in", "bluetooth", "bluetooth-le", "usb", "aggregate",
// "virtual" or "unknown".
[[nodiscard]] std::string deviceTransportLabel(std::optional<std::uint32_t> device);

// The part of the log to upload: the last seven days bounded in bytes and
// lines, or the whole log bounded in bytes.
enum class DiagnosticLogScope { recent, full };

inline constexpr std::chrono::seconds recentUploadWindow{604'800};
inline constexpr std::uint64_t recentUploadMaxBytes = 2'000'000;
inline constexpr std::size_t recentUploadMaxLines = 20'000;
inline constexpr std::size_t recentUploadMinTailLines = 500;

// The extract of the log's text `log` to upload: whole lines, newest first in
// priority, in log order, each ending in a line feed. `recent` leaves out
// lines stamped before `now` minus seven days (undated lines count as
// recent); when nothing qualifies it falls back to the last 500 lines within
// the byte budget. Pure: reads no file.
[[nodiscard]] std::string scopedLogForUpload(std::string_view log, DiagnosticLogScope scope, const Date& now);

// Waits until everything handed to the append queue so far is written (for
// tests and orderly shutdown paths; `main` drains `BackgroundTasks`).
void waitForPendingAppends();

}  // namespace AudioCaptureDiagnostics

}  // namespace tolvane
