#include "speech/diarization/common/DiarizerTimeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

namespace sonarith {
namespace {

constexpr float nanProbability = std::numeric_limits<float>::quiet_NaN();

struct Expected {
    std::int64_t speaker;
    std::int64_t start;
    std::int64_t end;
    float activity;
};

std::vector<Expected> plain(const std::vector<DiarizerSegment>& segments) {
    std::vector<Expected> out;
    for (const auto& s : segments) out.push_back({s.speakerIndex, s.startFrame, s.endFrame, s.activity});
    return out;
}

void expectSegments(const std::vector<DiarizerSegment>& actual, const std::vector<Expected>& expected,
                    const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].speakerIndex, expected[i].speaker) << what << " #" << i;
        EXPECT_EQ(actual[i].startFrame, expected[i].start) << what << " #" << i;
        EXPECT_EQ(actual[i].endFrame, expected[i].end) << what << " #" << i;
        EXPECT_NEAR(actual[i].activity, expected[i].activity, 1e-6) << what << " #" << i;
    }
}

DiarizerTimelineConfig oneSlot() { return DiarizerTimelineConfig::defaultConfig(1, 0.08f); }

DiarizerTimelineConfig with(DiarizerTimelineConfig config, std::int64_t onsetPad, std::int64_t offsetPad,
                            std::int64_t minOn, std::int64_t minOff) {
    config.onsetPadFrames = onsetPad;
    config.offsetPadFrames = offsetPad;
    config.minFramesOn = minOn;
    config.minFramesOff = minOff;
    return config;
}

struct BuilderCase {
    const char* name;
    DiarizerTimelineConfig config;
    std::vector<float> finalized;
    std::vector<float> tentative;
    std::vector<Expected> finalizedSegments;
    std::vector<Expected> tentativeSegments;
};

DiarizerTimelineConfig logitsConfig() {
    auto config = oneSlot();
    config.activityType = DiarizerActivityType::logits;
    config.offsetThreshold = 0.2f;
    return config;
}

DiarizerTimelineConfig twoSlots() { return DiarizerTimelineConfig::defaultConfig(2, 0.08f); }

