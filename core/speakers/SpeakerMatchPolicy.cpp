#include "core/speakers/SpeakerMatchPolicy.hpp"

#include <algorithm>

namespace tolvane {

SpeakerMatchPolicy::SpeakerMatchPolicy(double tau, double margin, double minSpeechSecondsToMatch,
                                       double minSpeechSecondsToEnroll, std::int64_t maxReferencesPerProfile,
                                       double crossAggregationPenalty, double pollutionGuardDistance)
    : tau(tau),
      margin(margin),
      minSpeechSecondsToMatch(minSpeechSecondsToMatch),
      minSpeechSecondsToEnroll(minSpeechSecondsToEnroll),
      maxReferencesPerProfile(std::max<std::int64_t>(maxReferencesPerProfile, 0)),
      crossAggregationPenalty(crossAggregationPenalty),
      pollutionGuardDistance(pollutionGuardDistance) {}

const SpeakerMatchPolicy& SpeakerMatchPolicy::v1() {
    static const SpeakerMatchPolicy policy(0.25, 0.1, 3.0, 15.0, 10, 0.05, 0.45);
    return policy;
}

std::optional<SpeakerVoiceprintSuggestion> SpeakerMatchDecision::suggestion() const {
    if (outcome != SpeakerMatchOutcome::suggested || !profileId || !displayName || !distance) return std::nullopt;
    return SpeakerVoiceprintSuggestion{speakerId, *profileId, *displayName, *distance, runnerUpDistance};
}

}  // namespace tolvane
