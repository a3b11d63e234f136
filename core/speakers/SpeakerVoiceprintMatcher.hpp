#pragma once
// Which diarized speakers (clusters) of one transcript are the voice of an
// enrolled profile. For every cluster and profile the closest comparable
// reference counts; a cluster is suggested for a profile only when that
// distance is within the acceptance threshold, the cluster and the profile are
// each other's best choice, and the lead over both the cluster's next profile
// and the profile's next cluster is at least the margin. Every cluster gets a
// decision, so the journal can say why. Pure functions of their arguments.

#include "core/speakers/SpeakerMatchPolicy.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace tolvane::SpeakerVoiceprintMatcher {

struct ReferenceMatch {
    double distance = 0;
    // Whether the reference was made with the cluster's aggregation profile.
    bool sameAggregation = false;

    bool operator==(const ReferenceMatch&) const = default;
};

struct BestCandidate {
    std::size_t index = 0;
    double distance = 0;
    std::optional<double> runnerUp;

    bool operator==(const BestCandidate&) const = default;
};

// One decision per cluster: the gated clusters (less speech than the policy's
// minimum) first, then the eligible ones, each group in input order.
[[nodiscard]] std::vector<SpeakerMatchDecision> decisions(const std::vector<SpeakerClusterObservation>& clusters,
                                                          const std::vector<SpeakerProfileCandidate>& profiles,
                                                          const SpeakerMatchPolicy& policy);
// The suggestions of `decisions`, in its order.
[[nodiscard]] std::vector<SpeakerVoiceprintSuggestion> match(const std::vector<SpeakerClusterObservation>& clusters,
                                                             const std::vector<SpeakerProfileCandidate>& profiles,
                                                             const SpeakerMatchPolicy& policy);
// The closest of the profile's first `maxReferencesPerProfile` references made
// with the cluster's embedding model; on equal distances a reference of the
// cluster's capture domain wins over one that is not, else the earlier stays.
[[nodiscard]] std::optional<ReferenceMatch> bestReference(const SpeakerClusterObservation& cluster,
                                                          const SpeakerProfileCandidate& profile,
                                                          const SpeakerMatchPolicy& policy);
[[nodiscard]] std::optional<double> distance(const SpeakerClusterObservation& cluster,
                                             const SpeakerProfileCandidate& profile, const SpeakerMatchPolicy& policy);
// The smallest present distance (the lowest index on a tie) and the runner-up.
[[nodiscard]] std::optional<BestCandidate> bestCandidate(const std::vector<std::optional<double>>& distances);

}  // namespace tolvane::SpeakerVoiceprintMatcher
