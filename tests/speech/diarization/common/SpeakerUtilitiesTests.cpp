#include "speech/diarization/common/SpeakerUtilities.hpp"

#include "tests/speech/diarization/SpeakerTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace sonarith {
namespace {

using ::testing::Contains;
using testing::axis;
using tolvane::Date;
using tolvane::UUID;
using Utilities = SpeakerUtilities;

constexpr float floatInfinity = std::numeric_limits<float>::infinity();
constexpr float floatNaN = std::numeric_limits<float>::quiet_NaN();

std::vector<RawEmbedding> history(int count, int firstMillisecond = 0, int step = 1) {
    std::vector<RawEmbedding> list;
    for (int i = 0; i < count; ++i) {
        list.emplace_back(UUID(), axis(static_cast<std::size_t>(i % 3), 3),
                          Date::fromMillisecondsSince1970(firstMillisecond + i * step));
    }
    return list;
}

TEST(SpeakerUtilitiesTests, CosineDistance) {
    testing::CategoryLog log("SpeakerUtilities");
    const struct {
        std::vector<float> a, b;
        float expected;
    } rows[] = {
        {{0.3f, 0.4f}, {0.3f, 0.4f}, 0},
        {{1, 2, 3}, {-1, -2, -3}, 2},
        {{1, 0}, {0, 5}, 1},
        {{1.0004f, 0}, {1.0004f, 0}, 0},  // unit within 0.001: dot 1.0008 gives 0, not below
    };
    for (const auto& row : rows) EXPECT_NEAR(Utilities::cosineDistance(row.a, row.b), row.expected, 1e-6);
    EXPECT_EQ(Utilities::cosineDistance({1.0004f, 0}, {1.0004f, 0}), 0.0f);

    EXPECT_EQ(Utilities::cosineDistance({1, 2, 3}, {1, 2, 3, 4}), floatInfinity);
    EXPECT_EQ(Utilities::cosineDistance({}, {}), floatInfinity);
    EXPECT_EQ(Utilities::cosineDistance({0, 0}, {1, 0}), floatInfinity);
    EXPECT_EQ(Utilities::cosineDistance({floatNaN, 1}, {1, 0}), floatInfinity);  // the sum of squares is not above 0
    EXPECT_TRUE(std::isnan(Utilities::cosineDistance({floatInfinity, 1}, {1, 0})));
    EXPECT_THAT(log.all(), Contains("Invalid embeddings: a.count=3, b.count=4"));
    EXPECT_THAT(log.all(), Contains("Invalid embeddings: a.count=0, b.count=0"));
    EXPECT_THAT(log.all(), Contains("Zero magnitude embedding detected"));
}

TEST(SpeakerUtilitiesTests, ValidateEmbeddingMessages) {
    const struct {
        std::vector<float> embedding;
        bool valid;
        const char* message;
    } rows[] = {
        {{0.3f, 0.4f}, true, nullptr},
        {{}, false, "Empty embedding"},
        {{0.05f, 0}, false, "Low magnitude embedding: 0.05"},
        {{0.1f}, false, "Low magnitude embedding: 0.1"},  // must be above the minimum
        {{1, floatInfinity}, false, "Embedding contains NaN or Inf"},
        {{1, floatNaN}, false, "Low magnitude embedding: nan"},
    };
    for (const auto& row : rows) {
        testing::CategoryLog log("SpeakerUtilities");
        EXPECT_EQ(Utilities::validateEmbedding(row.embedding), row.valid);
        if (row.message) {
            EXPECT_THAT(log.all(), ::testing::ElementsAre(row.message));
        } else {
            EXPECT_TRUE(log.all().empty());
        }
    }
}

TEST(SpeakerUtilitiesTests, AssignmentDecisions) {
    const auto config = Utilities::AssignmentConfig::current();
    EXPECT_EQ(config, Utilities::AssignmentConfig::macOS());
    EXPECT_EQ(Utilities::AssignmentConfig::iOS().maxDistanceForAssignment, 0.55f);
    const struct {
        float distance, duration;
        bool assign, update;
        const char* reason;
    } rows[] = {
        {0.1f, 2, true, false, "Very high confidence match"},
        {0.1f, 4, true, true, "Very high confidence match"},
        {0.5f, 5, true, false, "Sufficient confidence and duration"},  // 0.5 > 0.45
        {0.4f, 5, true, true, "Sufficient confidence and duration"},
        {0.45f, 4, true, true, "Sufficient confidence and duration"},
        {0.6f, 0.5f, false, false, "Duration too short"},
        {0.65f, 5, false, false, "Distance too far"},
        {0.7f, 5, false, false, "Distance too far"},
    };
    for (const auto& row : rows) {
        const auto decision = Utilities::shouldAssignSpeaker(row.distance, row.duration, config);
        EXPECT_EQ(decision, (Utilities::AssignmentDecision{row.assign, row.update, 1 - row.distance, row.reason}))
            << row.distance << " " << row.duration;
    }
    EXPECT_EQ(Utilities::shouldAssignSpeaker(floatNaN, 5, config).reason, "Distance too far");
}

TEST(SpeakerUtilitiesTests, ClosestSpeakerIsTheFirstStrictlyNearest) {
    const std::vector<Speaker> candidates = {
        Speaker({.id = "far", .currentEmbedding = axis(1, 3)}),
        Speaker({.id = "near", .currentEmbedding = {1, 1, 0}}),
        Speaker({.id = "tie", .currentEmbedding = {1, 1, 0}}),
    };
    const auto closest = Utilities::findClosestSpeaker(axis(0, 3), candidates);
    ASSERT_TRUE(closest.speaker);
    EXPECT_EQ(closest.speaker->id, "near");
    EXPECT_NEAR(closest.distance, 1 - 1 / std::sqrt(2.0f), 1e-6);

    const auto none = Utilities::findClosestSpeaker(axis(0, 4), candidates);  // every length differs
    EXPECT_FALSE(none.speaker);
    EXPECT_EQ(none.distance, floatInfinity);
}

TEST(SpeakerUtilitiesTests, SpeakerCreation) {
    const auto config = Utilities::AssignmentConfig::current();
    {
        testing::CategoryLog log("SpeakerUtilities");
        EXPECT_FALSE(Utilities::createSpeaker("1", std::nullopt, 3, {3, 4}, config));
        EXPECT_THAT(log.all(), ::testing::ElementsAre("Failed to create speaker: Duration 3.0 < minimum 4.0"));
    }
    EXPECT_EQ(std::get<Utilities::CreationFailure>(Utilities::validateSpeakerCreation("1", {}, 4, {0.05f}, config))
                  .reason,
              "Invalid embedding: failed quality checks");

    const auto params = std::get<Utilities::SpeakerCreationParams>(
        Utilities::validateSpeakerCreation("9", std::nullopt, 4, {3, 4}, config));
    EXPECT_EQ(params.name, "Speaker 9");
    EXPECT_EQ(params.embedding, (std::vector<float>{0.6f, 0.8f}));
    EXPECT_EQ(params.createdAt, params.updatedAt);

    const auto speaker = Utilities::createSpeaker("9", "Nine", 5, {0, 2}, config);
    ASSERT_TRUE(speaker);
    EXPECT_EQ(speaker->name, "Nine");
    EXPECT_EQ(speaker->currentEmbedding, (std::vector<float>{0, 1}));
    EXPECT_EQ(speaker->duration, 5);
    EXPECT_TRUE(speaker->rawEmbeddings.empty());
    EXPECT_EQ(speaker->updateCount, 1);
}

TEST(SpeakerUtilitiesTests, EmbeddingUpdateAndSegmentUpdate) {
    const auto blended = Utilities::updateEmbedding({2, 0}, {0, 3}, 0.9f);
    ASSERT_TRUE(blended);
    const float norm = std::sqrt(0.81f + 0.01f);
    EXPECT_NEAR((*blended)[0], 0.9f / norm, 1e-6);
    EXPECT_NEAR((*blended)[1], 0.1f / norm, 1e-6);
    {
        testing::CategoryLog log("SpeakerUtilities");
        EXPECT_FALSE(Utilities::updateEmbedding({}, {1}, 0.9f));
        EXPECT_FALSE(Utilities::updateEmbedding({1, 0}, {1}, 0.9f));
        EXPECT_FALSE(Utilities::updateEmbedding({1, 0}, {0.01f, 0}, 0.9f));
        const auto messages = log.all();
        EXPECT_EQ(std::count(messages.begin(), messages.end(), "Invalid embeddings for update"), 3);
    }

    Utilities::SegmentUpdate update{.currentMainEmbedding = axis(0, 3),
                                    .currentRawEmbeddings = history(2),
                                    .currentDuration = 3,
                                    .segmentDuration = 2,
                                    .segmentEmbedding = axis(1, 3, 4),
                                    .alpha = 0.9f,
                                    .minSegmentDuration = 1};
    const auto result = Utilities::updateSpeakerWithSegment(update);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->updatedRawEmbeddings.size(), 3u);
    EXPECT_EQ(result->updatedRawEmbeddings.back().embedding, axis(1, 3));
    EXPECT_EQ(result->updatedDuration, 5);
    EXPECT_TRUE(result->shouldRecalculate);
    EXPECT_EQ(result->updatedMainEmbedding, Utilities::updateEmbedding(axis(0, 3), axis(1, 3), 0.9f));

