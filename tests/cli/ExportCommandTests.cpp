// `tolvane-cli export`: the program against a seeded database in a
// temporary state folder.

#include "base/UTF8.hpp"
#include "core/attribution/SpeakerAttributionResolver.hpp"
#include "core/attribution/SpeakerCorrectionService.hpp"
#include "core/database/Database.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/transcription/TranscriptSegmenter.hpp"
#include "core/transcription/Transcription.hpp"
#include "platform/fs/FileSystem.hpp"
#include "tests/support/CLIRunner.hpp"
#include "tests/support/TempState.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr std::string_view weeklySRT =
    "1\n00:00:05,000 --> 00:00:05,900\nAlice: Hello there.\n\n"
    "2\n01:02:03,456 --> 01:02:04,500\nBob: Second <speaker> & co.\n";
constexpr std::string_view weeklyText =
    "Weekly sync.m4a\nDuration: 1:02:05\n\nAlice:\n[0:05] Hello there.\n\nBob:\n[1:02:03] Second <speaker> & co.";

Transcription named(std::string fileName) {
    Transcription t;
    t.fileName = std::move(fileName);
    t.createdAt = Date::fromMillisecondsSince1970(1'780'000'000'000);
    t.updatedAt = t.createdAt;
    t.status = Transcription::TranscriptionStatus::completed;
    return t;
}

class ExportCommandTest : public ::testing::Test {
protected:
    testing::TempState state;
    testing::CLIRunner cli;
    fs::path database = state.root() / "library.db";
    fs::path work = state.root() / "work";
    Transcription weekly = named("Weekly sync.m4a");
    Transcription oddName = named("a/b:c.wav");
    Transcription separators = named(" / : .wav");

    void SetUp() override {
        platform::createDirectories(work);
        cli.setWorkingDirectory(work);
        weekly.wordTimestamps = std::vector<WordTimestamp>{
            {"Hello", 5000, 5400, 0.9, "S1"},
            {"there.", 5400, 5900, 0.9, "S1"},
            {"Second", 3'723'456, 3'723'700, 0.9, "S2"},
            {"<speaker>", 3'723'700, 3'724'000, 0.9, "S2"},
            {"&", 3'724'000, 3'724'200, 0.9, "S2"},
            {"co.", 3'724'200, 3'724'500, 0.9, "S2"},
        };
        weekly.cleanTranscript = "Hello there. Second <speaker> & co.";
        weekly.speakers = std::vector<SpeakerInfo>{{"S1", "Alice"}, {"S2", "Bob"}};
        weekly.durationMs = 3'725'000;
        weekly.sourceURL = "https://example.com/a/b";
        DatabaseManager manager(database);
        manager.dbQueue()->write([&](Database& db) {
            weekly.insert(db);
            oddName.insert(db);
            separators.insert(db);
        });
    }

    testing::CLIResult exportRecord(const Transcription& t, std::vector<std::string> options = {}) {
        std::vector<std::string> arguments{"export", t.id.uuidString()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back("--database");
        arguments.push_back(database.string());
        return cli.run(arguments);
    }
};

TEST_F(ExportCommandTest, WritesTheDefaultFileIntoTheCurrentFolder) {
    auto result = exportRecord(weekly);
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "Exported to " + (work / "Weekly sync.txt").string() + "\n");
    EXPECT_EQ(platform::readFile(work / "Weekly sync.txt"), weeklyText);

    struct Case {
        const Transcription* record;
        const char* format;
        const char* fileName;
    };
    const Case cases[] = {
        {&weekly, "markdown", "Weekly sync.md"}, {&weekly, "dapt", "Weekly sync.dapt.xml"},
        {&weekly, "srt", "Weekly sync.srt"},     {&weekly, "vtt", "Weekly sync.vtt"},
        {&weekly, "json", "Weekly sync.json"},   {&oddName, "txt", "a b c.txt"},
        {&separators, "txt", "transcript.txt"},
    };
    for (const auto& c : cases) {
        result = exportRecord(*c.record, {"-f", c.format});
        ASSERT_EQ(result.exitCode, 0) << c.format << ": " << result.standardError;
        EXPECT_EQ(result.standardOutput, "Exported to " + (work / c.fileName).string() + "\n");
        EXPECT_TRUE(fs::is_regular_file(work / c.fileName)) << c.fileName;
    }
    EXPECT_EQ(platform::readFile(work / "Weekly sync.srt"), weeklySRT);
    EXPECT_THAT(platform::readFile(work / "Weekly sync.dapt.xml"), HasSubstr("<p>Second &lt;speaker&gt; &amp; co.</p>"));

