#pragma once
// Crash capture of the desktop host: `install()` reserves a report slot and
// installs the fatal-signal handler (TLVCrashSignalHandler) and a handler for
// uncaught C++ exceptions; on a later launch `sendPendingReport` hands every stored
// report to a crash event sink and removes the ones it accepted. This program
// itself never calls either.

#include "core/crash/CrashContextArchive.hpp"
#include "core/crash/CrashDiagnosticMetadata.hpp"
#include "core/crash/CrashEventSink.hpp"
#include "core/crash/CrashReportStore.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// What the host knows when it installs crash capture or drains reports.
struct CrashReporterEnvironment {
    // The application-support folder; reports live in its "CrashReports".
    std::filesystem::path appSupportDir;
    std::string appVersion;
    std::string osVersion;
    std::string processSessionID;
    // Masks paths, links, addresses and credentials in an exception's reason.
    // Without one, exception reports carry an empty reason.
    std::function<std::string(std::string_view)> sanitize;
    // The audio capture diagnostics log that recovered crash contexts are
    // appended to; empty: they are not persisted.
    std::filesystem::path diagnosticLogURL;
};

// Sends the reports of one store; two drains of the same store root never
// overlap (the second returns at once), drains of different roots may.
class PendingReportDrain {
public:
    using ArchiveAction = std::function<void(const CrashContextArchive&)>;

    void sendPendingReports(CrashEventSink& sink, const CrashReportStore& store, const ArchiveAction& archive);

private:
    std::mutex mutex_;
    std::set<std::string> drainingRoots_;
};

class CrashReporter {
public:
    static constexpr const char* crashDirectoryName = "CrashReports";
    static constexpr const char* legacyReportName = "crash_report.txt";
    static constexpr const char* stackMarker = "--- stack ---";

    // A stored report read back.
    struct CrashReport {
        std::string crashType;
        std::string signal;
        std::string name;
        std::string timestamp;
        std::string appVersion;
        std::string osVersion;
        std::string uuid;
        std::string slide;
        std::optional<std::string> reason;
        std::vector<std::string> stackTrace;
        std::optional<std::string> siCode;
        std::optional<std::string> pc;
        std::optional<std::string> faultAddr;
        std::optional<CrashDiagnosticMetadata> diagnosticMetadata;
        std::optional<CrashContextArchive> archiveContext;

        bool operator==(const CrashReport&) const = default;
    };

    // Whether `install` is in effect.
    [[nodiscard]] static bool installed();
    // Reserves a slot in the application's store and installs both handlers.
    // Idempotent; a failed install may be tried again.
    static void install(const CrashReporterEnvironment& environment);

    // The report store of an application-support folder.
    [[nodiscard]] static CrashReportStore store(const std::filesystem::path& appSupportDir);
    // The older single report file.
    [[nodiscard]] static std::filesystem::path crashReportPath(const std::filesystem::path& appSupportDir);

    // Parses a stored report; none when unreadable or when a required key
    // ("crash_type", "signal", "name", "timestamp", "app_ver") is missing.
    [[nodiscard]] static std::optional<CrashReport> loadPendingReport(const std::filesystem::path& path);

    // Sends and removes the pending reports of the application's store,
    // appending recovered crash contexts to the diagnostics log.
    static void sendPendingReport(CrashEventSink& sink, const CrashReporterEnvironment& environment);

    // The one drain of the process.
    static PendingReportDrain& drain();

    // The event that carries a report.
    [[nodiscard]] static CrashOccurredEvent event(const CrashReport& report);
};

}  // namespace tolvane
