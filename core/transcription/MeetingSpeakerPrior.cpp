#include "core/transcription/MeetingSpeakerPrior.hpp"

#include "platform/text/Text.hpp"

#include <set>
#include <string_view>

namespace tolvane {
namespace {

// Attendee kinds that never speak.
const std::set<std::string, std::less<>>& meetingSpeakerPriorNonSpeakingKinds() {
    static const std::set<std::string, std::less<>> kinds{"room", "resource", "group"};
    return kinds;
}

std::string meetingSpeakerPriorKeyText(const std::optional<std::string>& text) {
    return text ? platform::lowercased(platform::trimmed(*text)) : std::string();
}

}  // namespace

MeetingSpeakerPrior MeetingSpeakerPrior::derive(const std::optional<MeetingCalendarSnapshot>& snapshot) {
    if (!snapshot) return deriveForRemoteAttendeeCount(std::nullopt);
    return deriveForRemoteAttendeeCount(remoteAttendeeCount(*snapshot));
}

MeetingSpeakerPrior MeetingSpeakerPrior::deriveForRemoteAttendeeCount(std::optional<std::int64_t> count) {
    if (!count || *count <= 0) return {Unconstrained{UnconstrainedReason::noAttendeeCount}};
    if (*count > maxAttendeesForBounds) return {Unconstrained{UnconstrainedReason::largeAttendeeCount}};
    return {Bounds{1, *count + 1}};
}

std::int64_t MeetingSpeakerPrior::remoteAttendeeCount(const MeetingCalendarSnapshot& snapshot) {
    std::set<std::string> seenKeys;
    std::int64_t count = 0;
    for (const auto& attendee : snapshot.attendees) {
        if (attendee.status && *attendee.status == "declined") continue;
        if (attendee.kind && meetingSpeakerPriorNonSpeakingKinds().contains(*attendee.kind)) continue;
        const auto email = meetingSpeakerPriorKeyText(attendee.email);
        const auto name = meetingSpeakerPriorKeyText(attendee.name);
        std::string key;
        if (!email.empty()) {
            key = "email:" + email;
        } else if (!name.empty()) {
            key = "name:" + name;
        }
        if (key.empty() || seenKeys.insert(std::move(key)).second) ++count;
    }
    return count;
}

std::optional<SpeakerDiarizationConstraint> MeetingSpeakerPrior::speakerConstraint() const {
    if (const auto* bounds = std::get_if<Bounds>(&value)) {
        return SpeakerDiarizationConstraint::range(bounds->min, bounds->max);
    }
    return std::nullopt;
}

std::string MeetingSpeakerPrior::diagnosticsLabel() const {
    if (const auto* bounds = std::get_if<Bounds>(&value)) {
        return "bounds_" + std::to_string(bounds->min) + "_" + std::to_string(bounds->max);
    }
    return "unconstrained_" + std::string(rawValue(std::get<Unconstrained>(value).reason));
}

MeetingSpeakerPolicy MeetingSpeakerPolicy::resolve(const MeetingSpeakerPrior& prior,
                                                   const std::optional<SpeakerDiarizationConstraint>& explicitConstraint) {
    if (explicitConstraint) return {ExplicitConstraint{}};
    return {prior};
}

std::optional<SpeakerDiarizationConstraint> MeetingSpeakerPolicy::speakerConstraintHint() const {
    if (const auto* prior = std::get_if<MeetingSpeakerPrior>(&value)) return prior->speakerConstraint();
    return std::nullopt;
}

std::string MeetingSpeakerPolicy::diagnosticsLabel() const {
    if (const auto* prior = std::get_if<MeetingSpeakerPrior>(&value)) return prior->diagnosticsLabel();
    return "explicit_cli";
}

}  // namespace tolvane