    // The file written is exactly what --stdout prints, less its one line break.
    for (const char* format : {"markdown", "dapt", "json", "vtt"}) {
        const auto printed = exportRecord(weekly, {"--format", format, "--stdout"});
        ASSERT_EQ(printed.exitCode, 0) << printed.standardError;
        const std::string extension = std::string(format) == "markdown" ? "md"
                                      : std::string(format) == "dapt"   ? "dapt.xml"
                                                                        : format;
        EXPECT_EQ(printed.standardOutput, platform::readFile(work / ("Weekly sync." + extension)) + "\n") << format;
    }

    // A second export to the same path replaces the first.
    platform::replaceItem(work / "Weekly sync.txt", std::string("stale"));
    ASSERT_EQ(exportRecord(weekly).exitCode, 0);
    EXPECT_EQ(platform::readFile(work / "Weekly sync.txt"), weeklyText);
}

TEST_F(ExportCommandTest, RemoteTitlesMakeSafeNamesThatFitAndEscapedLines) {
    Transcription escape = named("\x1b]52;c;aGk=\x07title");
    escape.rawTranscript = "Hi.";
    std::string longTitle;
    for (int i = 0; i < 2500; ++i) longTitle += "\xC3\xA9";  // 5,000 bytes of two-byte characters
    Transcription tooLong = named(longTitle + "x.mp3");
    tooLong.rawTranscript = "Long.";
    Transcription tooLongPlain = named(std::string(5000, 'a') + ".mp3");  // 5,000 characters
    tooLongPlain.rawTranscript = "Long.";
    DatabaseManager(database).dbQueue()->write([&](Database& db) {
        escape.insert(db);
        tooLong.insert(db);
        tooLongPlain.insert(db);
    });

    const auto result = exportRecord(escape);
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "Exported to " + (work / "]52;c;aGk= title.txt").string() + "\n");
    EXPECT_TRUE(fs::exists(work / "]52;c;aGk= title.txt"));

    for (const char* format : {"txt", "dapt"}) {
        const auto cut = exportRecord(tooLong, {"--format", format});
        ASSERT_EQ(cut.exitCode, 0) << format << ": " << cut.standardError;
        const std::string name = fs::path(cut.standardOutput.substr(12, cut.standardOutput.size() - 13)).filename();
        ASSERT_TRUE(fs::exists(work / name)) << name;
        EXPECT_LE(name.size() + platform::replacementTemporaryNameBytes, platform::maximumFileNameBytes) << name;
        EXPECT_TRUE(name.starts_with("\xC3\xA9\xC3\xA9")) << name;
        EXPECT_TRUE(isValidUTF8(name)) << "a character was split";
    }
    const auto plain = exportRecord(tooLongPlain);
    ASSERT_EQ(plain.exitCode, 0) << plain.standardError;
    const std::string plainName = fs::path(plain.standardOutput.substr(12, plain.standardOutput.size() - 13)).filename();
    EXPECT_TRUE(fs::exists(work / plainName)) << plainName;
    EXPECT_EQ(plainName.size() + platform::replacementTemporaryNameBytes, platform::maximumFileNameBytes) << plainName;
}

