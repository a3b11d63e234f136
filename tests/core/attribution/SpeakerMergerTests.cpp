#include "core/attribution/SpeakerMerger.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using Speakers = std::vector<std::optional<std::string>>;

WordTimestamp word(std::int64_t start, std::int64_t end, std::optional<std::string> speaker = {}) {
    return {"w" + std::to_string(start), start, end, 0.5, std::move(speaker)};
}

Speakers speakersOf(const std::vector<WordTimestamp>& words) {
    Speakers out;
    for (const auto& w : words) out.push_back(w.speakerId);
    return out;
}

TEST(SpeakerMergerTests, OverlapDecidesTheSpeaker) {
    struct Case {
        const char* name;
        std::vector<SpeakerSegment> turns;
        std::optional<std::string> expected;
    };
    // The word runs from 1000 to 2000 ms.
    const std::vector<Case> cases = {
        {"touching at the end", {{"A", 2000, 2500}}, std::nullopt},
        {"touching at the start", {{"A", 500, 1000}}, std::nullopt},
        {"equal overlap: earlier start", {{"A", 0, 1500}, {"B", 1500, 3000}}, "A"},
        {"equal overlap given later first", {{"B", 1500, 3000}, {"A", 0, 1500}}, "A"},
        {"identical turns: given first", {{"B", 0, 3000}, {"A", 0, 3000}}, "B"},
        {"overlapping turns: larger overlap", {{"A", 0, 1900}, {"B", 1200, 2000}}, "A"},
        {"extreme times", {{"A", INT64_MIN, INT64_MAX}}, "A"},
    };
    for (const Case& c : cases) {
        const auto merged = SpeakerMerger::merge({word(1000, 2000)}, c.turns);
        ASSERT_EQ(merged.size(), 1u) << c.name;
        EXPECT_EQ(merged[0].speakerId, c.expected) << c.name;
    }
    // The edge case of the touching turn, as word 1000–1200 and turn 1200–1500.
    EXPECT_EQ(SpeakerMerger::merge({word(1000, 1200)}, {{"A", 1200, 1500}})[0].speakerId, std::nullopt);
    // A zero-length word gets nothing from the sweep.
    EXPECT_EQ(SpeakerMerger::merge({word(1000, 1000)}, {{"A", 0, 3000}})[0].speakerId, std::nullopt);
}

TEST(SpeakerMergerTests, WordsComeBackInStartOrderWithOnlySpeakersChanged) {
    const std::vector<WordTimestamp> words = {word(2000, 2500), word(1000, 1500), word(0, 500), word(1000, 1200)};
    const auto merged = SpeakerMerger::merge(words, {{"A", 0, 3000}});
    ASSERT_EQ(merged.size(), 4u);
    EXPECT_EQ(merged[0].word, "w0");
    EXPECT_EQ(merged[1].endMs, 1500);  // equal starts keep their input order
    EXPECT_EQ(merged[2].endMs, 1200);
    EXPECT_EQ(merged[3].word, "w2000");
    for (const auto& w : merged) {
        EXPECT_EQ(w.speakerId, "A");
        EXPECT_EQ(w.confidence, 0.5);
    }
}

TEST(SpeakerMergerTests, WithoutWordsOrTurnsNothingChanges) {
    EXPECT_TRUE(SpeakerMerger::merge({}, {{"A", 0, 100}}).empty());
    // Out of order and with a gap the fill would otherwise close.
    const std::vector<WordTimestamp> words = {word(900, 950, "A"), word(0, 100), word(200, 300, "A")};
    EXPECT_EQ(SpeakerMerger::merge(words, {}), words);
}

TEST(SpeakerMergerTests, GapFillOnlyBetweenEqualNeighbours) {
    struct Case {
        Speakers before;
        Speakers after;
    };
    const std::optional<std::string> A = "A", B = "B", none;
    const std::vector<Case> cases = {
        {{A, none, none, A}, {A, A, A, A}},
        {{A, none, B}, {A, none, B}},
        {{none, A, A}, {none, A, A}},
        {{A, A, none}, {A, A, none}},
        {{A, none}, {A, none}},
        {{A, none, A, none, B, none, B}, {A, A, A, none, B, B, B}},
    };
    for (const Case& c : cases) {
        // Each word brings its speaker and sits inside a turn of nobody known
        // to it, so only the fill changes speakers.
        std::vector<WordTimestamp> words;
        for (std::size_t i = 0; i < c.before.size(); ++i) {
            words.push_back(word(static_cast<std::int64_t>(i) * 100, static_cast<std::int64_t>(i) * 100 + 50, c.before[i]));
        }
        const auto merged = SpeakerMerger::merge(words, {{"Z", 100000, 200000}});
        EXPECT_EQ(speakersOf(merged), c.after);
    }
}

TEST(SpeakerMergerTests, SweptSpeakersFillTheGapsBetweenThem) {
    const std::vector<WordTimestamp> words = {word(0, 100), word(150, 200), word(250, 300), word(400, 500)};
    const auto merged = SpeakerMerger::merge(words, {{"A", 0, 100}, {"A", 400, 500}});
    EXPECT_EQ(speakersOf(merged), (Speakers{"A", "A", "A", "A"}));
    // Through the interface the transcription service uses.
    const std::shared_ptr<SpeakerMerging> merger = std::make_shared<SpeakerMerger>();
    EXPECT_EQ(merger->mergeWordTimestampsWithSpeakers(words, {{"A", 0, 100}, {"A", 400, 500}}), merged);
}

}  // namespace
}  // namespace tolvane
