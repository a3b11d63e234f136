#include "speech/diarization/common/SpeakerManager.hpp"

#include "tests/speech/diarization/SpeakerTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace sonarith {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using testing::axis;
using tolvane::Date;
using tolvane::UUID;

constexpr float infiniteDistance = std::numeric_limits<float>::infinity();

// Unit vector in the plane of axes `from` and `to`, `degrees` away from `from`.
std::vector<float> angled(double degrees, std::size_t from = 0, std::size_t to = 1) {
    std::vector<float> v(256, 0.0f);
    v[from] = static_cast<float>(std::cos(degrees * M_PI / 180));
    v[to] = static_cast<float>(std::sin(degrees * M_PI / 180));
    return v;
}

class SpeakerManagerTests : public ::testing::Test {
protected:
    SpeakerManager manager{{.speakerThreshold = 0.84f,
                            .embeddingThreshold = 0.56f,
                            .minSpeechDuration = 1.0f,
                            .minEmbeddingUpdateDuration = 2.0f}};
    testing::CategoryLog log{"SpeakerManager"};

    std::string created(std::size_t voice) {
        const auto speaker = manager.assignSpeaker(axis(voice), 5);
        return speaker ? speaker->id : "none";
    }
    Speaker stored(const std::string& id, std::size_t voice, bool permanent = false) {
        return Speaker({.id = id, .currentEmbedding = axis(voice), .isPermanent = permanent});
    }
};

TEST_F(SpeakerManagerTests, AssignmentCreatesMatchesAndDeclines) {
    const auto first = manager.assignSpeaker(axis(0, 256, 3), 2);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, "1");
    EXPECT_EQ(first->name, "Speaker 1");
    EXPECT_EQ(first->currentEmbedding, axis(0));
    EXPECT_EQ(first->rawEmbeddings.size(), 1u);
    EXPECT_EQ(first->duration, 2);
    EXPECT_THAT(log.all(), Contains("Created new speaker 1 (distance to closest: inf)"));
    EXPECT_EQ(created(1), "2");
    EXPECT_THAT(log.all(), Contains("Created new speaker 2 (distance to closest: 1.0)"));

    // The same voice again refines speaker 1.
    const auto again = manager.assignSpeaker(angled(10), 3);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, "1");
    EXPECT_EQ(again->updateCount, 2);
    EXPECT_EQ(again->duration, 5);
    EXPECT_EQ(again->rawEmbeddings.size(), 2u);
    EXPECT_EQ(manager.getSpeaker("1")->updateCount, 2);  // updated in place

    log.clear();
    EXPECT_FALSE(manager.assignSpeaker(std::vector<float>(255, 1.0f), 5));
    EXPECT_THAT(log.all(), ElementsAre("Invalid embedding size: 255"));

    log.clear();
    EXPECT_FALSE(manager.assignSpeaker(axis(2), 0.5f));
    EXPECT_THAT(log.messages(platform::LogLevel::debug),
                ElementsAre("Audio segment too short (0.5s) to create new speaker"));
    EXPECT_EQ(manager.speakerCount(), 2u);
    EXPECT_EQ(manager.assignSpeaker(axis(2), 0.5f, std::nullopt, "Named"), std::nullopt);
    EXPECT_EQ(manager.assignSpeaker(axis(2), 1.0f, std::nullopt, "Named")->name, "Named");
}

TEST_F(SpeakerManagerTests, ThresholdsAreExclusive) {
    manager.speakerThreshold = 1.0f;  // orthogonal voices are exactly 1.0 apart
    EXPECT_EQ(created(0), "1");
    EXPECT_EQ(created(1), "2");  // distance 1.0 is not below 1.0
    EXPECT_EQ(manager.assignSpeaker(axis(2), 5, 1.01f)->id, "1");  // a given threshold wins
    EXPECT_EQ(manager.findSpeaker(axis(3)).id, "1");               // lookups include the threshold
    EXPECT_EQ(manager.findSpeaker(axis(3), 0.99f).distance, infiniteDistance);

    // Between the embedding and the speaker threshold: duration only.
    manager.speakerThreshold = 0.84f;
    const Speaker before = *manager.getSpeaker("2");
    const auto matched = manager.assignSpeaker(angled(70, 1, 4), 4);  // 0.66 from speaker 2, 1 from speaker 1
    ASSERT_TRUE(matched);
    EXPECT_EQ(matched->id, "2");
    EXPECT_EQ(matched->currentEmbedding, before.currentEmbedding);
    EXPECT_EQ(matched->rawEmbeddings, before.rawEmbeddings);
    EXPECT_EQ(matched->updateCount, before.updateCount);
    EXPECT_EQ(matched->duration, before.duration + 4);
}

