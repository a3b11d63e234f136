#include "core/telemetry/Telemetry.hpp"

#include <mutex>

namespace tolvane::Telemetry {

namespace {

struct ServiceStore {
    std::mutex lock;
    std::shared_ptr<TelemetryServiceProtocol> service;
};

// Never destroyed, so a service may still be reached while the process exits.
ServiceStore& store() {
    static auto* instance = new ServiceStore();
    return *instance;
}

}  // namespace

void configure(std::shared_ptr<TelemetryServiceProtocol> service) {
    std::shared_ptr<TelemetryServiceProtocol> replaced;
    {
        std::lock_guard guard(store().lock);
        replaced = std::exchange(store().service, std::move(service));
    }
    // The replaced service is released outside the lock.
}

std::shared_ptr<TelemetryServiceProtocol> currentService() {
    std::lock_guard guard(store().lock);
    return store().service;
}

void send(const TelemetryEventSpec& spec) {
    if (auto service = currentService()) service->send(spec);
}

void clearQueue() {
    if (auto service = currentService()) service->clearQueue();
}

void flush() {
    if (auto service = currentService()) service->flush();
}

void flushForTermination() {
    if (auto service = currentService()) service->flushForTermination();
}

}  // namespace tolvane::Telemetry