// One chunk (finalized frames, then tentative frames with trailing segments) per row.
const std::vector<BuilderCase> builderCases = {
    {"basic run", oneSlot(), {0.2f, 0.7f, 0.8f, 0.3f, 0.1f}, {}, {{0, 1, 3, 0.75f}}, {}},
    {"0.5 neither starts nor ends", oneSlot(), {0.5f, 0.9f, 0.5f, 0.5f, 0.1f}, {}, {{0, 1, 4, 1.9f / 3}}, {}},
    {"open run closes in tentative frames",
     oneSlot(),
     {0.2f, 0.7f, 0.8f, 0.9f, 0.9f},
     {0.9f, 0.2f},
     {},
     {{0, 1, 6, 4.2f / 5}}},
    {"open run reaches the end", oneSlot(), {0.2f, 0.7f}, {0.9f}, {}, {{0, 1, 3, 0.8f}}},
    {"minFramesOn drops a single frame", with(oneSlot(), 0, 0, 2, 0), {0.1f, 0.9f, 0.1f}, {}, {}, {}},
    {"minFramesOff merges runs",
     with(oneSlot(), 0, 0, 0, 2),
     {0.1f, 0.6f, 0.7f, 0.1f, 0.1f, 0.8f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f},
     {},
     {{0, 1, 7, 0.75f}},
     {}},
    {"minFramesOff leaves a longer gap",
     with(oneSlot(), 0, 0, 0, 2),
     {0.1f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f},
     {},
     {{0, 1, 3, 0.9f}, {0, 6, 8, 0.9f}},
     {}},
    {"padding",
     with(oneSlot(), 1, 1, 0, 0),
     {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f},
     {},
     {{0, 4, 8, 0.9f}},
     {}},
    {"onset padding at frame 0", with(oneSlot(), 1, 1, 0, 0), {0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, {}, {{0, -1, 2, 0.9f}}, {}},
    {"held past the limit, reported as tentative",
     with(oneSlot(), 0, 0, 0, 3),
     {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.9f, 0.9f, 0.1f, 0.1f},
     {},
     {},
     {{0, 6, 8, 0.9f}}},
    {"held segment extended by a tentative run",
     with(oneSlot(), 0, 0, 0, 3),
     {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.9f, 0.9f, 0.1f, 0.1f},
     {0.6f, 0.1f},
     {},
     {{0, 6, 11, 2.4f / 3}}},
    {"dropped run re-holds the pending segment",
     with(oneSlot(), 0, 0, 2, 2),
     {0.9f, 0.9f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f},
     {},
     {{0, 0, 2, 0.9f}},
     {}},
    {"NaN ends a run", oneSlot(), {0.9f, nanProbability, 0.9f, 0.1f}, {}, {{0, 0, 1, 0.9f}, {0, 2, 3, 0.9f}}, {}},
    {"pending then a later tentative run",
     with(oneSlot(), 0, 0, 0, 3),
     {0.1f, 0.9f, 0.9f, 0.1f, 0.1f},
     {0.1f, 0.1f, 0.1f, 0.1f, 0.9f, 0.1f},
     {},
     {{0, 1, 3, 0.9f}, {0, 9, 10, 0.9f}}},
    {"logits activity", logitsConfig(), {0.75f, 0.25f, 0.0f}, {}, {{0, 0, 2, 0.0f}}, {}},
    {"slots in order", twoSlots(), {0.1f, 0.9f, 0.9f, 0.9f, 0.1f, 0.1f}, {}, {{0, 1, 2, 0.9f}, {1, 0, 2, 0.9f}}, {}},
};

TEST(DiarizerTimelineBuilderTests, CaseTable) {
    for (const auto& row : builderCases) {
        for (const bool store : {true, false}) {
            auto config = row.config;
            config.storeSegments = store;
            DiarizerTimeline timeline(config);
            const auto update = timeline.addPredictions(row.finalized, row.tentative);
            const std::string what = std::string(row.name) + (store ? " (stored)" : " (not stored)");
            expectSegments(update.finalizedSegments, row.finalizedSegments, what + " finalized");
            expectSegments(update.tentativeSegments, row.tentativeSegments, what + " tentative");
            if (!store) {
                EXPECT_TRUE(timeline.speakers().empty()) << what;
                continue;
            }
            std::vector<DiarizerSegment> storedFinalized;
            std::vector<DiarizerSegment> storedTentative;
            for (const auto& [slot, speaker] : timeline.speakers()) {
                EXPECT_EQ(speaker->index(), slot);
                EXPECT_FALSE(speaker->name().has_value());
                for (const auto& s : speaker->finalizedSegments()) storedFinalized.push_back(s);
                for (const auto& s : speaker->tentativeSegments()) storedTentative.push_back(s);
            }
            expectSegments(storedFinalized, row.finalizedSegments, what + " stored finalized");
            expectSegments(storedTentative, row.tentativeSegments, what + " stored tentative");
        }
    }
}

TEST(DiarizerTimelineBuilderTests, TentativePassLeavesTheScratchAsTheFinalizedBlockLeftIt) {
    DiarizerTimeline timeline(with(oneSlot(), 0, 0, 0, 3));
    const std::vector<float> finalized = {0.1f, 0.9f, 0.9f, 0.1f, 0.1f};
    const std::vector<float> tentative = {0.1f, 0.1f, 0.1f, 0.1f, 0.9f, 0.1f};
    std::vector<DiarizerSegment> finalOut;
    std::vector<DiarizerSegment> tentativeOut;
    timeline.withLock([&](DiarizerTimeline::LockedTimeline& locked) {
        locked.updateSegments(finalized, true, false, finalOut, tentativeOut);
        locked.finalizedCursorFrame() += 5;
    });
    const auto before = timeline.takeSnapshot().scratches;
    EXPECT_TRUE(before[0].hasSegment);
    timeline.withLock([&](DiarizerTimeline::LockedTimeline& locked) {
        locked.updateSegments(tentative, false, true, finalOut, tentativeOut);
    });
    EXPECT_EQ(timeline.takeSnapshot().scratches, before);
    EXPECT_TRUE(finalOut.empty());
    expectSegments(tentativeOut, {{0, 1, 3, 0.9f}, {0, 9, 10, 0.9f}}, "tentative");
}

TEST(DiarizerTimelineBuilderTests, ManyFinalizedBlocksMatchOneBlock) {
    std::mt19937 random(20240611);
    for (int round = 0; round < 60; ++round) {
        auto config = DiarizerTimelineConfig::defaultConfig(1 + static_cast<int>(random() % 3), 0.08f);
        config.onsetPadFrames = random() % 3;
        config.offsetPadFrames = random() % 3;
        config.minFramesOn = random() % 4;
        config.minFramesOff = random() % 5;
        config.onsetThreshold = 0.55f;
        config.offsetThreshold = 0.4f;
        if (round % 2) config.activityType = DiarizerActivityType::logits;
        const std::size_t n = static_cast<std::size_t>(config.numSpeakers);
        const std::size_t frames = 40 + random() % 200;
        std::uniform_real_distribution<float> probability(0.0f, 1.0f);
        std::vector<float> values(frames * n);
        for (auto& value : values) value = probability(random);

        DiarizerTimeline whole(config);
        whole.addPredictions(values, {});
        whole.finalize();

        DiarizerTimeline pieces(config);
        std::vector<DiarizerSegment> emitted;
        std::size_t at = 0;
        while (at < frames) {
            const std::size_t count = std::min(frames - at, 1 + static_cast<std::size_t>(random() % 17));
            std::vector<float> lookahead((random() % 6) * n);
            for (auto& value : lookahead) value = probability(random);
            const bool last = at + count == frames;
            const auto update = pieces.addPredictions(
                std::span(values).subspan(at * n, count * n), last ? std::span<const float>() : lookahead);
            emitted.insert(emitted.end(), update.finalizedSegments.begin(), update.finalizedSegments.end());
            at += count;
        }
        pieces.finalize();

        const auto wholeSpeakers = whole.speakers();
        const auto pieceSpeakers = pieces.speakers();
        ASSERT_EQ(wholeSpeakers.size(), pieceSpeakers.size()) << "round " << round;
        std::size_t finalizedByUpdates = 0;
        for (const auto& [slot, speaker] : wholeSpeakers) {
            const auto expected = plain(speaker->finalizedSegments());
            const auto actual = pieceSpeakers.at(slot)->finalizedSegments();
            expectSegments(actual, expected, "round " + std::to_string(round));
            for (const auto& s : actual) finalizedByUpdates += s.isFinalized ? 1 : 0;
        }
        EXPECT_EQ(emitted.size(), finalizedByUpdates) << "round " << round;
    }
}

TEST(DiarizerTimelineTests, MisalignedPredictionsChangeNothing) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(2, 0.08f));
    timeline.addPredictions(std::vector<float>{0.9f, 0.1f, 0.9f, 0.1f}, std::vector<float>{0.9f, 0.9f});
    const auto before = timeline.takeSnapshot();
    const auto speakerBefore = timeline.speakers().at(0)->takeSnapshot();

    try {
        timeline.addPredictions(std::vector<float>(7, 0.9f), {});
        FAIL() << "no error";
    } catch (const DiarizerTimelineError& error) {
        EXPECT_EQ(error.description(),
                  "The number of finalized predictions (7) isn't a multiple of the speaker count (2).");
        EXPECT_EQ(error.errorCase(), DiarizerTimelineError::Case::misalignedFinalizedPredictions);
    }
    try {
        timeline.addPredictions(std::vector<float>(4, 0.9f), std::vector<float>(3, 0.9f));
        FAIL() << "no error";
    } catch (const DiarizerTimelineError& error) {
        EXPECT_EQ(error.description(),
                  "The number of tentative predictions (3) isn't a multiple of the speaker count (2).");
    }
    const auto after = timeline.takeSnapshot();
    EXPECT_EQ(after.numFinalizedFrames, before.numFinalizedFrames);
    EXPECT_EQ(after.finalizedPredictions, before.finalizedPredictions);
    EXPECT_EQ(after.tentativePredictions, before.tentativePredictions);
    EXPECT_EQ(after.scratches, before.scratches);
    ASSERT_EQ(timeline.speakers().size(), before.speakers.size());
    EXPECT_EQ(timeline.speakers().at(0)->tentativeSegments(), speakerBefore.tentativeSegments);
    EXPECT_EQ(timeline.speakers().at(1)->tentativeSegments(), before.speakers.at(1).tentativeSegments);
    EXPECT_THROW(timeline.rebuild(std::vector<float>(3, 0.5f), {}, true, true), DiarizerTimelineError);
    EXPECT_EQ(timeline.numFinalizedFrames(), 2);
}

