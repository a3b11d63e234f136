#include "cli/commands/search/SearchCommand.hpp"
#include "core/database/Database.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/transcription/SegmentRepository.hpp"
#include "core/transcription/Transcription.hpp"
#include "tests/support/CLIRunner.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace tolvane {
namespace {

using testing::CLIResult;
using testing::CLIRunner;
using testing::TempState;
using Type = Transcription::SourceType;

// 2026-07-10T00:00:00 in Tokyo (UTC+9, no daylight saving) is 2026-07-09T15:00:00Z.
const Date tokyoMidnightJuly10 = Date::fromMillisecondsSince1970(1'783'609'200'000);

class SearchCommandTest : public ::testing::Test {
protected:
    TempState state;
    CLIRunner cli;
    std::filesystem::path database = state.root() / "library.db";
    UUID meetingId;
    UUID lastMomentId;
    UUID nextDayId;

    using Lines = std::vector<std::tuple<std::optional<std::int64_t>, std::optional<std::string>, std::string>>;

    // A completed transcription with the given lines (timed ones as segments,
    // an untimed first line as its whole text).
    static UUID addTranscription(DatabaseManager& manager, std::string name, Date createdAt, Type type, Lines lines) {
        Transcription t;
        t.fileName = std::move(name);
        t.createdAt = createdAt;
        t.updatedAt = createdAt;
        t.sourceType = type;
        t.status = Transcription::TranscriptionStatus::completed;
        std::vector<TranscriptSegmentRecord> records;
        for (const auto& [startMs, speaker, text] : lines) {
            TranscriptSegmentRecord record;
            record.startMs = startMs.value_or(0);
            record.endMs = record.startMs + 1000;
            if (speaker) record.speakerId = *speaker;
            record.speakerLabel = speaker.value_or("");
            record.text = text;
            records.push_back(record);
        }
        if (std::get<0>(lines.front())) {
            t.transcriptSegments = records;
        } else {
            t.cleanTranscript = std::get<2>(lines.front());
        }
        manager.dbQueue()->write([&](Database& db) { t.insert(db); });
        return t.id;
    }

    void SetUp() override {
        cli.setEnv("TZ", "Asia/Tokyo");
        DatabaseManager manager(database);
        const auto add = [&](std::string name, Date createdAt, Type type, Lines lines) {
            return addTranscription(manager, std::move(name), createdAt, type, std::move(lines));
        };
        meetingId = add("Weekly sync", Date::fromMillisecondsSince1970(1'783'708'200'000), Type::meeting,
                        {{725000, std::string("Speaker 1"), "The caf\u00e9 budget is due"},
                         {0, std::string("Host"), "会議AB_予定"}});
        lastMomentId = add("late.m4a", tokyoMidnightJuly10 + std::chrono::hours(24) - std::chrono::milliseconds(1),
                           Type::file, {{std::nullopt, std::nullopt, "budget at the last moment"}});
        nextDayId = add("next.m4a", tokyoMidnightJuly10 + std::chrono::hours(24), Type::podcast,
                        {{std::nullopt, std::nullopt, "budget on the next day"}});
        (void)SegmentRepository(manager.dbQueue()).rebuildAll();
    }

    CLIResult search(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "search");
        arguments.push_back("--database");
        arguments.push_back(database.string());
        return cli.run(arguments);
    }

    std::vector<std::string> idsOf(const CLIResult& result) {
        std::vector<std::string> ids;
        for (const auto& hit : nlohmann::json::parse(result.standardOutput)) ids.push_back(hit["transcriptionId"]);
        return ids;
    }
};

TEST_F(SearchCommandTest, ReindexOfANewDatabaseReportsNothingIndexed) {
    const auto fresh = state.root() / "new" / "fresh.db";
    auto result = cli.run({"search-reindex", "--database", fresh.string()});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "Indexed 0 segments from 0 transcriptions.\n");

    result = cli.run({"search-reindex", "--envelope", "--database", database.string()});
    EXPECT_EQ(result.exitCode, 0);
    const auto envelope = nlohmann::json::parse(result.standardOutput);
    EXPECT_EQ(envelope["command"], "search-reindex");
    EXPECT_EQ(envelope["meta"]["schemaVersion"], 1);
    EXPECT_EQ(envelope["data"]["transcriptionsIndexed"], 3);
    EXPECT_EQ(envelope["data"]["segmentsIndexed"], 4);

    // A row whose saved data does not read is skipped, and the envelope says so too.
    {
        DatabaseManager manager(database);
        manager.dbQueue()->write([&](Database& db) {
            db.execute("UPDATE transcriptions SET wordTimestamps = '[{oops' WHERE id = ?", {nextDayId});
        });
    }
    result = cli.run({"search-reindex", "--envelope", "--database", database.string()});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    const std::string skipped =
        "Skipped 1 transcriptions whose saved data could not be read; their previous segments were kept.";
    EXPECT_EQ(nlohmann::json::parse(result.standardOutput)["meta"]["warnings"], nlohmann::json::array({skipped}));
    EXPECT_EQ(result.standardError, skipped + "\n");

    result = cli.run({"search-reindex", "--json", "--envelope", "--database", database.string()});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.standardError.find("--json and --envelope are mutually exclusive."), std::string::npos);
    EXPECT_EQ(result.standardOutput, "");
}

