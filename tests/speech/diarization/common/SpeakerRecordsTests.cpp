#include "speech/diarization/common/Speaker.hpp"

#include "base/JSONEncoder.hpp"
#include "speech/diarization/common/DiarizationResult.hpp"
#include "tests/speech/diarization/SpeakerTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace sonarith {
namespace {

using testing::axis;
using tolvane::Date;
using tolvane::UUID;

const Date longAgo = Date::fromMillisecondsSince1970(1'000'000);

RawEmbedding rawAt(std::int64_t millisecond, std::vector<float> embedding = axis(0, 4)) {
    return RawEmbedding(UUID(), embedding, Date::fromMillisecondsSince1970(millisecond));
}

TEST(SpeakerTests, ConstructionFillsIdNameAndOneNow) {
    const Speaker speaker({.currentEmbedding = {3, 4}, .duration = 2});
    ASSERT_EQ(speaker.id.size(), 36u);
    const auto parsed = UUID::fromString(speaker.id);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->uuidString(), speaker.id);  // upper case
    EXPECT_EQ(speaker.name, speaker.id);
    EXPECT_EQ(speaker.createdAt, speaker.updatedAt);
    EXPECT_EQ(speaker.currentEmbedding, (std::vector<float>{0.6f, 0.8f}));
    EXPECT_EQ(speaker.updateCount, 1);
    EXPECT_TRUE(speaker.rawEmbeddings.empty());
    EXPECT_FALSE(speaker.isPermanent);

    // Equality is by id only.
    EXPECT_EQ(Speaker({.id = "a", .name = "x"}), Speaker({.id = "a", .name = "y", .duration = 9}));
    EXPECT_NE(Speaker({.id = "a"}), Speaker({.id = "b"}));
}

TEST(SpeakerTests, QualityGateAndFiftyEntryHistory) {
    Speaker speaker({.id = "1", .currentEmbedding = axis(1, 4), .updatedAt = longAgo});
    RawEmbedding weak = rawAt(1);
    weak.embedding = {0.05f, 0.05f, 0, 0};  // sum of squares 0.005
    speaker.addRawEmbedding(weak);
    speaker.addRawEmbedding(rawAt(2, std::vector<float>(4, 0.0f)));  // all zero stays zero
    EXPECT_TRUE(speaker.rawEmbeddings.empty());
    EXPECT_EQ(speaker.updatedAt, longAgo);
    EXPECT_EQ(speaker.currentEmbedding, axis(1, 4));

    std::vector<UUID> segments;
    for (int i = 0; i < 51; ++i) {
        speaker.addRawEmbedding(rawAt(i, axis(i % 4, 4)));
        segments.push_back(speaker.rawEmbeddings.back().segmentId);
    }
    ASSERT_EQ(speaker.rawEmbeddings.size(), 50u);
    EXPECT_EQ(speaker.rawEmbeddings.front().segmentId, segments[1]);
    EXPECT_EQ(speaker.rawEmbeddings.back().segmentId, segments[50]);
}

TEST(SpeakerTests, UpdateMainEmbeddingOnEmptyHistoryAndGate) {
    Speaker speaker({.id = "1", .currentEmbedding = axis(0, 4), .duration = 1});
    speaker.updateMainEmbedding(2.5f, axis(1, 4, 2.0f), UUID(), 0.9f);
    EXPECT_EQ(speaker.currentEmbedding, axis(1, 4));  // the mean of one entry, blended with itself
    EXPECT_EQ(speaker.updateCount, 2);
    EXPECT_FLOAT_EQ(speaker.duration, 3.5f);
    ASSERT_EQ(speaker.rawEmbeddings.size(), 1u);

    // A second, different segment: mean of the history, then blended 0.9 / 0.1.
    speaker.updateMainEmbedding(1, axis(2, 4), UUID(), 0.9f);
    const float mean = 1 / std::sqrt(2.0f);
    const float a = 0.9f * mean + 0.1f * 0;
    const float b = 0.9f * mean + 0.1f * 1;
    const float norm = std::sqrt(a * a + b * b);
    EXPECT_NEAR(speaker.currentEmbedding[1], a / norm, 1e-6);
    EXPECT_NEAR(speaker.currentEmbedding[2], b / norm, 1e-6);

    const Speaker before = speaker;
    speaker.updateMainEmbedding(5, {0.05f, 0.05f, 0, 0}, UUID(), 0.9f);
    EXPECT_EQ(speaker.duration, before.duration);
    EXPECT_EQ(speaker.updateCount, before.updateCount);
    EXPECT_EQ(speaker.rawEmbeddings, before.rawEmbeddings);
}