TEST(DiarizerTimelineTests, StoredHistoryIsBoundedByMaxStoredFrames) {
    auto config = DiarizerTimelineConfig::defaultConfig(2, 0.08f);
    config.maxStoredFrames = 5;
    DiarizerTimeline timeline(config);
    std::vector<float> values;
    for (int frame = 0; frame < 8; ++frame) {
        values.push_back(0.1f * static_cast<float>(frame));
        values.push_back(0.9f);
    }
    timeline.addPredictions(std::span(values).first(6), {});
    timeline.addPredictions(std::span(values).subspan(6), std::vector<float>{0.25f, 0.75f});
    EXPECT_EQ(timeline.numFinalizedFrames(), 8);
    EXPECT_EQ(timeline.finalizedPredictions().size(), 10u);
    EXPECT_TRUE(std::isnan(timeline.probability(0, 2)));
    EXPECT_FLOAT_EQ(timeline.probability(0, 3), 0.3f);
    EXPECT_FLOAT_EQ(timeline.probability(1, 7), 0.9f);
    EXPECT_TRUE(std::isnan(timeline.probability(0, 8)));
    EXPECT_TRUE(std::isnan(timeline.probability(2, 5)));
    EXPECT_TRUE(std::isnan(timeline.probability(0, -1)));
    EXPECT_FLOAT_EQ(timeline.tentativeProbability(1, 8), 0.75f);
    EXPECT_TRUE(std::isnan(timeline.tentativeProbability(0, 9)));

    config.maxStoredFrames = 0;
    DiarizerTimeline none(config);
    const auto update = none.addPredictions(std::vector<float>{0.9f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f}, {});
    EXPECT_TRUE(none.finalizedPredictions().empty());
    for (int frame = -1; frame < 4; ++frame) EXPECT_TRUE(std::isnan(none.probability(0, frame)));
    expectSegments(update.finalizedSegments, {{0, 0, 2, 0.9f}}, "segments without history");
    none.finalize();
    EXPECT_TRUE(none.finalizedPredictions().empty());
}

