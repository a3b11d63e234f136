#pragma once
// Hands the crash reporter's "crash_occurred" events to a telemetry service.

#include "core/crash/CrashEventSink.hpp"
#include "core/telemetry/Telemetry.hpp"

#include <memory>

namespace tolvane {

class TelemetryCrashEventSink final : public CrashEventSink {
public:
    explicit TelemetryCrashEventSink(std::shared_ptr<TelemetryServiceProtocol> service)
        : service_(std::move(service)) {}

    // The event as its catalogue case, queued and flushed at once.
    bool sendAndFlush(const CrashOccurredEvent& event) override;

    [[nodiscard]] static TelemetryEventSpec spec(const CrashOccurredEvent& event);

private:
    std::shared_ptr<TelemetryServiceProtocol> service_;
};

}  // namespace tolvane
