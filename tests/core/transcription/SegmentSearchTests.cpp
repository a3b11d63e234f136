#include "core/database/DatabaseError.hpp"
#include "platform/text/Text.hpp"
#include "tests/core/transcription/SegmentStoreFixture.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

using Type = Transcription::SourceType;
using Status = Transcription::TranscriptionStatus;

class SegmentSearchTest : public testing::SegmentStoreFixture {
protected:
    const Date day = Date::fromMillisecondsSince1970(1'783'708'200'000);  // 2026-07-10T18:30:00Z
    Transcription meeting = transcription(" Weekly sync ", day, Type::meeting);
    Transcription file = transcription("notes.m4a", day - std::chrono::hours(24), Type::file);
    Transcription podcast = transcription("episode.mp3", day - std::chrono::hours(48), Type::podcast);
    Transcription pending = transcription("pending", day, Type::file, Status::processing);

    void SetUp() override {
        podcast.derivedTitle = "Episode title";
        for (auto* t : {&meeting, &file, &podcast, &pending}) save(*t);
        storeLines(meeting.id, {{0, std::string("Host"), "The caf\u00e9 budget is due"},
                                {725000, std::string("Co-host"), "We discussed the budget again"},
                                {std::nullopt, std::nullopt, "会議ABの予定 100%_done"}});
        storeLines(file.id, {{std::nullopt, std::nullopt, "Budget review for the CAFE"},
                             {std::nullopt, std::nullopt, "会議abの資料"}});
        storeLines(podcast.id, {{1000, std::string("Guest"), "Talking budget and more"}});
        storeLines(pending.id, {{0, std::nullopt, "budget stale line"}});
    }

    std::vector<SegmentSearchHit> find(std::string text, std::int64_t limit = 20) {
        return repository.search(SegmentSearchQuery{.query = std::move(text), .limit = limit});
    }
    std::vector<SegmentSearchHit> find(SegmentSearchQuery query) { return repository.search(query); }
};

TEST_F(SegmentSearchTest, FullTextMatchesFoldedWordsOfCompletedTranscriptsOnly) {
    const auto hits = find("  cafe  ");
    ASSERT_EQ(hits.size(), 2u);
    for (const auto& hit : hits) {
        EXPECT_TRUE(hit.rank.has_value());
        EXPECT_NE(hit.transcriptionId, pending.id);
    }
    EXPECT_EQ(find("budget").size(), 4u);
    EXPECT_EQ(find("budg*").size(), 4u);
    EXPECT_EQ(find("\"budget again\"").size(), 1u);
    EXPECT_EQ(find("budget AND review").size(), 1u);
    EXPECT_TRUE(find("host").empty());  // speakers are not indexed
    EXPECT_TRUE(find(" \n\t").empty());
    EXPECT_TRUE(find("budget", 0).empty());
    EXPECT_THROW((void)find("\"unbalanced"), DatabaseError);

    const auto titled = find("\"budget again\"");
    EXPECT_EQ(titled[0].title, "Weekly sync");
    EXPECT_EQ(titled[0].source, SegmentSearchSource::meeting);
    EXPECT_EQ(titled[0].startMs, 725000);
    EXPECT_EQ(titled[0].speaker, "Co-host");
    EXPECT_EQ(titled[0].recordedAt, day);
    EXPECT_EQ(titled[0].seq, 1);
    const auto episode = find("talking");
    EXPECT_EQ(episode[0].title, "Episode title");
    EXPECT_EQ(episode[0].source, SegmentSearchSource::url);
}

TEST_F(SegmentSearchTest, HanKanaAndThaiTakeTheLiteralSubstringPath) {
    EXPECT_TRUE(SegmentRepository::requiresSubstringFallback("plan 会議"));
    EXPECT_TRUE(SegmentRepository::requiresSubstringFallback("\u0E01"));
    EXPECT_TRUE(SegmentRepository::requiresSubstringFallback("\U00020000"));
    EXPECT_FALSE(SegmentRepository::requiresSubstringFallback("\uD55C\uAD6D\uC5B4 \u043F\u0440\u0438\u0432\u0435\u0442"));
    EXPECT_FALSE(SegmentRepository::requiresSubstringFallback(""));

    const auto hits = find("会議ab");
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].transcriptionId, meeting.id);  // newest first
    EXPECT_EQ(hits[1].transcriptionId, file.id);
    EXPECT_EQ(hits[0].rank, std::nullopt);
    EXPECT_EQ(hits[0].snippet, "会議ABの予定 100%_done");

    EXPECT_EQ(find("予定 100%_").size(), 1u);
    EXPECT_TRUE(find("予定 100_").empty());   // "_" is literal, not any character
    EXPECT_TRUE(find("予定 1%_done").empty());  // "%" is literal too
}