TEST(SpeakerTests, RecalculationUsesTheFirstEntrysLengthOnly) {
    Speaker speaker({.id = "1", .currentEmbedding = axis(0, 2)});
    speaker.rawEmbeddings = {rawAt(1, {1, 0}), rawAt(2, {0, 0, 1}), rawAt(3, {0, 1})};
    speaker.recalculateMainEmbedding();
    const float half = 1 / std::sqrt(2.0f);
    EXPECT_NEAR(speaker.currentEmbedding[0], half, 1e-6);
    EXPECT_NEAR(speaker.currentEmbedding[1], half, 1e-6);
    EXPECT_EQ(speaker.currentEmbedding.size(), 2u);
}

TEST(SpeakerTests, RemovingSegments) {
    Speaker speaker({.id = "1", .currentEmbedding = axis(3, 4)});
    const RawEmbedding first = rawAt(1, axis(0, 4));
    const RawEmbedding second = rawAt(2, axis(1, 4));
    speaker.rawEmbeddings = {first, second};
    speaker.updatedAt = longAgo;

    EXPECT_FALSE(speaker.removeRawEmbedding(UUID()));
    EXPECT_EQ(speaker.updatedAt, longAgo);
    EXPECT_EQ(speaker.rawEmbeddings.size(), 2u);

    EXPECT_EQ(speaker.removeRawEmbedding(first.segmentId), first);
    EXPECT_EQ(speaker.currentEmbedding, axis(1, 4));
    EXPECT_EQ(speaker.removeRawEmbedding(second.segmentId), second);
    EXPECT_EQ(speaker.currentEmbedding, axis(1, 4));  // an empty history keeps the main embedding
}

TEST(SpeakerTests, MergeKeepsTheFiftyNewestNewestFirst) {
    Speaker absorbing({.id = "1", .name = "One", .currentEmbedding = axis(0, 4), .duration = 3});
    Speaker other({.id = "2", .currentEmbedding = axis(1, 4), .duration = 4});
    for (int i = 0; i < 30; ++i) {
        absorbing.rawEmbeddings.push_back(rawAt(2 * i, axis(0, 4)));
        other.rawEmbeddings.push_back(rawAt(2 * i + 1, axis(1, 4)));
    }
    other.updateCount = 5;
    absorbing.mergeWith(other, "Merged");
    ASSERT_EQ(absorbing.rawEmbeddings.size(), 50u);
    for (std::size_t i = 0; i < 50; ++i) {
        EXPECT_EQ(absorbing.rawEmbeddings[i].timestamp.millisecondsSince1970(), 59 - static_cast<std::int64_t>(i));
    }
    EXPECT_FLOAT_EQ(absorbing.duration, 7);
    EXPECT_EQ(absorbing.updateCount, 6);
    EXPECT_EQ(absorbing.name, "Merged");
    EXPECT_EQ(other.rawEmbeddings.size(), 30u);  // the absorbed speaker is not changed

    Speaker bare({.id = "3", .name = "Three", .currentEmbedding = axis(2, 4), .duration = 1});
    bare.mergeWith(Speaker({.id = "4", .currentEmbedding = axis(3, 4), .duration = 2}));
    EXPECT_EQ(bare.currentEmbedding, axis(2, 4));
    EXPECT_EQ(bare.name, "Three");
    EXPECT_FLOAT_EQ(bare.duration, 3);
    EXPECT_EQ(bare.updateCount, 2);
}