TEST(DiarizerTimelineTests, UpdatesFinalizeAndRebuild) {
    DiarizerTimeline timeline(oneSlot());
    const auto first = timeline.addPredictions(std::vector<float>{0.9f, 0.1f}, std::vector<float>{0.9f, 0.9f});
    expectSegments(first.finalizedSegments, {{0, 0, 1, 0.9f}}, "first finalized");
    expectSegments(first.tentativeSegments, {{0, 2, 4, 0.9f}}, "first tentative");
    const auto second = timeline.addPredictions(std::vector<float>{0.1f}, std::vector<float>{0.1f, 0.8f});
    EXPECT_TRUE(second.finalizedSegments.empty());
    expectSegments(second.tentativeSegments, {{0, 4, 5, 0.8f}}, "second tentative replaces the first");
    EXPECT_EQ(second.chunkResult.startFrame, 2);
    EXPECT_EQ(second.chunkResult.tentativeStartFrame(), 3);
    EXPECT_EQ(second.chunkResult.probability(0, 1, 1), 0.0f);

    auto speaker = timeline.speakers().at(0);
    expectSegments(speaker->tentativeSegments(), {{0, 4, 5, 0.8f}}, "stored tentative");
    timeline.finalize();
    EXPECT_EQ(timeline.numFinalizedFrames(), 5);
    EXPECT_EQ(timeline.numTentativeFrames(), 0);
    const auto finalized = speaker->finalizedSegments();
    expectSegments(finalized, {{0, 0, 1, 0.9f}, {0, 4, 5, 0.8f}}, "after finalize");
    EXPECT_FALSE(finalized.back().isFinalized);
    EXPECT_FLOAT_EQ(timeline.duration(), 0.4f);

    const auto rebuilt = timeline.rebuild({0.9f, 0.9f, 0.1f}, {0.9f}, true, false);
    EXPECT_EQ(timeline.speakers().at(0), speaker);
    expectSegments(rebuilt.finalizedSegments, {{0, 0, 2, 0.9f}}, "rebuilt finalized");
    expectSegments(rebuilt.tentativeSegments, {{0, 3, 4, 0.9f}}, "rebuilt tentative");
    EXPECT_EQ(timeline.numFinalizedFrames(), 3);

    DiarizerTimeline whole(std::vector<float>{0.9f, 0.9f, 0.1f, 0.9f}, oneSlot(), true);
    EXPECT_EQ(whole.numFinalizedFrames(), 4);
    expectSegments(whole.speakers().at(0)->finalizedSegments(), {{0, 0, 2, 0.9f}, {0, 3, 4, 0.9f}}, "whole");
}

