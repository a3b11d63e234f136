#pragma once
// Where the crash reporter sends the reports of earlier crashes: one
// "crash_occurred" event per report. The telemetry service adapts this.

#include "core/crash/CrashDiagnosticMetadata.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// One stored crash report, its texts passed on unchanged.
struct CrashOccurredEvent {
    static constexpr std::string_view eventName = "crash_occurred";

    std::string crashType;
    std::string signal;
    std::string name;
    std::string crashTimestamp;
    std::string crashAppVer;
    std::string crashOsVer;
    std::string uuid;
    std::string slide;
    std::optional<std::string> reason;
    std::string stackTrace;  // the stack lines joined by line feeds
    std::optional<std::string> siCode;
    std::optional<std::string> pc;
    std::optional<std::string> faultAddr;
    std::optional<CrashDiagnosticMetadata> diagnosticMetadata;

    bool operator==(const CrashOccurredEvent&) const = default;
};

class CrashEventSink {
public:
    virtual ~CrashEventSink() = default;
    // Queues the event and flushes at once. True when it was delivered, or
    // when telemetry policy does not take it (the report may then go); false
    // when the flush failed for it (the report is kept for a later launch).
    virtual bool sendAndFlush(const CrashOccurredEvent& event) = 0;
};

}  // namespace tolvane
