#include "tests/support/CapturingTelemetry.hpp"

namespace tolvane::testing {

void CapturingTelemetry::send(const TelemetryEventSpec& spec) {
    const std::lock_guard lock(mutex_);
    specs_.push_back(spec);
}

bool CapturingTelemetry::sendAndFlush(const TelemetryEventSpec& spec) {
    send(spec);
    return true;
}

void CapturingTelemetry::flush() {
    const std::lock_guard lock(mutex_);
    ++flushes_;
}

std::vector<TelemetryEventSpec> CapturingTelemetry::specs() const {
    const std::lock_guard lock(mutex_);
    return specs_;
}

std::vector<std::string> CapturingTelemetry::names() const {
    std::vector<std::string> out;
    for (const auto& spec : specs()) out.emplace_back(rawValue(spec.name()));
    return out;
}

std::size_t CapturingTelemetry::count() const {
    const std::lock_guard lock(mutex_);
    return specs_.size();
}

int CapturingTelemetry::flushCount() const {
    const std::lock_guard lock(mutex_);
    return flushes_;
}

void CapturingTelemetry::clear() {
    const std::lock_guard lock(mutex_);
    specs_.clear();
}

}  // namespace tolvane::testing
