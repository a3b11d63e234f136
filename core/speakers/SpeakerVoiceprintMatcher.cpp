#include "core/speakers/SpeakerVoiceprintMatcher.hpp"

#include <algorithm>

namespace tolvane::SpeakerVoiceprintMatcher {

std::optional<ReferenceMatch> bestReference(const SpeakerClusterObservation& cluster,
                                            const SpeakerProfileCandidate& profile, const SpeakerMatchPolicy& policy) {
    const auto taken = std::min<std::size_t>(profile.references.size(), std::size_t(policy.maxReferencesPerProfile));
    std::optional<ReferenceMatch> best;
    bool bestSameDomain = false;
    for (std::size_t i = 0; i < taken; ++i) {
        const auto& reference = profile.references[i];
        // Embeddings of different models are not comparable.
        const auto d = cluster.embedding.cosineDistance(reference.embedding);
        if (!d) continue;
        const bool sameDomain = reference.captureDomain == cluster.captureDomain;
        const bool sameAggregation =
            reference.embedding.identity().aggregationProfileId == cluster.embedding.identity().aggregationProfileId;
        if (!best || *d < best->distance || (*d == best->distance && sameDomain && !bestSameDomain)) {
            best = ReferenceMatch{*d, sameAggregation};
            bestSameDomain = sameDomain;
        }
    }
    return best;
}

std::optional<double> distance(const SpeakerClusterObservation& cluster, const SpeakerProfileCandidate& profile,
                               const SpeakerMatchPolicy& policy) {
    const auto match = bestReference(cluster, profile, policy);
    if (!match) return std::nullopt;
    return match->distance;
}

std::optional<BestCandidate> bestCandidate(const std::vector<std::optional<double>>& distances) {
    std::optional<BestCandidate> best;
    for (std::size_t i = 0; i < distances.size(); ++i) {
        if (!distances[i]) continue;
        const double d = *distances[i];
        if (!best) {
            best = BestCandidate{i, d, std::nullopt};
        } else if (d < best->distance) {
            best->runnerUp = best->distance;
            best->index = i;
            best->distance = d;
        } else if (!best->runnerUp || d < *best->runnerUp) {
            best->runnerUp = d;
        }
    }
    return best;
}

std::vector<SpeakerMatchDecision> decisions(const std::vector<SpeakerClusterObservation>& clusters,
                                            const std::vector<SpeakerProfileCandidate>& profiles,
                                            const SpeakerMatchPolicy& policy) {
    std::vector<SpeakerMatchDecision> result;
    std::vector<const SpeakerClusterObservation*> eligible;
    for (const auto& cluster : clusters) {
        if (cluster.speechSeconds < policy.minSpeechSecondsToMatch) {
            result.push_back({cluster.speakerId, cluster.speechSeconds, SpeakerMatchOutcome::belowSpeechGate,
                              std::nullopt, std::nullopt, std::nullopt, std::nullopt});
        } else {
            eligible.push_back(&cluster);
        }
    }
    if (eligible.empty()) return result;
    const auto unmatched = [](const SpeakerClusterObservation& cluster) {
        return SpeakerMatchDecision{cluster.speakerId, cluster.speechSeconds, SpeakerMatchOutcome::noComparableProfile,
                                    std::nullopt,      std::nullopt,          std::nullopt,
                                    std::nullopt};
    };
    if (profiles.empty()) {
        for (const auto* cluster : eligible) result.push_back(unmatched(*cluster));
        return result;
    }

    // Rows: eligible clusters; columns: profiles.
    std::vector<std::vector<std::optional<ReferenceMatch>>> matches(eligible.size());
    std::vector<std::vector<std::optional<double>>> distances(eligible.size());
    for (std::size_t i = 0; i < eligible.size(); ++i) {
        for (const auto& profile : profiles) {
            matches[i].push_back(bestReference(*eligible[i], profile, policy));
            distances[i].push_back(matches[i].back() ? std::optional(matches[i].back()->distance) : std::nullopt);
        }
    }

    for (std::size_t i = 0; i < eligible.size(); ++i) {
        const auto& cluster = *eligible[i];
        const auto row = bestCandidate(distances[i]);
        if (!row) {
            result.push_back(unmatched(cluster));
            continue;
        }
        const std::size_t j = row->index;
        const double d = row->distance;
        SpeakerMatchDecision decision{cluster.speakerId, cluster.speechSeconds, SpeakerMatchOutcome::pastThreshold,
                                      profiles[j].profileId, profiles[j].displayName, d, std::nullopt};
        const double threshold =
            policy.tau - (matches[i][j]->sameAggregation ? 0.0 : policy.crossAggregationPenalty);
        if (threshold < d) {
            result.push_back(std::move(decision));
            continue;
        }
        std::vector<std::optional<double>> column;
        for (const auto& other : distances) column.push_back(other[j]);
        const auto best = bestCandidate(column);
        if (!best || best->index != i) {
            decision.outcome = SpeakerMatchOutcome::notMutualBestMatch;
            result.push_back(std::move(decision));
            continue;
        }
        std::optional<double> runnerUp = row->runnerUp;
        if (best->runnerUp && (!runnerUp || *best->runnerUp < *runnerUp)) runnerUp = best->runnerUp;
        decision.outcome = SpeakerMatchOutcome::suggested;
        if (runnerUp) {
            decision.runnerUpDistance = runnerUp;
            if (*runnerUp == d || policy.margin > *runnerUp - d) decision.outcome = SpeakerMatchOutcome::marginTooSmall;
        }
        result.push_back(std::move(decision));
    }
    return result;
}

std::vector<SpeakerVoiceprintSuggestion> match(const std::vector<SpeakerClusterObservation>& clusters,
                                               const std::vector<SpeakerProfileCandidate>& profiles,
                                               const SpeakerMatchPolicy& policy) {
    std::vector<SpeakerVoiceprintSuggestion> suggestions;
    for (const auto& decision : decisions(clusters, profiles, policy)) {
        if (auto suggestion = decision.suggestion()) suggestions.push_back(std::move(*suggestion));
    }
    return suggestions;
}

}  // namespace tolvane::SpeakerVoiceprintMatcher