    update.segmentDuration = 0.5f;
    EXPECT_FALSE(Utilities::updateSpeakerWithSegment(update));
    update.segmentDuration = 2;
    update.currentMainEmbedding = {1, 0};  // another length: no main embedding, history still grows
    const auto partial = Utilities::updateSpeakerWithSegment(update);
    ASSERT_TRUE(partial);
    EXPECT_FALSE(partial->updatedMainEmbedding);
    EXPECT_EQ(partial->updatedRawEmbeddings.size(), 3u);
}

TEST(SpeakerUtilitiesTests, BoundedHistories) {
    const auto fifty = history(50);
    const auto added = Utilities::addRawEmbedding(fifty, UUID(), {0, 2, 0}, Date(), 50);
    ASSERT_TRUE(added);
    ASSERT_EQ(added->updated.size(), 50u);
    EXPECT_EQ(added->updated.front().segmentId, fifty[1].segmentId);
    EXPECT_EQ(added->updated.back().embedding, axis(1, 3));
    EXPECT_TRUE(added->shouldRecalculate);

    const auto sixty = Utilities::addRawEmbedding(history(60), UUID(), {1, 0, 0}, Date(), 50);
    ASSERT_TRUE(sixty);
    EXPECT_EQ(sixty->updated.size(), 60u);  // one entry goes, however long the list

    EXPECT_FALSE(Utilities::addRawEmbedding({}, UUID(), {1, 0, 0}, Date(), 50)->shouldRecalculate);
    EXPECT_FALSE(Utilities::addRawEmbedding(history(1), UUID(), {1, 0, 0}, Date(), 50)->shouldRecalculate);
    EXPECT_TRUE(Utilities::addRawEmbedding(history(2), UUID(), {1, 0, 0}, Date(), 50)->shouldRecalculate);
    EXPECT_EQ(Utilities::addRawEmbedding({}, UUID(), {1, 0, 0}, Date(), 0)->updated.size(), 1u);

    const UUID segment;
    {
        testing::CategoryLog log("SpeakerUtilities");
        EXPECT_FALSE(Utilities::addRawEmbedding(fifty, segment, {0, 0, 0}, Date(), 50));
        EXPECT_THAT(log.all(), Contains("Invalid embedding for segment " + segment.uuidString()));
    }

    const auto removal = Utilities::removeRawEmbedding(history(2), UUID());
    EXPECT_EQ(removal.updated.size(), 2u);
    EXPECT_FALSE(removal.removed);
    EXPECT_FALSE(removal.shouldRecalculate);
    const auto two = history(2);
    const auto removed = Utilities::removeRawEmbedding(two, two[0].segmentId);
    EXPECT_EQ(removed.removed, two[0]);
    EXPECT_TRUE(removed.shouldRecalculate);
    EXPECT_FALSE(Utilities::removeRawEmbedding(removed.updated, two[1].segmentId).shouldRecalculate);
}