TEST(DiarizerTimelineTests, SpeakersBySlot) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(4, 0.08f));
    const auto alice = timeline.upsertSpeaker("Alice", 0);
    const auto carol = timeline.upsertSpeaker("Carol", 2);
    const auto bob = timeline.upsertSpeaker("Bob");
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->index(), 1);
    EXPECT_TRUE(timeline.upsertSpeaker("Dave"));
    EXPECT_FALSE(timeline.upsertSpeaker("Eve"));
    EXPECT_FALSE(timeline.upsertSpeaker("Eve", 4));
    EXPECT_FALSE(timeline.upsertSpeaker("Eve", -1));
    const auto renamed = timeline.upsertSpeaker(std::nullopt, 2);
    EXPECT_EQ(renamed, carol);
    EXPECT_FALSE(carol->name().has_value());
    EXPECT_EQ(carol->description(), "Speaker 2");

    EXPECT_EQ(timeline.removeSpeaker(3, true)->name(), "Dave");
    EXPECT_FALSE(timeline.removeSpeaker(3, true));
    EXPECT_FALSE(timeline.removeSpeaker(7, true));

    // A speaker that replaces a slot takes over the segment of the run in progress.
    timeline.addPredictions(std::vector<float>{0.1f, 0.1f, 0.1f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f}, {});
    auto replacement = std::make_shared<DiarizerSpeaker>(tolvane::UUID(), 9, std::string("Zed"));
    EXPECT_EQ(timeline.upsertSpeaker(replacement, 0, true), replacement);
    EXPECT_EQ(replacement->index(), 0);
    EXPECT_EQ(replacement->tentativeSegmentCount(), 1u);
    EXPECT_FALSE(alice->hasSegments());
    EXPECT_EQ(timeline.speakers().at(0), replacement);
}

