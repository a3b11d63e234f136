#pragma once
// What the voiceprint matcher is given and what it answers: the thresholds
// of matching and enrolment, one diarized speaker (cluster) of a transcript,
// the enrolled profiles offered for comparison, and the per-cluster decision
// with the suggestion derived from it. Distances are cosine distances.

#include "core/speakers/SpeakerEmbedding.hpp"

#include "base/EnumTable.hpp"
#include "base/UUID.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

struct SpeakerMatchPolicy {
    double tau = 0.25;
    double margin = 0.1;
    double minSpeechSecondsToMatch = 3.0;
    double minSpeechSecondsToEnroll = 15.0;
    std::int64_t maxReferencesPerProfile = 10;
    double crossAggregationPenalty = 0.05;
    double pollutionGuardDistance = 0.45;

    // Stores every value; a negative reference count becomes 0.
    SpeakerMatchPolicy(double tau, double margin, double minSpeechSecondsToMatch, double minSpeechSecondsToEnroll,
                       std::int64_t maxReferencesPerProfile, double crossAggregationPenalty,
                       double pollutionGuardDistance);

    bool operator==(const SpeakerMatchPolicy&) const = default;

    // The standard policy.
    [[nodiscard]] static const SpeakerMatchPolicy& v1();
};

struct SpeakerClusterObservation {
    std::string speakerId;
    SpeakerEmbedding embedding;
    double speechSeconds = 0;
    SpeakerCaptureDomain captureDomain = SpeakerCaptureDomain::file;

    bool operator==(const SpeakerClusterObservation&) const = default;
};

struct SpeakerProfileCandidate {
    struct Reference {
        SpeakerEmbedding embedding;
        SpeakerCaptureDomain captureDomain = SpeakerCaptureDomain::file;

        bool operator==(const Reference&) const = default;
    };

    UUID profileId;
    std::string displayName;
    // In the order of comparison (the service lists them newest first).
    std::vector<Reference> references;

    bool operator==(const SpeakerProfileCandidate&) const = default;
};

enum class SpeakerMatchOutcome {
    suggested,
    belowSpeechGate,
    noComparableProfile,
    pastThreshold,
    marginTooSmall,
    notMutualBestMatch,
};
constexpr auto enumTable(SpeakerMatchOutcome) {
    using enum SpeakerMatchOutcome;
    return enumRawValues<SpeakerMatchOutcome>({
        {suggested, "suggested"},
        {belowSpeechGate, "belowSpeechGate"},
        {noComparableProfile, "noComparableProfile"},
        {pastThreshold, "pastThreshold"},
        {marginTooSmall, "marginTooSmall"},
        {notMutualBestMatch, "notMutualBestMatch"},
    });
}

struct SpeakerVoiceprintSuggestion {
    std::string speakerId;
    UUID profileId;
    std::string displayName;
    double distance = 0;
    std::optional<double> runnerUpDistance;

    bool operator==(const SpeakerVoiceprintSuggestion&) const = default;
};

struct SpeakerMatchDecision {
    std::string speakerId;
    double speechSeconds = 0;
    SpeakerMatchOutcome outcome = SpeakerMatchOutcome::noComparableProfile;
    std::optional<UUID> profileId;
    std::optional<std::string> displayName;
    std::optional<double> distance;
    std::optional<double> runnerUpDistance;

    bool operator==(const SpeakerMatchDecision&) const = default;

    // Present for a `suggested` decision that names a profile, its display
    // name and a distance.
    [[nodiscard]] std::optional<SpeakerVoiceprintSuggestion> suggestion() const;
};

}  // namespace tolvane
