#include "core/telemetry/TelemetryCrashEventSink.hpp"

namespace tolvane {

TelemetryEventSpec TelemetryCrashEventSink::spec(const CrashOccurredEvent& event) {
    TelemetryEventSpec::CrashOccurred crash;
    crash.crashType = event.crashType;
    crash.signal = event.signal;
    crash.name = event.name;
    crash.crashTimestamp = event.crashTimestamp;
    crash.crashAppVer = event.crashAppVer;
    crash.crashOsVer = event.crashOsVer;
    crash.uuid = event.uuid;
    crash.slide = event.slide;
    crash.reason = event.reason;
    crash.stackTrace = event.stackTrace;
    crash.siCode = event.siCode;
    crash.pc = event.pc;
    crash.faultAddr = event.faultAddr;
    crash.diagnosticMetadata = event.diagnosticMetadata;
    return crash;
}

bool TelemetryCrashEventSink::sendAndFlush(const CrashOccurredEvent& event) {
    if (!service_) return true;
    return service_->sendAndFlush(spec(event));
}

}  // namespace tolvane