TEST(DiarizerTimelineTests, SnapshotsRollbackAndReset) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(3, 0.08f));
    const auto alice = timeline.upsertSpeaker("Alice", 0);
    timeline.addPredictions(std::vector<float>{0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, {});
    const auto snapshot = timeline.takeSnapshot();

    // Without keeping speakers: the trial speaker goes, names come back.
    auto trial = timeline.upsertSpeaker("Trial");
    alice->rename("Alicia");
    timeline.addPredictions(std::vector<float>{0.9f, 0.9f, 0.1f}, {});
    timeline.rollback(snapshot, false);
    EXPECT_EQ(timeline.speakers().size(), 1u);
    EXPECT_EQ(timeline.speakers().at(0), alice);
    EXPECT_EQ(alice->name(), "Alice");
    EXPECT_EQ(timeline.numFinalizedFrames(), 2);
    EXPECT_EQ(alice->finalizedSegments(), snapshot.speakers.at(0).finalizedSegments);

    // Keeping speakers: the new one stays and current names are kept.
    trial = timeline.upsertSpeaker("Trial");
    alice->rename("Alicia");
    timeline.rollback(snapshot, true);
    EXPECT_EQ(timeline.speakers().size(), 2u);
    EXPECT_EQ(timeline.speakers().at(1), trial);
    EXPECT_EQ(alice->name(), "Alicia");

    // Restoring a snapshot into a new timeline: fresh ids, or no speakers without stored segments.
    DiarizerTimeline restored(snapshot, DiarizerTimelineConfig::defaultConfig(3, 0.08f));
    EXPECT_NE(restored.speakers().at(0)->id(), alice->id());
    EXPECT_EQ(restored.speakers().at(0)->name(), "Alice");
    EXPECT_EQ(restored.numFinalizedFrames(), 2);
    auto unstored = DiarizerTimelineConfig::defaultConfig(3, 0.08f);
    unstored.storeSegments = false;
    DiarizerTimeline bare(DiarizerTimeline::ConfiguredSnapshot{unstored, snapshot});
    EXPECT_TRUE(bare.speakers().empty());
    EXPECT_EQ(bare.finalizedPredictions(), snapshot.finalizedPredictions);

    // Reset keeping named speakers only.
    timeline.addPredictions(std::vector<float>{0.1f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f}, {});
    ASSERT_TRUE(timeline.speakers().at(2));
    timeline.resetKeepingSpeakersWhere([](const DiarizerSpeaker& speaker) { return speaker.name().has_value(); });
    const auto kept = timeline.speakers();
    EXPECT_EQ(kept.size(), 2u);
    EXPECT_FALSE(kept.contains(2));
    EXPECT_FALSE(alice->hasSegments());
    EXPECT_EQ(timeline.numFinalizedFrames(), 0);
    EXPECT_FALSE(timeline.hasSegments());
}

TEST(DiarizerTimelineTests, ConcurrentFeederAndReadersSeeWholeFrames) {
    auto config = DiarizerTimelineConfig::defaultConfig(3, 0.08f);
    config.maxStoredFrames = 50;
    config.minFramesOff = 2;
    DiarizerTimeline timeline(config);
    std::atomic<bool> done = false;
    std::atomic<int> violations = 0;
    std::vector<std::thread> readers;
    for (int reader = 0; reader < 3; ++reader) {
        readers.emplace_back([&, reader] {
            while (!done) {
                const auto snapshot = timeline.takeSnapshot();
                const auto stored = snapshot.finalizedPredictions.size();
                if (stored % 3 != 0 || snapshot.tentativePredictions.size() % 3 != 0 ||
                    static_cast<std::int64_t>(stored / 3) != std::min<std::int64_t>(snapshot.numFinalizedFrames, 50)) {
                    ++violations;
                }
                if (reader == 1) (void)timeline.probability(0, snapshot.numFinalizedFrames - 1);
                if (reader == 2) {
                    for (const auto& [slot, speaker] : timeline.speakers()) (void)speaker->speechDuration();
                }
            }
        });
    }
    std::mt19937 random(7);
    std::uniform_real_distribution<float> probability(0.0f, 1.0f);
    for (int chunk = 0; chunk < 3000; ++chunk) {
        std::vector<float> finalized(3 * (1 + random() % 4));
        std::vector<float> tentative(3 * (random() % 3));
        for (auto& value : finalized) value = probability(random);
        for (auto& value : tentative) value = probability(random);
        timeline.addPredictions(finalized, tentative);
    }
    done = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(violations, 0);
}