TEST_F(ExportCommandTest, OutputPathsAndStandardOutput) {
    auto result = exportRecord(weekly, {"--output", "~/x/y.txt"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "Exported to " + (state.home() / "x" / "y.txt").string() + "\n");
    EXPECT_EQ(platform::readFile(state.home() / "x" / "y.txt"), weeklyText);

    result = exportRecord(weekly, {"-o", "rel/out.srt", "-f", "srt"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "Exported to " + (work / "rel" / "out.srt").string() + "\n");

    // --stdout wins: nothing is created.
    result = exportRecord(weekly, {"--stdout", "--output", (state.root() / "never" / "here.srt").string(), "-f", "srt"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, std::string(weeklySRT) + "\n");
    EXPECT_FALSE(fs::exists(state.root() / "never"));

    result = exportRecord(weekly, {"--format", "docx"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.standardOutput, "");
}

TEST_F(ExportCommandTest, JSONCarriesTheCorrectionKeysAndFailuresFollowTheFormat) {
    auto result = exportRecord(weekly, {"--stdout", "--format", "json"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    ASSERT_TRUE(result.standardOutput.ends_with("}\n"));
    EXPECT_FALSE(result.standardOutput.ends_with("\n\n"));
    const auto object = nlohmann::json::parse(result.standardOutput);
    EXPECT_EQ(object["speakerCorrectionsApplied"], false);
    EXPECT_EQ(object["speakerCorrectionRevision"], 0);
    EXPECT_EQ(object["id"], weekly.id.uuidString());
    EXPECT_EQ(object["createdAt"], "2026-05-28T20:26:40Z");
    // Pretty, sorted keys, "/" escaped.
    EXPECT_THAT(result.standardOutput, HasSubstr("\"sourceURL\" : \"https:\\/\\/example.com\\/a\\/b\""));
    EXPECT_LT(result.standardOutput.find("\"speakerCorrectionRevision\""),
              result.standardOutput.find("\"speakerCorrectionsApplied\""));

    result = cli.run({"export", "ffffffff", "--stdout", "--format", "json", "--database", database.string()});
    EXPECT_EQ(result.exitCode, 1);
    const auto envelope = nlohmann::json::parse(result.standardOutput);
    EXPECT_EQ(envelope["ok"], false);
    EXPECT_EQ(envelope["errorType"], "lookup");

    result = cli.run({"export", "ffffffff", "--stdout", "--database", database.string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_THAT(result.standardError, HasSubstr("ffffffff"));

    // Without --stdout a JSON export fails in text too, and writes nothing.
    result = cli.run({"export", "ffffffff", "--format", "json", "--database", database.string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_TRUE(fs::is_empty(work));
}

// Only a completed transcription exports; a failed one says its status and
// error and writes nothing.
TEST_F(ExportCommandTest, AFailedTranscriptionDoesNotExport) {
    Transcription failed = named("broken.mp3");
    failed.status = Transcription::TranscriptionStatus::error;
    failed.errorMessage = "Audio conversion failed: broken.mp3: Invalid data found when processing input";
    {
        DatabaseManager manager(database);
        manager.dbQueue()->write([&](Database& db) { failed.insert(db); });
    }
    const std::string message =
        "Transcription \"broken.mp3\" has no transcript: its status is error (Audio conversion failed: broken.mp3: "
        "Invalid data found when processing input).";
    auto result = exportRecord(failed);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "Error: " + message + "\n");
    EXPECT_TRUE(fs::is_empty(work));

    result = exportRecord(failed, {"--stdout", "--format", "json"});
    EXPECT_EQ(result.exitCode, 1);
    const auto envelope = nlohmann::json::parse(result.standardOutput);
    EXPECT_EQ(envelope["ok"], false);
    EXPECT_EQ(envelope["error"], message);
}

// Corrections made through the correction service reach every format of the
// program, which installs the attribution read path at start-up.
TEST_F(ExportCommandTest, EveryFormatShowsTheCorrectedSpeakers) {
    weekly.transcriptSegments = TranscriptSegmenter::materializeSegments(*weekly.wordTimestamps, weekly.speakers);
    {
        DatabaseManager manager(database);
        manager.dbQueue()->write([&](Database& db) { ASSERT_TRUE(weekly.update(db)); });
        SpeakerCorrectionService corrections(manager.dbQueue());
        const auto fingerprint = SpeakerAttributionResolver::fingerprint(weekly);
        corrections.apply(weekly.id, SpeakerCorrectionCommand::rename("S1", "Carol"), fingerprint, 0);
        corrections.apply(weekly.id, SpeakerCorrectionCommand::rename("S2", "Carol"), fingerprint, 1);
    }
    for (const char* format : {"txt", "markdown", "srt", "vtt", "dapt", "json"}) {
        const auto result = exportRecord(weekly, {"--stdout", "-f", format});
        ASSERT_EQ(result.exitCode, 0) << format << ": " << result.standardError;
        EXPECT_THAT(result.standardOutput, HasSubstr("Carol")) << format;
        EXPECT_THAT(result.standardOutput, ::testing::Not(HasSubstr("Alice"))) << format;
        if (std::string(format) == "json") {
            const auto object = nlohmann::json::parse(result.standardOutput);
            EXPECT_EQ(object["speakerCorrectionsApplied"], true);
            EXPECT_EQ(object["speakerCorrectionRevision"], 2);
        }
    }
    // Runs follow speaker ids: two runs, both named Carol.
    const auto text = exportRecord(weekly, {"--stdout"});
    EXPECT_THAT(text.standardOutput, HasSubstr("Carol:\n[0:05] Hello there.\n\nCarol:\n[1:02:03]"));
}

}  // namespace
}  // namespace tolvane
