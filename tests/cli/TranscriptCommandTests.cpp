// `tolvane-cli transcript`: the position and duration parsers, the option
// checks, and slices of a seeded segment store read by the program.

#include "cli/commands/transcript/TranscriptCommand.hpp"
#include "cli/contract/ArgumentParserError.hpp"
#include "cli/contract/TranscriptClockLabel.hpp"
#include "core/database/Database.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/transcription/Segment.hpp"
#include "core/transcription/Transcription.hpp"
#include "tests/support/CLIRunner.hpp"
#include "tests/support/TempState.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

using ::testing::HasSubstr;

constexpr std::string_view clockMessage = "Timestamp/duration must use hh:mm:ss with minutes and seconds below 60.";
constexpr std::string_view aroundMessage = "--around must be hh:mm:ss or non-negative integer milliseconds.";
constexpr std::string_view windowMessage =
    "--window must be a non-negative duration such as 30s, 2m, 5000ms, or hh:mm:ss.";

std::string validationMessage(const std::function<void()>& call) {
    try {
        call();
    } catch (const ValidationError& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(TranscriptParsers, PositionsAndDurations) {
    const std::pair<const char*, std::int64_t> positions[] = {
        {"00:01:30", 90'000}, {"100:00:00", 360'000'000}, {"00:00:59.9996", 60'000}, {"90000", 90'000}, {"+5", 5},
    };
    for (const auto& [text, ms] : positions) EXPECT_EQ(parseTranscriptPosition(text), ms) << text;
    const std::pair<const char*, std::string_view> badPositions[] = {
        {"1:30", clockMessage}, {"0:60:00", clockMessage}, {"00:00:60", clockMessage}, {"::", clockMessage},
        {"-5", aroundMessage},  {"1.5", aroundMessage},    {"", aroundMessage},
    };
    for (const auto& [text, message] : badPositions) {
        EXPECT_EQ(validationMessage([&text = text] { (void)parseTranscriptPosition(text); }), message) << text;
    }

    const std::pair<const char*, std::int64_t> durations[] = {
        {"30s", 30'000}, {"2m", 120'000}, {"5000ms", 5'000}, {"1h", 3'600'000}, {"5000", 5'000},
        {"1.5S", 1'500}, {"2.5", 3},      {"-0", 0},         {"00:00:02", 2'000},
    };
    for (const auto& [text, ms] : durations) EXPECT_EQ(parseTranscriptDuration(text), ms) << text;
    const std::pair<const char*, std::string_view> badDurations[] = {
        {"30 s", windowMessage},
        {"s", windowMessage},
        {"-1s", windowMessage},
        {"inf", windowMessage},
        {"1e300h", "--window is too large."},
        {"9999999999999:00:00", "Timestamp/duration is too large."},
    };
    for (const auto& [text, message] : badDurations) {
        EXPECT_EQ(validationMessage([&text = text] { (void)parseTranscriptDuration(text); }), message) << text;
    }

    EXPECT_EQ(transcriptClockLabel(3'723'999), "01:02:03");
    EXPECT_EQ(transcriptClockLabel(-1), "00:00:00");
    EXPECT_EQ(transcriptClockLabel(100 * 3'600'000LL), "100:00:00");
}

class TranscriptCommandTest : public ::testing::Test {
protected:
    testing::TempState state;
    testing::CLIRunner cli;
    std::filesystem::path database = state.root() / "library.db";
    Transcription meeting;
    Transcription untimed;

    void SetUp() override {
        meeting.fileName = "Standup";
        meeting.sourceType = Transcription::SourceType::meeting;
        meeting.createdAt = Date::fromMillisecondsSince1970(1'780'000'000'000);
        meeting.updatedAt = meeting.createdAt;
        meeting.status = Transcription::TranscriptionStatus::completed;
        untimed = meeting;
        untimed.id = UUID();
        untimed.fileName = "notes.m4a";
        untimed.sourceType = Transcription::SourceType::podcast;

        DatabaseManager manager(database);
        manager.dbQueue()->write([&](Database& db) {
            meeting.insert(db);
            untimed.insert(db);
            // Lines 10 s apart, 5 s long; the last one an hour in.
            for (std::int64_t seq = 0; seq < 8; ++seq) {
                Segment segment;
                segment.transcriptionId = meeting.id;
                segment.seq = seq;
                segment.startMs = seq == 7 ? 3'723'000 : seq * 10'000;
                segment.endMs = *segment.startMs + 5'000;
                if (seq % 2 == 0) segment.speaker = "S1";
                segment.text = "line " + std::to_string(seq);
                segment.segmenterVersion = 1;
                segment.insert(db);
            }
            for (std::int64_t seq = 0; seq < 5; ++seq) {
                Segment segment;
                segment.transcriptionId = untimed.id;
                segment.seq = seq;
                segment.text = "untimed " + std::to_string(seq);
                segment.segmenterVersion = 1;
                segment.insert(db);
            }
        });
    }

    testing::CLIResult transcript(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "transcript");
        arguments.push_back("--database");
        arguments.push_back(database.string());
        return cli.run(arguments);
    }
};

TEST_F(TranscriptCommandTest, OptionChecksAreUsageErrors) {
    const std::pair<std::vector<std::string>, std::string_view> cases[] = {
        {{"--around", "1:30"}, clockMessage},
        {{"--around", "00:00:60"}, clockMessage},
        {{"--around", "-5"}, aroundMessage},
        {{"--window", "1e300h"}, "--window is too large."},
        {{"--around", "5", "--around-seq", "-1"}, "--around and --around-seq are mutually exclusive."},
        {{"--around-seq", "-1"}, "--around-seq must be >= 0."},
        {{"--context", "-1"}, "--context must be >= 0."},
        {{"--json", "--envelope", "--window", "x"}, windowMessage},
        {{"--json", "--envelope"}, "--json and --envelope are mutually exclusive."},
    };
    for (const auto& [options, message] : cases) {
        std::vector<std::string> arguments{meeting.id.uuidString()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const auto result = transcript(arguments);
        EXPECT_EQ(result.exitCode, 2) << message;
        EXPECT_THAT(result.standardError, HasSubstr(std::string(message)));
        EXPECT_EQ(result.standardOutput, "") << message;
    }
}

TEST_F(TranscriptCommandTest, SlicesBySequenceTimeOrWhole) {
    auto result = transcript({meeting.id.uuidString(), "--around-seq", "1", "--context", "4"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput,
              "[00:00:00] S1: line 0\n[00:00:10] line 1\n[00:00:20] S1: line 2\n[00:00:30] line 3\n"
              "[00:00:40] S1: line 4\n[00:00:50] line 5\n");

    // Lines touching 01:02:03 ± 30 s; the title matches without regard to case.
    result = transcript({"standup", "--around", "01:02:03"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "[01:02:03] line 7\n");

    // No line touches the window: the hint, and success.
    result = transcript({meeting.id.uuidString(), "--around", "00:10:00", "--window", "5s"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput, "No indexed transcript segments found. Run `tolvane-cli search-reindex`.\n");
    result = transcript({meeting.id.uuidString(), "--around", "600000", "--json"});
    EXPECT_EQ(result.exitCode, 0);
    const auto empty = nlohmann::json::parse(result.standardOutput);
    EXPECT_EQ(empty["segments"], nlohmann::json::array());
    EXPECT_EQ(empty["source"], "meeting");
    EXPECT_EQ(empty["title"], "Standup");
    EXPECT_EQ(empty["recordedAt"], "2026-05-28T20:26:40Z");
    EXPECT_EQ(empty["transcriptionId"], meeting.id.uuidString());

    // An untimed transcript: its first three lines for any position, labelled by seq.
    result = transcript({untimed.id.uuidString(), "--around", "99:00:00"});
    EXPECT_EQ(result.standardOutput, "[#0] untimed 0\n[#1] untimed 1\n[#2] untimed 2\n");
    result = transcript({untimed.id.uuidString(), "--envelope"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    const auto envelope = nlohmann::json::parse(result.standardOutput);
    EXPECT_EQ(envelope["ok"], true);
    EXPECT_EQ(envelope["command"], "transcript");
    EXPECT_EQ(envelope["data"]["source"], "url");
    ASSERT_EQ(envelope["data"]["segments"].size(), 5u);
    EXPECT_EQ(envelope["data"]["segments"][4],
              (nlohmann::json{{"seq", 4}, {"startMs", nullptr}, {"endMs", nullptr}, {"speaker", nullptr},
                              {"text", "untimed 4"}, {"segmenterVersion", 1}}));

    // A lookup failure with --json is the failure envelope on stdout.
    result = transcript({"no-such-title", "--json"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(nlohmann::json::parse(result.standardOutput)["errorType"], "lookup");
}

// A record without a transcript says why, with its status and error, and
// exits 1 (in JSON mode as the failure envelope); the index hint is only for
// records whose text is there but not indexed.
TEST_F(TranscriptCommandTest, RecordsWithoutATranscriptSayWhy) {
    const auto record = [&](std::string name, Transcription::TranscriptionStatus status,
                            std::optional<std::string> errorMessage, std::optional<std::string> text) {
        Transcription t = meeting;
        t.id = UUID();
        t.fileName = std::move(name);
        t.sourceType = Transcription::SourceType::file;
        t.status = status;
        t.errorMessage = std::move(errorMessage);
        t.cleanTranscript = std::move(text);
        DatabaseManager manager(database);
        manager.dbQueue()->write([&](Database& db) { t.insert(db); });
        return t.id.uuidString();
    };
    using Status = Transcription::TranscriptionStatus;
    const std::pair<std::string, std::string> cases[] = {
        {record("broken.wav", Status::error, "Audio conversion failed: broken.wav: Invalid data found when processing input",
                std::nullopt),
         "Error: Transcription \"broken.wav\" has no transcript: its status is error (Audio conversion failed: "
         "broken.wav: Invalid data found when processing input).\n"},
        {record("stopped.wav", Status::cancelled, std::nullopt, std::nullopt),
         "Error: Transcription \"stopped.wav\" has no transcript: its status is cancelled.\n"},
        {record("running.wav", Status::processing, std::nullopt, std::nullopt),
         "Error: Transcription \"running.wav\" has no transcript yet: its status is processing.\n"},
        {record("silence.wav", Status::completed, std::nullopt, "  "),
         "Error: Transcription \"silence.wav\" is empty: it completed without any transcript text.\n"},
    };
    for (const auto& [id, message] : cases) {
        auto result = transcript({id});
        EXPECT_EQ(result.exitCode, 1) << message;
        EXPECT_EQ(result.standardOutput, "") << message;
        EXPECT_EQ(result.standardError, message);
        result = transcript({id, "--json"});
        EXPECT_EQ(result.exitCode, 1) << message;
        const auto envelope = nlohmann::json::parse(result.standardOutput);
        EXPECT_EQ(envelope["ok"], false);
        EXPECT_EQ(envelope["errorType"], "runtime");
    }

    // Text that is not indexed yet keeps the hint to rebuild the index.
    const auto unindexed = record("unindexed.wav", Status::completed, std::nullopt, "words not yet indexed");
    const auto result = transcript({unindexed});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "No indexed transcript segments found. Run `tolvane-cli search-reindex`.\n");
}

}  // namespace
}  // namespace tolvane