TEST_F(SearchCommandTest, HumanAndJSONHits) {
    auto result = search({"cafe"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput,
              "[2026-07-10T18:30:00Z] Weekly sync 00:12:05 [Speaker 1]\n  The caf\u00e9 budget is due\n");

    result = search({"budget", "--json", "--source", "url"});
    const auto hits = nlohmann::json::parse(result.standardOutput);
    ASSERT_EQ(hits.size(), 1u);
    for (const char* key : {"transcriptionId", "title", "recordedAt", "source", "seq", "startMs", "speaker", "snippet", "rank"}) {
        EXPECT_TRUE(hits[0].contains(key)) << key;
    }
    EXPECT_TRUE(hits[0]["startMs"].is_null());
    EXPECT_TRUE(hits[0]["speaker"].is_null());
    EXPECT_EQ(hits[0]["source"], "url");
    EXPECT_EQ(hits[0]["transcriptionId"], nextDayId.uuidString());

    EXPECT_EQ(search({"budget", "--limit", "0"}).standardOutput, "No transcript segments matched.\n");
    EXPECT_EQ(search({"budget", "-l", "0", "--json"}).standardOutput, "[]\n");
    EXPECT_EQ(search({"nothingatall"}).standardOutput, "No transcript segments matched.\n");
    EXPECT_EQ(search({"last", "--json"}).exitCode, 0);
    EXPECT_NE(search({"last"}).standardOutput.find(" #0\n"), std::string::npos);
}

TEST_F(SearchCommandTest, SubstringSpeakerAndDateFilters) {
    auto result = search({"会議ab_", "--json"});
    EXPECT_EQ(idsOf(result), std::vector<std::string>{meetingId.uuidString()});
    EXPECT_TRUE(nlohmann::json::parse(result.standardOutput)[0]["rank"].is_null());
    EXPECT_EQ(idsOf(search({"会議A_", "--json"})), std::vector<std::string>{});  // "_" matches only itself

    EXPECT_EQ(idsOf(search({"budget", "--speaker", "speaker", "--json"})), std::vector<std::string>{meetingId.uuidString()});

    EXPECT_EQ(idsOf(search({"budget", "--since", "2026-07-10", "--until", "2026-07-10", "--json"})),
              std::vector<std::string>{lastMomentId.uuidString()});
    EXPECT_EQ(idsOf(search({"budget", "--since", "2026-07-11", "--json"})).size(), 2u);
    auto inclusive = idsOf(search({"budget", "--until", "2026-07-11T00:00:00+09:00", "--json"}));
    std::sort(inclusive.begin(), inclusive.end());
    auto expected = std::vector<std::string>{lastMomentId.uuidString(), nextDayId.uuidString()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(inclusive, expected);
}

// After "--" a query may begin with a dash: it reaches the full-text engine
// (which reads a leading "-" as its own syntax) instead of failing to parse.
TEST_F(SearchCommandTest, DoubleDashPassesAQueryThatBeginsWithADash) {
    const auto result = search({"--json", "--", "-budget"});
    EXPECT_EQ(result.standardError.find("Unknown option"), std::string::npos) << result.standardError;
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(idsOf(result).size(), 3u);
    const auto plain = search({"--json", "--", "budget"});
    EXPECT_EQ(plain.exitCode, 0) << plain.standardError;
    EXPECT_EQ(idsOf(plain).size(), 3u);
}

// Words that the full-text syntax rejects are searched once more with each
// term quoted as a phrase; queries that parse keep their meaning.
TEST_F(SearchCommandTest, EverydayWordsFindTheirTranscripts) {
    const auto library = state.root() / "words.db";
    const std::vector<std::pair<std::string, std::string>> words = {
        {"don't", "I don't know yet"},       {"c++", "we rewrote it in c++ last year"},
        {"e-mail", "send me an e-mail"},    {"12:30", "lunch at 12:30 sharp"},
        {"U.S.", "the U.S. office opens"},  {"foo:bar", "the key foo:bar is set"},
        {"NEAR(", "stay NEAR( the door"},
    };
    std::map<std::string, UUID> owners;
    {
        DatabaseManager manager(library);
        Date createdAt = tokyoMidnightJuly10;
        for (const auto& [word, line] : words) {
            createdAt = createdAt + std::chrono::minutes(1);
            owners[word] = addTranscription(manager, "note " + std::to_string(owners.size() + 1) + ".m4a", createdAt,
                                            Type::file, {{std::nullopt, std::nullopt, line}});
        }
        (void)SegmentRepository(manager.dbQueue()).rebuildAll();
    }
    for (const auto& [word, line] : words) {
        const auto result = cli.run({"search", word, "--json", "--database", library.string()});
        EXPECT_EQ(result.exitCode, 0) << word << ": " << result.standardError;
        EXPECT_EQ(result.standardError, "") << word;
        EXPECT_EQ(idsOf(result), std::vector<std::string>{owners[word].uuidString()}) << word;
        EXPECT_EQ(nlohmann::json::parse(result.standardOutput)[0]["snippet"], line) << word;

        // The history search reads the library text literally and finds the same transcript.
        const auto history = cli.run({"history", "search-transcriptions", word, "--json", "--database", library.string()});
        EXPECT_EQ(history.exitCode, 0) << word << ": " << history.standardError;
        const auto items = nlohmann::json::parse(history.standardOutput);
        ASSERT_EQ(items.size(), 1u) << word << ": " << history.standardOutput;
        EXPECT_EQ(items[0]["id"], owners[word].uuidString()) << word;
    }

    // An unbalanced quote is read as the word it quotes.
    EXPECT_EQ(idsOf(cli.run({"search", "\"rewrote", "--json", "--database", library.string()})),
              std::vector<std::string>{owners["c++"].uuidString()});

    // A query that parses keeps the query language: OR finds both, a prefix finds the word.
    auto both = idsOf(cli.run({"search", "lunch OR office", "--json", "--database", library.string()}));
    EXPECT_EQ(both.size(), 2u);
    EXPECT_EQ(idsOf(cli.run({"search", "rewr*", "--json", "--database", library.string()})),
              std::vector<std::string>{owners["c++"].uuidString()});

    EXPECT_EQ(phraseQuotedSearchQuery(" don't\t\"e-mail\n"), "\"don't\" \"\"\"e-mail\"");
}

// When not even the quoted query runs, the error is a sentence that names the
// query; the statement is never shown.
TEST_F(SearchCommandTest, FailuresAndUsageErrors) {
    {
        DatabaseManager manager(database);
        manager.dbQueue()->write([](Database& db) { db.execute("ALTER TABLE segments RENAME COLUMN seq TO position"); });
    }
    auto result = search({"c++"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "Error: Could not search the transcripts for \"c++\": no such column: s.seq.\n");

    result = search({"c++", "--json"});
    EXPECT_EQ(result.exitCode, 1);
    const auto envelope = nlohmann::json::parse(result.standardOutput);
    EXPECT_EQ(envelope["ok"], false);
    EXPECT_EQ(envelope["errorType"], "runtime");
    EXPECT_EQ(result.standardOutput.find("SELECT"), std::string::npos) << result.standardOutput;

    const std::vector<std::pair<std::vector<std::string>, std::string>> usage = {
        {{"   "}, "Pass a non-empty search query."},
        {{"x", "--limit", "-1"}, "--limit must be >= 0."},
        {{"x", "--json", "--envelope"}, "--json and --envelope are mutually exclusive."},
        {{"x", "--since", "2026-02-30"}, "--since must be ISO-8601 (for example 2026-07-10 or 2026-07-10T18:30:00Z)."},
        {{"x", "--since", "2026-7-10"}, "--since must be ISO-8601"},
        {{"x", "--until", "2026-07-10T18:30:00"}, "--until must be ISO-8601"},
        {{"x", "--source", "podcast", "--json"}, "podcast"},
    };
    for (const auto& [arguments, message] : usage) {
        result = search(arguments);
        EXPECT_EQ(result.exitCode, 2) << message;
        EXPECT_NE(result.standardError.find(message), std::string::npos) << result.standardError;
        EXPECT_EQ(result.standardOutput, "") << message;
    }
}

}  // namespace
}  // namespace tolvane