TEST_F(SpeakerManagerTests, ZeroEmbeddingMatchesNothingAndFoundsAnEmptyHistory) {
    EXPECT_EQ(created(0), "1");
    const auto zero = manager.assignSpeaker(std::vector<float>(256, 0.0f), 2);
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->id, "2");
    EXPECT_TRUE(zero->rawEmbeddings.empty());
    EXPECT_EQ(manager.assignSpeaker(std::vector<float>(256, 0.0f), 2)->id, "3");
}

TEST_F(SpeakerManagerTests, LookupsAndOrders) {
    for (const char* id : {"2", "10", "1"}) manager.upsertSpeaker(stored(id, 0));
    manager.upsertSpeaker(Speaker({.id = "far", .currentEmbedding = axis(1)}));
    manager.makeSpeakerPermanent("10");
    manager.makeSpeakerPermanent("ghost");
    EXPECT_THAT(log.all(), Contains("Marking speaker 10 as permanent."));
    EXPECT_THAT(log.all(), Contains("Failed to mark speaker ghost as permanent (speaker not found)."));

    EXPECT_THAT(manager.speakerIds(), ElementsAre("1", "10", "2", "far"));
    EXPECT_EQ(manager.getCurrentSpeakerNames(), manager.speakerIds());
    EXPECT_THAT(manager.permanentSpeakerIds(), ElementsAre("10"));
    EXPECT_EQ(manager.findSpeaker(angled(5)).id, "2");  // ties: the first in table order
    const auto matches = manager.findMatchingSpeakers(angled(80), 0.9f);
    ASSERT_EQ(matches.size(), 4u);
    EXPECT_EQ(matches[0].id, "far");
    EXPECT_EQ(matches[1].id, "2");
    EXPECT_EQ(matches[3].id, "1");
    EXPECT_THAT(manager.findSpeakers([](const Speaker& s) { return s.id.size() == 1; }), ElementsAre("2", "1"));
    EXPECT_EQ(manager.getAllSpeakers().size(), 4u);
    EXPECT_EQ(manager.getSpeakerList().front().id, "2");

    manager.revokePermanence("10");
    EXPECT_TRUE(manager.permanentSpeakerIds().empty());
    manager.makeSpeakerPermanent("1");
    manager.resetPermanentFlags();
    EXPECT_TRUE(manager.permanentSpeakerIds().empty());
}

TEST_F(SpeakerManagerTests, CountersFollowNumericIdentifiers) {
    manager.upsertSpeaker(stored("7", 0));
    manager.upsertSpeaker(stored("Ada", 1));
    manager.upsertSpeaker(stored("-40", 2));
    EXPECT_EQ(created(3), "8");
    manager.upsertSpeaker(stored("+20", 4));
    EXPECT_EQ(created(5), "21");

    manager.upsertSpeaker(stored("3", 6, true));
    manager.upsertSpeaker(stored("12", 7, true));
    manager.reset(true);
    EXPECT_THAT(manager.speakerIds(), ElementsAre("12", "3"));
    EXPECT_EQ(created(8), "13");
    manager.reset(false);
    EXPECT_EQ(manager.speakerCount(), 0u);
    EXPECT_EQ(created(8), "1");

    manager.reset(false);
    for (std::size_t i = 1; i <= 5; ++i) EXPECT_EQ(created(i), std::to_string(i));
    manager.initializeKnownSpeakers({stored("1", 20), stored("2", 21)}, SpeakerInitializationMode::skip, true);
    EXPECT_THAT(log.all(), Contains("Speaker 1 is already initialized. Skipping new speaker."));
    EXPECT_THAT(log.all(), Contains("Initialized with 5 known speakers, next ID will be: 6"));
    EXPECT_EQ(created(22), "6");
}

TEST_F(SpeakerManagerTests, TheLargestIdentifierExhaustsTheCounter) {
    manager.upsertSpeaker(stored("9223372036854775806", 0));
    EXPECT_EQ(created(1), "9223372036854775807");
    EXPECT_EQ(manager.assignSpeaker(axis(2), 5), std::nullopt);
    EXPECT_THAT(log.all(), Contains("Speaker ID space exhausted"));
    EXPECT_EQ(manager.assignSpeaker(axis(1), 5)->id, "9223372036854775807");  // matching still works

    SpeakerManager fresh({.speakerThreshold = 0.84f, .embeddingThreshold = 0.56f, .minSpeechDuration = 1,
                          .minEmbeddingUpdateDuration = 2});
    fresh.upsertSpeaker(stored("9223372036854775807", 0));
    EXPECT_EQ(fresh.assignSpeaker(axis(3), 5), std::nullopt);
    fresh.initializeKnownSpeakers({}, SpeakerInitializationMode::skip, true);  // recount saturates as well
    EXPECT_EQ(fresh.assignSpeaker(axis(3), 5), std::nullopt);
    fresh.reset(false);
    EXPECT_EQ(fresh.assignSpeaker(axis(3), 5)->id, "1");
}

