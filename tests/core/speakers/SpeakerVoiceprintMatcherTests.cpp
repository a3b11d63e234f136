#include "core/speakers/SpeakerVoiceprintAnswers.hpp"
#include "core/speakers/SpeakerVoiceprintMatcher.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace tolvane {
namespace {

namespace Matcher = SpeakerVoiceprintMatcher;
using Outcome = SpeakerMatchOutcome;

const SpeakerModelIdentity matcherModel{"wespeaker", "aggregation-a"};

// A unit vector whose distance to `matcherBase()` is exactly `distance` (in the
// first two axes: cos = 1 - distance).
SpeakerEmbedding embeddingAt(double distance, SpeakerModelIdentity identity = matcherModel, int axis = 0) {
    std::vector<float> values(256, 0.0f);
    const double cosine = 1.0 - distance;
    values[std::size_t(axis)] = float(cosine);
    values[std::size_t(axis + 1)] = float(std::sqrt(std::max(0.0, 1.0 - cosine * cosine)));
    return *SpeakerEmbedding::fromRawVector(values, std::move(identity));
}
SpeakerEmbedding matcherBase(SpeakerModelIdentity identity = matcherModel) { return embeddingAt(0.0, std::move(identity)); }

SpeakerClusterObservation matcherCluster(std::string id, double seconds, SpeakerEmbedding embedding = matcherBase(),
                                  SpeakerCaptureDomain domain = SpeakerCaptureDomain::file) {
    return {std::move(id), std::move(embedding), seconds, domain};
}

SpeakerProfileCandidate matcherProfile(std::string name, std::vector<SpeakerProfileCandidate::Reference> references) {
    return {UUID(), std::move(name), std::move(references)};
}

SpeakerProfileCandidate::Reference matcherReference(SpeakerEmbedding embedding,
                                             SpeakerCaptureDomain domain = SpeakerCaptureDomain::file) {
    return {std::move(embedding), domain};
}

struct Table {
    std::vector<SpeakerClusterObservation> clusters;
    std::vector<SpeakerProfileCandidate> profiles;
};

// Cluster i sits on axis 2i; a reference of profile j for cluster i sits at
// the wanted distance from it. References of one profile for other clusters
// lie on other axes and are orthogonal (distance 1) to cluster i.
Table table(const std::vector<std::vector<double>>& distances) {
    Table t;
    for (std::size_t i = 0; i < distances.size(); ++i) {
        t.clusters.push_back(matcherCluster(std::string(1, char('A' + i)), 20, embeddingAt(0.0, matcherModel, int(2 * i))));
    }
    for (std::size_t j = 0; j < distances[0].size(); ++j) {
        std::vector<SpeakerProfileCandidate::Reference> references;
        for (std::size_t i = 0; i < distances.size(); ++i) references.push_back(matcherReference(embeddingAt(distances[i][j], matcherModel, int(2 * i))));
        t.profiles.push_back(matcherProfile(std::string(1, char('P' + j)), std::move(references)));
    }
    return t;
}

std::map<std::string, SpeakerMatchDecision> byCluster(const std::vector<SpeakerMatchDecision>& decisions) {
    std::map<std::string, SpeakerMatchDecision> found;
    for (const auto& decision : decisions) found.emplace(decision.speakerId, decision);
    return found;
}

TEST(SpeakerVoiceprintMatcherTests, GatesAndComparability) {
    const auto& v1 = SpeakerMatchPolicy::v1();
    EXPECT_TRUE(Matcher::decisions({}, {}, v1).empty());

    const auto gated = Matcher::decisions({matcherCluster("A", 2), matcherCluster("B", 20), matcherCluster("C", 1), matcherCluster("D", 3)}, {}, v1);
    ASSERT_EQ(gated.size(), 4u);
    EXPECT_EQ(gated[0].speakerId, "A");
    EXPECT_EQ(gated[0].outcome, Outcome::belowSpeechGate);
    EXPECT_EQ(gated[1].speakerId, "C");
    EXPECT_EQ(gated[2].speakerId, "B");
    EXPECT_EQ(gated[2].outcome, Outcome::noComparableProfile);
    EXPECT_EQ(gated[3].speakerId, "D");  // exactly the minimum is eligible
    EXPECT_EQ(gated[3].outcome, Outcome::noComparableProfile);

    // Only the 11th reference shares the matcherModel: not comparable.
    std::vector<SpeakerProfileCandidate::Reference> references(10, matcherReference(matcherBase({"other", "x"})));
    references.push_back(matcherReference(matcherBase()));
    const auto eleventh = Matcher::decisions({matcherCluster("A", 20)}, {matcherProfile("P", references)}, v1);
    EXPECT_EQ(eleventh[0].outcome, Outcome::noComparableProfile);
    EXPECT_FALSE(eleventh[0].profileId);
}

TEST(SpeakerVoiceprintMatcherTests, ThresholdsAndCaptureDomain) {
    const auto& v1 = SpeakerMatchPolicy::v1();
    // The threshold itself passes (0.25 exactly, built as a sum that lands on it).
    const auto edge = table({{0.25}});
    const double edgeDistance = *Matcher::distance(edge.clusters[0], edge.profiles[0], v1);
    SpeakerMatchPolicy atEdge(edgeDistance, 0.1, 3, 15, 10, 0.05, 0.45);
    EXPECT_EQ(Matcher::decisions(edge.clusters, edge.profiles, atEdge)[0].outcome, Outcome::suggested);

    // 0.22 across aggregation profiles fails (threshold 0.2), within one passes.
    const auto near = embeddingAt(0.22, {matcherModel.embeddingModelId, "aggregation-b"});
    EXPECT_EQ(Matcher::decisions({matcherCluster("A", 20)}, {matcherProfile("P", {matcherReference(near)})}, v1)[0].outcome,
              Outcome::pastThreshold);
    EXPECT_EQ(Matcher::decisions({matcherCluster("A", 20)}, {matcherProfile("P", {matcherReference(embeddingAt(0.22))})}, v1)[0].outcome,
              Outcome::suggested);

    // Equal distances: the reference of the cluster's own capture domain wins.
    const auto sameDistanceOtherAggregation = embeddingAt(0.1, {matcherModel.embeddingModelId, "aggregation-b"});
    const auto candidate = matcherProfile("P", {matcherReference(sameDistanceOtherAggregation, SpeakerCaptureDomain::system),
                                         matcherReference(embeddingAt(0.1), SpeakerCaptureDomain::microphone)});
    const auto match =
        Matcher::bestReference(matcherCluster("A", 20, matcherBase(), SpeakerCaptureDomain::microphone), candidate, v1);
    ASSERT_TRUE(match);
    EXPECT_TRUE(match->sameAggregation);
    const auto reversed = matcherProfile("P", {matcherReference(embeddingAt(0.1), SpeakerCaptureDomain::microphone),
                                        matcherReference(sameDistanceOtherAggregation, SpeakerCaptureDomain::system)});
    EXPECT_TRUE(Matcher::bestReference(matcherCluster("A", 20, matcherBase(), SpeakerCaptureDomain::microphone), reversed, v1)
                    ->sameAggregation);
}

TEST(SpeakerVoiceprintMatcherTests, MarginsAndMutualBestMatches) {
    const auto& v1 = SpeakerMatchPolicy::v1();
    const auto near = [](double a, double b) { return std::abs(a - b) < 1e-6; };

    // Two profiles tied for one cluster.
    auto tied = table({{0.1, 0.1}});
    auto decisions = Matcher::decisions(tied.clusters, tied.profiles, v1);
    EXPECT_EQ(decisions[0].outcome, Outcome::marginTooSmall);
    EXPECT_EQ(decisions[0].profileId, tied.profiles[0].profileId);
    EXPECT_EQ(decisions[0].runnerUpDistance, decisions[0].distance);

    // Two clusters tied for one profile.
    auto shared = table({{0.1}, {0.1}});
    decisions = Matcher::decisions(shared.clusters, shared.profiles, v1);
    EXPECT_EQ(decisions[0].outcome, Outcome::marginTooSmall);
    EXPECT_EQ(decisions[1].outcome, Outcome::notMutualBestMatch);

    // One reference at 0.1: suggested without runner-up.
    auto single = table({{0.1}});
    decisions = Matcher::decisions(single.clusters, single.profiles, v1);
    EXPECT_EQ(decisions[0].outcome, Outcome::suggested);
    EXPECT_FALSE(decisions[0].runnerUpDistance);
    EXPECT_EQ(Matcher::match(single.clusters, single.profiles, v1).size(), 1u);

    // A-P 0.05, A-Q 0.30, B-P 0.20, B-Q 0.12.
    auto worked = table({{0.05, 0.30}, {0.20, 0.12}});
    auto found = byCluster(Matcher::decisions(worked.clusters, worked.profiles, v1));
    EXPECT_EQ(found["A"].outcome, Outcome::suggested);
    EXPECT_EQ(found["A"].profileId, worked.profiles[0].profileId);
    EXPECT_TRUE(near(*found["A"].runnerUpDistance, 0.20));
    EXPECT_EQ(found["B"].outcome, Outcome::marginTooSmall);
    EXPECT_EQ(found["B"].profileId, worked.profiles[1].profileId);
    EXPECT_TRUE(near(*found["B"].runnerUpDistance, 0.20));
    const auto suggestions = Matcher::match(worked.clusters, worked.profiles, v1);
    ASSERT_EQ(suggestions.size(), 1u);
    EXPECT_EQ(suggestions[0].speakerId, "A");

    // A-P 0.10, A-Q 0.30, B-P 0.18, B-Q 0.40.
    auto second = table({{0.10, 0.30}, {0.18, 0.40}});
    found = byCluster(Matcher::decisions(second.clusters, second.profiles, v1));
    EXPECT_EQ(found["A"].outcome, Outcome::marginTooSmall);
    EXPECT_TRUE(near(*found["A"].runnerUpDistance, 0.18));
    EXPECT_EQ(found["B"].outcome, Outcome::notMutualBestMatch);
    EXPECT_TRUE(near(*found["B"].distance, 0.18));
    EXPECT_FALSE(found["B"].runnerUpDistance);
}

TEST(SpeakerVoiceprintMatcherTests, BestCandidateTiesAndTheMarginBoundary) {
    const auto best = Matcher::bestCandidate({std::nullopt, 0.3, 0.2, 0.2, 0.5});
    ASSERT_TRUE(best);
    EXPECT_EQ(best->index, 2u);
    EXPECT_EQ(best->distance, 0.2);
    EXPECT_EQ(best->runnerUp, 0.2);
    EXPECT_FALSE(Matcher::bestCandidate({std::nullopt, std::nullopt}));
    // Under v1 the gap 0.35 - 0.25 is below 0.1 in 64-bit arithmetic.
    EXPECT_TRUE(SpeakerMatchPolicy::v1().margin > 0.35 - 0.25);
}

TEST(SpeakerVoiceprintAnswerTests, EnrolledVoicesAndErrors) {
    const SpeakerModelIdentity identity{"m", "a"};
    SpeakerProfile matched(UUID(), "Ann", identity, Date(), Date(), Date(), std::nullopt, 0.2);
    EXPECT_FALSE((EnrolledVoice{matched, 1, 10, 0, false, 0.2, 0.25}).scoredButNeverMatched());
    SpeakerProfile scored = matched;
    scored.lastMatchedAt.reset();
    EXPECT_TRUE((EnrolledVoice{scored, 1, 10, 0, false, 0.2, 0.25}).scoredButNeverMatched());
    EXPECT_FALSE((EnrolledVoice{scored, 1, 10, 0, false, std::nullopt, 0.25}).scoredButNeverMatched());
    EXPECT_NE((EnrolledVoice{scored, 1, 10, 0, false, 0.2, 0.25}), (EnrolledVoice{scored, 1, 10, 0, false, 0.2, 0.2}));

    EXPECT_NE(SpeakerVoiceprintServiceError::profileAlreadyUsed("A"),
              SpeakerVoiceprintServiceError::profileAlreadyUsed("B"));
    EXPECT_EQ(SpeakerVoiceprintServiceError::profileAlreadyUsed("A"),
              SpeakerVoiceprintServiceError::profileAlreadyUsed("A"));
    EXPECT_EQ(SpeakerVoiceprintServiceError::disabled(), SpeakerVoiceprintServiceError::disabled());
    EXPECT_NE(SpeakerVoiceprintServiceError::disabled(), SpeakerVoiceprintServiceError::unknownProfile());
    EXPECT_NE((SpeakerManualAssignment{SpeakerManualAssignment::ProfileAlreadyUsed{"A"}}),
              (SpeakerManualAssignment{SpeakerManualAssignment::ProfileAlreadyUsed{"B"}}));
}

}  // namespace
}  // namespace tolvane
