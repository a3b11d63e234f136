#pragma once
// How many far-end speakers to look for when a meeting's computer-audio track
// is diarized: bounds derived from the attendees of the recording's calendar
// event, and the policy that lets an explicit speaker count set them aside.
// Pure values; nothing fails.

#include "base/EnumTable.hpp"
#include "core/calendar/MeetingCalendarSnapshot.hpp"
#include "core/transcription/SpeakerCountSelection.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tolvane {

struct MeetingSpeakerPrior {
    enum class UnconstrainedReason { noAttendeeCount, largeAttendeeCount };
    friend constexpr auto enumTable(UnconstrainedReason) {
        using enum UnconstrainedReason;
        return enumRawValues<UnconstrainedReason>(
            {{noAttendeeCount, "no_attendee_count"}, {largeAttendeeCount, "large_attendee_count"}});
    }

    // No usable expectation: the diarizer chooses the count.
    struct Unconstrained {
        UnconstrainedReason reason = UnconstrainedReason::noAttendeeCount;
        bool operator==(const Unconstrained&) const = default;
    };
    // The count is expected within min...max.
    struct Bounds {
        std::int64_t min = 1;
        std::int64_t max = 1;
        bool operator==(const Bounds&) const = default;
    };

    // The largest counted attendee number that still yields bounds.
    static constexpr std::int64_t maxAttendeesForBounds = 8;

    std::variant<Unconstrained, Bounds> value;

    bool operator==(const MeetingSpeakerPrior&) const = default;

    // No snapshot, or no countable attendee: unconstrained (noAttendeeCount);
    // n in 1...8 counted attendees: bounds 1...n+1 (one more for the recording
    // side); more: unconstrained (largeAttendeeCount).
    [[nodiscard]] static MeetingSpeakerPrior derive(const std::optional<MeetingCalendarSnapshot>& snapshot);
    [[nodiscard]] static MeetingSpeakerPrior deriveForRemoteAttendeeCount(std::optional<std::int64_t> count);
    // The attendees (not the organizer entry) that may speak: "declined"
    // status and the kinds "room", "resource" and "group" (exact, case-
    // sensitive) are skipped; the rest count once per e-mail (else per name),
    // both trimmed and lower-cased; one with neither always counts.
    [[nodiscard]] static std::int64_t remoteAttendeeCount(const MeetingCalendarSnapshot& snapshot);

    // A range constraint for bounds; none when unconstrained.
    [[nodiscard]] std::optional<SpeakerDiarizationConstraint> speakerConstraint() const;
    // "bounds_1_4", "unconstrained_no_attendee_count", "unconstrained_large_attendee_count".
    [[nodiscard]] std::string diagnosticsLabel() const;
};

struct MeetingSpeakerPolicy {
    // An explicit speaker-count constraint governs; the diarizer applies it itself.
    struct ExplicitConstraint {
        bool operator==(const ExplicitConstraint&) const = default;
    };

    std::variant<MeetingSpeakerPrior, ExplicitConstraint> value;

    bool operator==(const MeetingSpeakerPolicy&) const = default;

    // Any explicit constraint wins over the prior.
    [[nodiscard]] static MeetingSpeakerPolicy resolve(const MeetingSpeakerPrior& prior,
                                                      const std::optional<SpeakerDiarizationConstraint>& explicitConstraint);
    // The prior's bounds as a range constraint; none otherwise.
    [[nodiscard]] std::optional<SpeakerDiarizationConstraint> speakerConstraintHint() const;
    // "explicit_cli", or the prior's label.
    [[nodiscard]] std::string diagnosticsLabel() const;
};

}  // namespace tolvane
