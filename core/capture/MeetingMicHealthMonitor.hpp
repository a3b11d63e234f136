#pragma once
// Watches a meeting's two capture streams for a microphone that is missing,
// late or silent while the computer's own audio is clearly active, and
// reports when the microphone delivers sound again. A plain value: the owner
// serialises the calls and supplies the time of every observation.

#include "base/Date.hpp"
#include "base/EnumTable.hpp"
#include "core/telemetry/TelemetryInputs.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace tolvane {

class MeetingMicHealthMonitor {
public:
    struct Config {
        // How long system audio must have been active before a stall can be suspected.
        double systemActiveConfirmationSeconds = 3.0;
        // A last microphone buffer at least this old is a gap.
        double micGapSeconds = 1.0;
        // A pause of at least this long between system buffers ends the active period.
        double systemGapSeconds = 2.0;
        // The level at or above which the caller calls a buffer non-silent.
        float nonSilentLevelThreshold = 0.02F;
        bool operator==(const Config&) const = default;
    };

    struct AudioSignal {
        bool isNonSilent = false;
        bool operator==(const AudioSignal&) const = default;
    };

    enum class StallSignature { micMissing, micSilent, micGap };
    friend constexpr auto enumTable(StallSignature) {
        using enum StallSignature;
        return enumRawValues<StallSignature>({{micMissing, "mic_missing"}, {micSilent, "mic_silent"}, {micGap, "mic_gap"}});
    }

    struct HealthEvent {
        enum class Kind { stallSuspected, recovered };
        Kind kind = Kind::recovered;
        StallSignature signature = StallSignature::micMissing;  // of `stallSuspected`
        std::int64_t elapsedMs = 0;                            // of `stallSuspected`, never negative

        static HealthEvent stallSuspected(StallSignature signature, std::int64_t elapsedMs) {
            return {Kind::stallSuspected, signature, elapsedMs};
        }
        static HealthEvent recovered() { return {}; }
        bool operator==(const HealthEvent& other) const {
            return kind == other.kind &&
                   (kind == Kind::recovered || (signature == other.signature && elapsedMs == other.elapsedMs));
        }
    };

    MeetingMicHealthMonitor();
    explicit MeetingMicHealthMonitor(Config config) : config_(config) {}

    // Back to the initial state, without an event; the configuration stays.
    void reset();
    // One observation of either source; returns the events it caused, in order.
    [[nodiscard]] std::vector<HealthEvent> ingest(std::optional<AudioSignal> micSignal,
                                                  std::optional<AudioSignal> systemSignal, Date now);

    [[nodiscard]] const Config& config() const { return config_; }
    [[nodiscard]] std::optional<StallSignature> activeStallSignature() const { return activeStallSignature_; }

private:
    [[nodiscard]] std::optional<StallSignature> currentSignature(Date now) const;
    [[nodiscard]] std::int64_t elapsedMs(StallSignature signature, Date now) const;

    Config config_;
    std::optional<Date> systemActiveStartedAt_;
    std::optional<Date> lastMicBufferAt_;
    std::optional<Date> lastSystemBufferAt_;
    std::optional<Date> silentMicStartedAt_;
    bool lastMicWasNonSilent_ = false;
    std::optional<StallSignature> activeStallSignature_;
};

// The form telemetry reports a stall signature in.
[[nodiscard]] telemetry::MicStallSignature telemetrySignature(MeetingMicHealthMonitor::StallSignature signature);

}  // namespace tolvane