TEST(SendableSpeakerTests, NumericIdentifiersAndLabel) {
    const struct {
        const char* id;
        std::int64_t expected;
    } numeric[] = {{"7", 7}, {"+7", 7}, {"-3", -3}, {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN}};
    for (const auto& row : numeric) {
        EXPECT_EQ(Speaker({.id = row.id}).toSendable().id, row.expected) << row.id;
    }
    // Not numbers: a non-negative number that holds within the run.
    for (const char* id : {"Ada Lovelace", "", "7 ", "9223372036854775808", "0x10"}) {
        const auto first = Speaker({.id = id}).toSendable().id;
        EXPECT_GE(first, 0) << id;
        EXPECT_EQ(Speaker({.id = id}).toSendable().id, first) << id;
    }
    EXPECT_NE(Speaker({.id = "Ada"}).toSendable().id, Speaker({.id = "Grace"}).toSendable().id);

    const Speaker speaker({.id = "7", .name = "", .currentEmbedding = {0, 2}, .duration = 1.5f});
    const SendableSpeaker snapshot = speaker.toSendable();
    EXPECT_EQ(snapshot.label(), "Speaker #7");
    EXPECT_EQ(snapshot.mainEmbedding, (std::vector<float>{0, 1}));
    EXPECT_EQ(snapshot.duration, 1.5f);
    EXPECT_EQ(snapshot.createdAt, speaker.createdAt);
    EXPECT_EQ(SendableSpeaker(7, "Ann", 0, {}, longAgo, longAgo).label(), "Ann");
    EXPECT_NE(SendableSpeaker(7, "Ann", 0, {}, longAgo, longAgo), SendableSpeaker(7, "Bo", 0, {}, longAgo, longAgo));
}

TEST(SpeakerJSONTests, RoundTripKeepsEveryFieldAsStored) {
    Speaker speaker({.id = "s1",
                     .name = "Ann",
                     .currentEmbedding = {0.6f, 0.8f},
                     .duration = 0.9f,
                     .createdAt = Date::fromMillisecondsSince1970(1000),
                     .updatedAt = Date::fromMillisecondsSince1970(2500),
                     .isPermanent = true});
    speaker.updateCount = 4;
    speaker.rawEmbeddings.push_back(RawEmbedding(UUID::fromString("00000000-0000-4000-8000-00000000000A").value(),
                                                 {1, 0}, Date::fromMillisecondsSince1970(1500)));
    const tolvane::JSONEncoder encoder({.sortedKeys = true});
    const std::string text = encoder.encode(speaker.jsonValue());
    EXPECT_EQ(text,
              "{\"createdAt\":1000,\"currentEmbedding\":[0.6,0.8],\"duration\":0.9,\"id\":\"s1\",\"isPermanent\":true,"
              "\"name\":\"Ann\",\"rawEmbeddings\":[{\"embedding\":[1,0],\"segmentId\":"
              "\"00000000-0000-4000-8000-00000000000A\",\"timestamp\":1500}],\"updateCount\":4,\"updatedAt\":2500}");

    // Reading checks and normalises nothing, and keeps long histories.
    nlohmann::json stored = nlohmann::json::parse(text);
    stored["currentEmbedding"] = {3, 4};
    stored["extra"] = "ignored";
    for (int i = 0; i < 59; ++i) stored["rawEmbeddings"].push_back(stored["rawEmbeddings"][0]);
    stored["rawEmbeddings"][1]["embedding"] = {5, 0};
    const Speaker read = Speaker::fromJSON(stored);
    EXPECT_EQ(read.id, "s1");
    EXPECT_EQ(read.name, "Ann");
    EXPECT_EQ(read.currentEmbedding, (std::vector<float>{3, 4}));
    EXPECT_EQ(read.duration, 0.9f);
    EXPECT_EQ(read.createdAt, speaker.createdAt);
    EXPECT_EQ(read.updatedAt, speaker.updatedAt);
    EXPECT_EQ(read.updateCount, 4);
    EXPECT_TRUE(read.isPermanent);
    ASSERT_EQ(read.rawEmbeddings.size(), 60u);
    EXPECT_EQ(read.rawEmbeddings[0], speaker.rawEmbeddings[0]);
    EXPECT_EQ(read.rawEmbeddings[1].embedding, (std::vector<float>{5, 0}));

    for (const char* key : {"isPermanent", "id", "rawEmbeddings", "updatedAt"}) {
        nlohmann::json broken = speaker.jsonValue();
        broken.erase(key);
        EXPECT_THROW((void)Speaker::fromJSON(broken), DiarizationRecordDecodingError) << key;
    }
    nlohmann::json wrongType = speaker.jsonValue();
    wrongType["updateCount"] = "4";
    EXPECT_THROW((void)Speaker::fromJSON(wrongType), DiarizationRecordDecodingError);
    nlohmann::json badEntry = speaker.jsonValue();
    badEntry["rawEmbeddings"][0].erase("timestamp");
    EXPECT_THROW((void)Speaker::fromJSON(badEntry), DiarizationRecordDecodingError);
}

}  // namespace
}  // namespace sonarith