TEST_F(SpeakerManagerTests, KnownSpeakerModes) {
    Speaker permanent = stored("1", 0, true);
    permanent.name = "Kept";
    manager.upsertSpeaker(permanent);
    Speaker incoming = stored("1", 1);
    incoming.name = "Incoming";
    incoming.rawEmbeddings.push_back(RawEmbedding(UUID(), axis(1), Date()));

    manager.initializeKnownSpeakers({incoming}, SpeakerInitializationMode::merge, true);
    EXPECT_THAT(log.all(), Contains("Failed to merge Speaker 1 into Speaker 1 because the existing speaker is "
                                    "permanent. Skipping"));
    EXPECT_EQ(manager.getSpeaker("1")->name, "Kept");
    EXPECT_EQ(manager.getSpeaker("1")->currentEmbedding, axis(0));

    manager.initializeKnownSpeakers({incoming}, SpeakerInitializationMode::merge, false);
    EXPECT_EQ(manager.getSpeaker("1")->name, "Incoming");
    EXPECT_EQ(manager.getSpeaker("1")->rawEmbeddings.size(), 1u);
    EXPECT_THAT(log.all(), Contains("Initialized known speaker: 1 with 1 raw embeddings"));

    manager.initializeKnownSpeakers({incoming}, SpeakerInitializationMode::overwrite, true);
    EXPECT_THAT(log.all(), Contains("Failed to overwrite Speaker 1 because it is permanent. Skipping"));

    log.clear();
    manager.initializeKnownSpeakers({stored("5", 3), Speaker({.id = "bad", .currentEmbedding = {1, 0}})},
                                    SpeakerInitializationMode::reset, false);
    EXPECT_THAT(manager.speakerIds(), ElementsAre("5"));
    EXPECT_THAT(log.all(), Contains("Skipping speaker bad - invalid embedding size: 2"));
    EXPECT_THAT(log.all(), Contains("Speaker database reset"));
}

TEST_F(SpeakerManagerTests, UpsertUpdatesInPlaceAndKeepsPermanence) {
    manager.upsertSpeaker(SpeakerManager::SpeakerUpsert{.id = "a", .currentEmbedding = {0, 3}, .isPermanent = true});
    EXPECT_EQ(manager.getSpeaker("a")->currentEmbedding, (std::vector<float>{0, 1}));  // new: normalised
    EXPECT_EQ(manager.getSpeaker("a")->name, "a");
    const Date created = manager.getSpeaker("a")->createdAt;
    manager.upsertSpeaker(SpeakerManager::SpeakerUpsert{
        .id = "a", .currentEmbedding = {0, 3}, .duration = 4, .updateCount = 9, .isPermanent = false});
    const Speaker updated = *manager.getSpeaker("a");
    EXPECT_EQ(updated.currentEmbedding, (std::vector<float>{0, 3}));  // existing: as passed
    EXPECT_EQ(updated.name, "a");
    EXPECT_EQ(updated.updateCount, 9);
    EXPECT_TRUE(updated.isPermanent);  // never cleared here
    EXPECT_EQ(updated.createdAt, created);
    EXPECT_THAT(log.all(), Contains("Updated existing speaker: a"));
}

TEST_F(SpeakerManagerTests, MergingAndMergeablePairs) {
    manager.upsertSpeaker(stored("1", 0));
    manager.upsertSpeaker(Speaker({.id = "2", .currentEmbedding = angled(10), .isPermanent = true}));
    EXPECT_THAT(manager.findMergeablePairs(std::nullopt, true),
                ElementsAre(SpeakerManager::MergeablePair{"1", "2"}));
    manager.revokePermanence("2");
    EXPECT_THAT(manager.findMergeablePairs(std::nullopt, true),
                ElementsAre(SpeakerManager::MergeablePair{"2", "1"}));
    manager.makeSpeakerPermanent("1");
    manager.makeSpeakerPermanent("2");
    log.clear();
    EXPECT_TRUE(manager.findMergeablePairs(std::nullopt, true).empty());
    EXPECT_THAT(log.all(), ElementsAre("findMergeablePairs: Skipping 1 and 2 as both are permanent"));
    EXPECT_EQ(manager.findMergeablePairs(0.001f, false).size(), 0u);

    manager.mergeSpeaker("1", "2", "Both", true);  // a permanent source stays
    EXPECT_EQ(manager.speakerCount(), 2u);
    manager.mergeSpeaker("1", "ghost", std::nullopt, false);
    manager.mergeSpeaker("1", "1", std::nullopt, false);
    EXPECT_EQ(manager.speakerCount(), 2u);
    manager.mergeSpeaker("1", "2", "Both", false);
    EXPECT_THAT(manager.speakerIds(), ElementsAre("2"));
    EXPECT_EQ(manager.getSpeaker("2")->name, "Both");
    EXPECT_EQ(manager.getSpeaker("2")->updateCount, 2);
}