TEST_F(SegmentSearchTest, FiltersBySourceSpeakerAndInclusiveDates) {
    const auto sources = [&](SegmentSearchSource source) {
        std::vector<UUID> ids;
        for (const auto& hit : find(SegmentSearchQuery{.query = "budget", .source = source, .limit = 20})) {
            ids.push_back(hit.transcriptionId);
        }
        return ids;
    };
    EXPECT_EQ(sources(SegmentSearchSource::url), std::vector<UUID>{podcast.id});
    EXPECT_EQ(sources(SegmentSearchSource::file), std::vector<UUID>{file.id});
    EXPECT_EQ(sources(SegmentSearchSource::meeting).size(), 2u);

    EXPECT_EQ(find(SegmentSearchQuery{.query = "budget", .speaker = std::string(" host "), .limit = 20}).size(), 2u);
    EXPECT_EQ(find(SegmentSearchQuery{.query = "budget", .speaker = std::string("  "), .limit = 20}).size(), 4u);
    EXPECT_TRUE(find(SegmentSearchQuery{.query = "budget", .speaker = std::string("%"), .limit = 20}).empty());

    const auto exact = find(SegmentSearchQuery{.query = "budget", .since = file.createdAt, .until = file.createdAt, .limit = 20});
    ASSERT_EQ(exact.size(), 1u);
    EXPECT_EQ(exact[0].transcriptionId, file.id);
    EXPECT_TRUE(find(SegmentSearchQuery{.query = "budget",
                                        .since = file.createdAt + std::chrono::milliseconds(1),
                                        .until = day - std::chrono::milliseconds(1),
                                        .limit = 20})
                    .empty());
}

TEST_F(SegmentSearchTest, HitsEncodeEveryKey) {
    const JSONEncoder encoder({.sortedKeys = true, .dateForm = JSONDateForm::iso8601});
    const auto json = find("review")[0].toJSON(encoder);
    EXPECT_EQ(json.size(), 9u);
    EXPECT_TRUE(json["startMs"].is_null());
    EXPECT_TRUE(json["speaker"].is_null());
    EXPECT_TRUE(json["rank"].is_number());
    EXPECT_EQ(json["recordedAt"], "2026-07-09T18:30:00Z");
    EXPECT_EQ(json["source"], "file");
}

TEST(SegmentSearchSnippet, CutsWholeCharactersAroundTheMatch) {
    std::string line;
    for (int i = 0; i < 300; ++i) line += (i % 2 == 0) ? "\xC3\xA9" : "e\xCC\x81";  // é in two spellings
    const auto at = [&](std::size_t position) {
        auto copy = platform::graphemes(line);
        copy[position] = "X";
        copy[position + 1] = "Y";
        std::string text;
        for (const auto& c : copy) text += c;
        return text;
    };
    const auto characters = [](const std::string& text) { return platform::graphemes(text); };

    auto excerpt = characters(SegmentRepository::characterSafeSnippet(at(200), "xy", 160));
    ASSERT_EQ(excerpt.size(), 162u);
    EXPECT_EQ(excerpt.front(), "\xE2\x80\xA6");
    EXPECT_EQ(excerpt.back(), "\xE2\x80\xA6");
    EXPECT_EQ(excerpt[81], "X");  // character 200 is at 200 - 120 + 1

    excerpt = characters(SegmentRepository::characterSafeSnippet(at(290), "XY", 160));
    ASSERT_EQ(excerpt.size(), 161u);
    EXPECT_EQ(excerpt.front(), "\xE2\x80\xA6");
    EXPECT_EQ(excerpt[151], "X");  // characters 140 to 299

    excerpt = characters(SegmentRepository::characterSafeSnippet(at(10), "xy", 160));
    ASSERT_EQ(excerpt.size(), 161u);
    EXPECT_EQ(excerpt[10], "X");
    EXPECT_EQ(excerpt.back(), "\xE2\x80\xA6");

    EXPECT_EQ(SegmentRepository::characterSafeSnippet("short", "zz", 160), "short");
}

}  // namespace
}  // namespace tolvane
