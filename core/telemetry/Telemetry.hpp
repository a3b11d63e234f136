#pragma once
// The process-wide way to emit telemetry. Services report with
// `Telemetry::send(spec)`, which returns at once; a front end installs one
// service per process with `Telemetry::configure`. Before that, everything is
// dropped silently.

#include "core/telemetry/TelemetryEventSpec.hpp"

#include <memory>

namespace tolvane {

class TelemetryServiceProtocol {
public:
    virtual ~TelemetryServiceProtocol() = default;
    // Accepts the event for delivery; never waits for the network.
    virtual void send(const TelemetryEventSpec& spec) = 0;
    // Accepts the event and delivers what is queued; false only when the
    // event is known to be undelivered.
    virtual bool sendAndFlush(const TelemetryEventSpec& spec) = 0;
    // Drops everything not yet delivered.
    virtual void clearQueue() = 0;
    // Delivers what is queued; blocks until done.
    virtual void flush() = 0;
    // Time-bounded delivery at process end.
    virtual void flushForTermination() = 0;
};

// Drops every event; flushes at once.
class NoOpTelemetryService final : public TelemetryServiceProtocol {
public:
    void send(const TelemetryEventSpec&) override {}
    bool sendAndFlush(const TelemetryEventSpec&) override { return true; }
    void clearQueue() override {}
    void flush() override {}
    void flushForTermination() override {}
};

namespace Telemetry {

// Installs the process-wide service, replacing (not flushing) any earlier one.
void configure(std::shared_ptr<TelemetryServiceProtocol> service);
// The installed service, if any.
[[nodiscard]] std::shared_ptr<TelemetryServiceProtocol> currentService();

void send(const TelemetryEventSpec& spec);
void clearQueue();
void flush();
void flushForTermination();

}  // namespace Telemetry

}  // namespace tolvane