TEST(SpeakerUtilitiesTests, MergingAndAveraging) {
    const auto merged = Utilities::mergeSpeakers(history(30, 0, 2), 1.5f, history(30, 1, 2), 2, 50);
    ASSERT_EQ(merged.mergedRaw.size(), 50u);
    for (std::size_t i = 0; i < 50; ++i) {
        EXPECT_EQ(merged.mergedRaw[i].timestamp.millisecondsSince1970(), 59 - static_cast<std::int64_t>(i));
    }
    EXPECT_EQ(merged.mergedDuration, 3.5f);
    ASSERT_TRUE(merged.newMainEmbedding);

    const auto small = Utilities::mergeSpeakers(history(2, 10), 0, history(1, 0), 0, 50);
    EXPECT_EQ(small.mergedRaw[0].timestamp.millisecondsSince1970(), 10);  // order kept under the capacity
    EXPECT_FALSE(Utilities::mergeSpeakers({}, 0, {}, 0, 50).newMainEmbedding);

    EXPECT_FALSE(Utilities::averageEmbeddings({}));
    EXPECT_FALSE(Utilities::averageEmbeddings({{}, {1}}));
    EXPECT_EQ(Utilities::averageEmbeddings({{1, 0}, {0, 1, 0}}), (std::vector<float>{1, 0}));
    const auto mean = Utilities::averageEmbeddings({{2, 0}, {0, 2}});
    ASSERT_TRUE(mean);
    EXPECT_NEAR((*mean)[0], 1 / std::sqrt(2.0f), 1e-6);
}

}  // namespace
}  // namespace sonarith