TEST_F(SpeakerManagerTests, RemovalAndPruning) {
    manager.upsertSpeaker(SpeakerManager::SpeakerUpsert{.id = "old", .currentEmbedding = axis(0),
                                                        .updatedAt = Date() - std::chrono::minutes(2)});
    manager.upsertSpeaker(SpeakerManager::SpeakerUpsert{.id = "oldKept", .currentEmbedding = axis(1),
                                                        .updatedAt = Date() - std::chrono::minutes(2),
                                                        .isPermanent = true});
    manager.upsertSpeaker(stored("fresh", 2));
    manager.removeSpeakersInactive(60.0, true);
    EXPECT_THAT(manager.speakerIds(), ElementsAre("fresh", "oldKept"));
    EXPECT_THAT(log.all(), Contains("Removing speaker old due to inactivity"));

    manager.removeSpeaker("oldKept", true);
    EXPECT_THAT(log.all(), Contains("Failed to remove speaker: oldKept (Speaker is permanent)"));
    manager.removeSpeaker("ghost", false);
    EXPECT_THAT(log.all(), Contains("Failed to remove speaker: ghost (Speaker not found)"));

    int asked = 0;
    manager.removeSpeakers([&](const Speaker&) {
        ++asked;
        return true;
    });
    EXPECT_EQ(asked, 2);  // permanent speakers are asked too, and kept
    EXPECT_THAT(manager.speakerIds(), ElementsAre("oldKept"));
    manager.removeSpeakers([](const Speaker&) { return true; }, false);
    EXPECT_EQ(manager.speakerCount(), 0u);
    EXPECT_THAT(log.all(), Contains("Removing speaker oldKept based on predicate"));
}

TEST_F(SpeakerManagerTests, ReassignSegmentMovesOneEntry) {
    EXPECT_EQ(created(0), "1");
    EXPECT_EQ(created(1), "2");
    const Speaker one = *manager.getSpeaker("1");
    const Speaker two = *manager.getSpeaker("2");
    const UUID segment = one.rawEmbeddings.front().segmentId;

    EXPECT_FALSE(manager.reassignSegment(UUID(), "1", "2"));
    EXPECT_FALSE(manager.reassignSegment(segment, "1", "ghost"));
    EXPECT_THAT(log.all(), Contains("One or both speakers not found: from=1, to=ghost"));
    EXPECT_EQ(manager.getSpeaker("1")->rawEmbeddings.size(), 1u);

    EXPECT_TRUE(manager.reassignSegment(segment, "1", "2"));
    EXPECT_THAT(log.all(), Contains("Reassigned segment " + segment.uuidString() + " from 1 to 2"));
    EXPECT_TRUE(manager.getSpeaker("1")->rawEmbeddings.empty());
    EXPECT_EQ(manager.getSpeaker("2")->rawEmbeddings.back().segmentId, segment);
    EXPECT_EQ(manager.getSpeaker("1")->currentEmbedding, one.currentEmbedding);
    EXPECT_EQ(manager.getSpeaker("2")->currentEmbedding, two.currentEmbedding);
    EXPECT_EQ(manager.getSpeaker("2")->updatedAt, two.updatedAt);
}

TEST_F(SpeakerManagerTests, GlobalStatistics) {
    EXPECT_EQ(manager.getGlobalSpeakerStats(), SpeakerManager::GlobalSpeakerStats{});
    EXPECT_TRUE(log.all().empty());
    manager.upsertSpeaker(SpeakerManager::SpeakerUpsert{.id = "a", .currentEmbedding = axis(0), .duration = 1.25f,
                                                        .updateCount = 30});
    manager.upsertSpeaker(SpeakerManager::SpeakerUpsert{.id = "b",
                                                        .currentEmbedding = axis(1),
                                                        .duration = 2,
                                                        .rawEmbeddings = {RawEmbedding(UUID(), axis(1), Date())},
                                                        .updateCount = 40});
    log.clear();
    const auto stats = manager.getGlobalSpeakerStats();
    EXPECT_EQ(stats, (SpeakerManager::GlobalSpeakerStats{2, 3.25f, 1.0f, 1}));
    EXPECT_THAT(log.all(), ElementsAre("Global stats - Speakers: 2, Duration: 3.2s, Avg confidence: 3.50, With "
                                       "history: 1"));
}

}  // namespace
}  // namespace sonarith
