#include "core/speakers/SpeakerEmbedding.hpp"
#include "core/speakers/SpeakerMatchPolicy.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace tolvane {
namespace {

const SpeakerModelIdentity identity{"sonarith-wespeaker-256", "0123456789abcdef"};

std::vector<std::uint8_t> bytesOf(const std::vector<float>& values) {
    std::vector<std::uint8_t> bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// A vector of 256 values whose length is `length`, along the first axis.
std::vector<float> ofLength(float length) {
    std::vector<float> values(256, 0.0f);
    values[0] = length;
    return values;
}

TEST(SpeakerEmbeddingTests, RawVectorsAreScaledToUnitLengthOrRefused) {
    const auto twos = SpeakerEmbedding::fromRawVector(std::vector<float>(256, 2.0f), identity);
    ASSERT_TRUE(twos);
    EXPECT_EQ(twos->vector(), std::vector<float>(256, 0.0625f));
    EXPECT_EQ(twos->identity(), identity);

    std::vector<float> nan(256, 1.0f);
    nan[7] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> infinite(256, 1.0f);
    infinite[0] = std::numeric_limits<float>::infinity();
    for (const auto& bad : {std::vector<float>(255, 1.0f), nan, infinite, std::vector<float>(256, 0.0f), ofLength(5e-7f)}) {
        EXPECT_FALSE(SpeakerEmbedding::fromRawVector(bad, identity));
    }
    const auto tiny = SpeakerEmbedding::fromRawVector(ofLength(2e-6f), identity);
    ASSERT_TRUE(tiny);
    EXPECT_FLOAT_EQ(tiny->vector()[0], 1.0f);
}

TEST(SpeakerEmbeddingTests, TheStoredFormIsLittleEndianAndDecodesOnlyUnitVectors) {
    const auto unit = SpeakerEmbedding::fromRawVector(ofLength(3.0f), identity);
    ASSERT_TRUE(unit);
    const auto data = unit->data();
    ASSERT_EQ(data.size(), 1024u);
    EXPECT_EQ((std::vector<std::uint8_t>(data.begin(), data.begin() + 4)), (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3F}));
    const auto decoded = SpeakerEmbedding::fromData(data, identity);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->data(), data);
    EXPECT_EQ(*decoded, *unit);

    EXPECT_FALSE(SpeakerEmbedding::fromData(std::vector<std::uint8_t>(1023, 0), identity));
    EXPECT_FALSE(SpeakerEmbedding::fromData(std::vector<std::uint8_t>(1028, 0), identity));
    EXPECT_FALSE(SpeakerEmbedding::fromData(bytesOf(ofLength(1.002f)), identity));
    const auto nearlyUnit = SpeakerEmbedding::fromData(bytesOf(ofLength(0.9995f)), identity);
    ASSERT_TRUE(nearlyUnit);
    EXPECT_EQ(nearlyUnit->vector()[0], 0.9995f);  // kept as read
    auto withNaN = ofLength(1.0f);
    withNaN[3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(SpeakerEmbedding::fromData(bytesOf(withNaN), identity));
}

TEST(SpeakerEmbeddingTests, DistanceComparesModelsNotAggregationProfiles) {
    const auto a = *SpeakerEmbedding::fromRawVector(std::vector<float>(256, 1.0f), identity);
    const auto otherAggregation =
        *SpeakerEmbedding::fromRawVector(std::vector<float>(256, 1.0f), {identity.embeddingModelId, "fedcba9876543210"});
    EXPECT_NE(a, otherAggregation);
    ASSERT_TRUE(a.cosineDistance(otherAggregation));
    EXPECT_NEAR(*a.cosineDistance(otherAggregation), 0.0, 1e-6);

    const auto otherModel = *SpeakerEmbedding::fromRawVector(std::vector<float>(256, 1.0f), {"other", "x"});
    EXPECT_FALSE(a.cosineDistance(otherModel));

    std::vector<float> opposite(256, -1.0f);
    EXPECT_NEAR(*a.cosineDistance(*SpeakerEmbedding::fromRawVector(opposite, identity)), 2.0, 1e-6);
    EXPECT_NEAR(*SpeakerEmbedding::fromRawVector(ofLength(1), identity)
                     ->cosineDistance(*SpeakerEmbedding::fromRawVector(
                         [] { std::vector<float> v(256, 0.0f); v[1] = 1; return v; }(), identity)),
                1.0, 1e-9);
}

TEST(SpeakerEmbeddingTests, IdentityAndCaptureDomain) {
    EXPECT_EQ(SpeakerModelIdentity::fromJSON(identity.toJSON()), identity);
    EXPECT_ANY_THROW((void)SpeakerModelIdentity::fromJSON(nlohmann::json{{"embeddingModelId", "m"}}));
    EXPECT_FALSE(fromRaw<SpeakerCaptureDomain>("System"));
    EXPECT_EQ(fromRaw<SpeakerCaptureDomain>("system"), SpeakerCaptureDomain::system);
    EXPECT_EQ(allCases<SpeakerCaptureDomain>.size(), 3u);
    EXPECT_EQ(allCases<SpeakerCaptureDomain>[0], SpeakerCaptureDomain::system);
    EXPECT_EQ(displayName(SpeakerCaptureDomain::system), "Meeting audio");
    EXPECT_EQ(displayName(SpeakerCaptureDomain::microphone), "Microphone");
    EXPECT_EQ(displayName(SpeakerCaptureDomain::file), "Imported file");
}

TEST(SpeakerMatchPolicyTests, PolicyOutcomesAndSuggestions) {
    EXPECT_EQ(SpeakerMatchPolicy(0.25, 0.1, 3, 15, -3, 0.05, 0.45).maxReferencesPerProfile, 0);
    EXPECT_EQ(SpeakerMatchPolicy::v1(), SpeakerMatchPolicy(0.25, 0.1, 3.0, 15.0, 10, 0.05, 0.45));
    for (const auto outcome : allCases<SpeakerMatchOutcome>) {
        const std::string text(rawValue(outcome));
        EXPECT_EQ(fromRaw<SpeakerMatchOutcome>(text), outcome);
        std::string upper = text;
        upper[0] = char(std::toupper(upper[0]));
        EXPECT_FALSE(fromRaw<SpeakerMatchOutcome>(upper)) << upper;
    }

    const UUID profile;
    SpeakerMatchDecision decision{"S1", 20, SpeakerMatchOutcome::suggested, profile, "Ann", 0.1, std::nullopt};
    const auto suggestion = decision.suggestion();
    ASSERT_TRUE(suggestion);
    EXPECT_EQ(*suggestion, (SpeakerVoiceprintSuggestion{"S1", profile, "Ann", 0.1, std::nullopt}));
    decision.distance.reset();
    EXPECT_FALSE(decision.suggestion());
    decision.distance = 0.4;
    decision.outcome = SpeakerMatchOutcome::pastThreshold;
    EXPECT_FALSE(decision.suggestion());
}

}  // namespace
}  // namespace tolvane