TEST(DiarizerTimelineValueTests, ConfigSegmentsAndSpeakers) {
    const DiarizerTimelineConfig framesDefault{};
    EXPECT_EQ(framesDefault.numSpeakers, 1);
    EXPECT_EQ(framesDefault.frameDurationSeconds, 0.08f);
    auto config = DiarizerTimelineConfig::sortformerDefault();
    EXPECT_EQ(config.numSpeakers, 4);
    config.setOnsetPadSeconds(0.2f);
    EXPECT_EQ(config.onsetPadFrames, 3);
    EXPECT_EQ(config.onsetPadSeconds(), 3 * 0.08f);
    DiarizerTimelineConfig::Seconds seconds;
    seconds.minDurationOn = 0.16f;
    seconds.minDurationOff = -0.2f;
    const auto fromSeconds = DiarizerTimelineConfig::fromSeconds(seconds);
    EXPECT_EQ(fromSeconds.minFramesOn, 2);
    EXPECT_EQ(fromSeconds.minFramesOff, -3);

    EXPECT_FLOAT_EQ(evaluateActivity(DiarizerActivityType::logits, 0.0f), std::log(0.000001f / (1 - 0.000001f)));
    EXPECT_TRUE(std::isfinite(evaluateActivity(DiarizerActivityType::logits, 1.0f)));
    EXPECT_EQ(evaluateActivity(DiarizerActivityType::logits, 0.5f), 0.0f);

    DiarizerSegment a(0, 10, 20, true, 0.08f, 1.0f);
    const DiarizerSegment touching(1, 20, 30, true, 0.08f, 0);
    const DiarizerSegment apart(1, 21, 30, true, 0.08f, 0);
    EXPECT_TRUE(a.overlaps(touching));
    EXPECT_FALSE(a.overlaps(apart));
    DiarizerSegment b(0, 0, 10, true, 0.08f, 0.0f);
    b.absorb(a);
    EXPECT_EQ(b.startFrame, 0);
    EXPECT_EQ(b.endFrame, 20);
    EXPECT_FLOAT_EQ(b.activity, 0.5f);
    DiarizerSegment empty(0, 5, 5, true, 0.08f, 1);
    empty.absorb(DiarizerSegment(0, 5, 5, true, 0.08f, 1));
    EXPECT_EQ(empty.activity, 0.0f);
    EXPECT_EQ(DiarizerSegment(2, 1, 2, true, 0.08f, 0.1f), DiarizerSegment(2, 1, 2, false, 0.5f, 0.9f));
    EXPECT_LT(DiarizerSegment(5, 1, 2, true, 0.08f, 0), DiarizerSegment(0, 1, 3, true, 0.08f, 0));
    EXPECT_LT(DiarizerSegment(0, 1, 3, true, 0.08f, 0), DiarizerSegment(1, 1, 3, true, 0.08f, 0));
    const auto timed = DiarizerSegment::fromTimes(0, 0.2f, 0.4f, true, 0.08f, 0);
    EXPECT_EQ(timed.startFrame, 3);
    EXPECT_EQ(timed.endFrame, 5);
    EXPECT_EQ(timed.speakerLabel(), "Speaker 0");

    DiarizerSpeaker speaker(tolvane::UUID(), 1, std::nullopt);
    speaker.appendFinalized(DiarizerSegment(1, 0, 2, true, 0.08f, 0));
    speaker.appendTentative(DiarizerSegment(1, 3, 4, false, 0.08f, 0));
    EXPECT_FALSE(speaker.popLastIf([](const DiarizerSegment&) { return false; }));
    EXPECT_EQ(speaker.segmentCount(), 2u);
    EXPECT_EQ(speaker.popLast()->startFrame, 3);
    EXPECT_EQ(speaker.finalizedSegmentCount(), 1u);
    speaker.appendTentative(DiarizerSegment(1, 5, 7, false, 0.08f, 0));
    speaker.finalize();
    const auto finalized = speaker.finalizedSegments();
    ASSERT_EQ(finalized.size(), 2u);
    EXPECT_FALSE(finalized[1].isFinalized);
    EXPECT_EQ(speaker.numSpeechFrames(), 4);
    EXPECT_NE(DiarizerSpeaker(speaker.takeSnapshot()).id(), speaker.id());
}

}  // namespace
}  // namespace sonarith

namespace sonarith {
namespace {

TEST(DiarizerTimelineDeathTests, UnusableConfigurationsAreRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto noSlots = DiarizerTimelineConfig::defaultConfig(0, 0.08f);
    EXPECT_DEATH(DiarizerTimeline{noSlots}, "at least one speaker slot");
    auto negativeHistory = DiarizerTimelineConfig::defaultConfig(2, 0.08f);
    negativeHistory.maxStoredFrames = -1;
    EXPECT_DEATH(DiarizerTimeline{negativeHistory}, "negative number of frames");
}

}  // namespace
}  // namespace sonarith
