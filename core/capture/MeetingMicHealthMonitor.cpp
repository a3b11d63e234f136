#include "core/capture/MeetingMicHealthMonitor.hpp"

#include <cmath>

namespace tolvane {

MeetingMicHealthMonitor::MeetingMicHealthMonitor() : config_(Config{}) {}

void MeetingMicHealthMonitor::reset() { *this = MeetingMicHealthMonitor(config_); }

std::vector<MeetingMicHealthMonitor::HealthEvent> MeetingMicHealthMonitor::ingest(std::optional<AudioSignal> micSignal,
                                                                                  std::optional<AudioSignal> systemSignal,
                                                                                  Date now) {
    std::vector<HealthEvent> events;
    // A pause since the previous system observation ends the active period.
    if (lastSystemBufferAt_ && now.timeIntervalSince(*lastSystemBufferAt_) >= config_.systemGapSeconds) {
        systemActiveStartedAt_.reset();
    }
    if (systemSignal) {
        lastSystemBufferAt_ = now;
        if (systemSignal->isNonSilent) {
            if (!systemActiveStartedAt_) systemActiveStartedAt_ = now;
        } else {
            systemActiveStartedAt_.reset();
        }
    }
    if (micSignal) {
        lastMicBufferAt_ = now;
        lastMicWasNonSilent_ = micSignal->isNonSilent;
        if (micSignal->isNonSilent) {
            silentMicStartedAt_.reset();
            if (activeStallSignature_) {
                activeStallSignature_.reset();
                events.push_back(HealthEvent::recovered());
            }
        } else if (!silentMicStartedAt_) {
            silentMicStartedAt_ = now;
        }
    }
    if (!activeStallSignature_ && systemActiveStartedAt_ &&
        now.timeIntervalSince(*systemActiveStartedAt_) >= config_.systemActiveConfirmationSeconds) {
        if (const auto signature = currentSignature(now)) {
            activeStallSignature_ = signature;
            events.push_back(HealthEvent::stallSuspected(*signature, elapsedMs(*signature, now)));
        }
    }
    return events;
}

std::optional<MeetingMicHealthMonitor::StallSignature> MeetingMicHealthMonitor::currentSignature(Date now) const {
    if (!lastMicBufferAt_) return StallSignature::micMissing;
    if (now.timeIntervalSince(*lastMicBufferAt_) >= config_.micGapSeconds) return StallSignature::micGap;
    if (lastMicWasNonSilent_) return std::nullopt;
    return StallSignature::micSilent;
}

std::int64_t MeetingMicHealthMonitor::elapsedMs(StallSignature signature, Date now) const {
    Date start = now;
    switch (signature) {
    case StallSignature::micMissing: start = systemActiveStartedAt_.value_or(now); break;
    case StallSignature::micSilent:
        start = silentMicStartedAt_.value_or(lastMicBufferAt_.value_or(systemActiveStartedAt_.value_or(now)));
        break;
    case StallSignature::micGap: start = lastMicBufferAt_.value_or(systemActiveStartedAt_.value_or(now)); break;
    }
    // A stall is never dated before the system audio became active.
    if (signature != StallSignature::micMissing && systemActiveStartedAt_ && *systemActiveStartedAt_ > start) {
        start = *systemActiveStartedAt_;
    }
    const double milliseconds = std::round(now.timeIntervalSince(start) * 1000.0);
    return milliseconds < 0 ? 0 : static_cast<std::int64_t>(milliseconds);
}

telemetry::MicStallSignature telemetrySignature(MeetingMicHealthMonitor::StallSignature signature) {
    switch (signature) {
    case MeetingMicHealthMonitor::StallSignature::micMissing: return telemetry::MicStallSignature::micMissing;
    case MeetingMicHealthMonitor::StallSignature::micSilent: return telemetry::MicStallSignature::micSilent;
    case MeetingMicHealthMonitor::StallSignature::micGap: return telemetry::MicStallSignature::micGap;
    }
    return telemetry::MicStallSignature::micMissing;
}

}  // namespace tolvane
