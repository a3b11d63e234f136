// `tolvane-cli history` listings run as a user would, over seeded databases.

#include "core/attribution/SpeakerAttributionResolver.hpp"
#include "core/attribution/SpeakerCorrectionService.hpp"
#include "core/database/Database.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/dictation/DictationRepository.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/transcription/TranscriptSegmenter.hpp"
#include "core/transcription/TranscriptionRepository.hpp"
#include "platform/fs/FileSystem.hpp"
#include "tests/cli/AppServicesRecorder.hpp"
#include "tests/support/CLIRunner.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tolvane {
namespace {

using testing::CLIResult;
using testing::CLIRunner;
using testing::TempState;

class HistoryTest : public ::testing::Test {
protected:
    TempState state;
    std::string database = (state.root() / "library.db").string();
    CLIRunner cli;

    CLIResult history(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "history");
        arguments.push_back("--database");
        arguments.push_back(database);
        return cli.run(arguments);
    }

    void seedTranscriptions() {
        DatabaseManager manager(database);
        TranscriptionRepository repo(manager.dbQueue());
        const auto add = [&](std::string name, std::int64_t minute, auto&& edit) {
            Transcription t;
            t.createdAt = Date::fromMillisecondsSince1970(1'700'000'000'000 + minute * 60'000);
            t.updatedAt = t.createdAt;
            t.fileName = std::move(name);
            t.status = Transcription::TranscriptionStatus::completed;
            edit(t);
            repo.save(t);
        };
        add("cv.m4a", 1, [](Transcription& t) {
            t.rawTranscript = "Mon R\xC3\xA9sum\xC3\xA9";
            t.durationMs = 125'000;
            t.isFavorite = true;
        });
        add("jp.m4a", 2, [](Transcription& t) {
            t.rawTranscript = "\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE8\xAD\xB0\xE4\xBA\x8B\xE9\x8C\xB2\xE3\x81\xA7\xE3\x81\x99";
        });
        add("clip.mp4", 3, [](Transcription& t) {
            t.sourceType = Transcription::SourceType::youtube;
            t.channelName = "Orbital Channel";
        });
        add("draft.m4a", 4, [](Transcription& t) {
            t.titleOverride = "Budget Review";
            t.status = Transcription::TranscriptionStatus::processing;
        });
    }
};

std::vector<std::string> jsonFileNames(const std::string& output) {
    std::vector<std::string> names;
    for (const auto& item : nlohmann::json::parse(output)) names.push_back(item.at("fileName").get<std::string>());
    return names;
}

TEST_F(HistoryTest, SearchTranscriptionsMatchesUnicodeChannelAndTitleOverride) {
    seedTranscriptions();
    const struct {
        const char* query;
        std::vector<std::string> names;
    } cases[] = {
        {"RESUME", {"cv.m4a"}},
        {"\xEF\xBC\xB2\xEF\xBC\xA5\xEF\xBC\xB3\xEF\xBC\xB5\xEF\xBC\xAD\xEF\xBC\xA5", {"cv.m4a"}},
        {"\xE8\xAD\xB0\xE4\xBA\x8B", {"jp.m4a"}},
        {"orbital", {"clip.mp4"}},
        {"budget", {"draft.m4a"}},
    };
    for (const auto& c : cases) {
        const auto result = history({"search-transcriptions", c.query, "--json"});
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(jsonFileNames(result.standardOutput), c.names) << c.query;
    }

    const auto human = history({"search-transcriptions", "resume"});
    EXPECT_NE(human.standardOutput.find("] cv.m4a (2m 5s) [completed] *  ("), std::string::npos) << human.standardOutput;
    EXPECT_NE(human.standardOutput.find("\n\n1 result(s)\n"), std::string::npos);

    EXPECT_EQ(history({"search-transcriptions", "   "}).standardOutput, "No transcriptions matching \"   \".\n");
    EXPECT_EQ(history({"search-transcriptions", "   ", "--json"}).standardOutput, "[]\n");
}

TEST_F(HistoryTest, TranscriptionListing) {
    seedTranscriptions();
    {
        Transcription remote;
        remote.createdAt = Date::fromMillisecondsSince1970(1'700'000'000'000);
        remote.updatedAt = remote.createdAt;
        remote.fileName = "\x1b]52;c;aGk=\x07title";
        remote.status = Transcription::TranscriptionStatus::completed;
        DatabaseManager manager(database);
        TranscriptionRepository(manager.dbQueue()).save(remote);
    }
    const auto listing = history({"transcriptions"});
    EXPECT_EQ(listing.exitCode, 0);
    EXPECT_NE(listing.standardOutput.find("] draft.m4a (\xE2\x80\x94) [processing]  ("), std::string::npos)
        << listing.standardOutput;
    EXPECT_EQ(listing.standardOutput.find("result(s)"), std::string::npos);
    // A remote title reaches the terminal escaped.
    EXPECT_NE(listing.standardOutput.find("] \\x1b]52;c;aGk=\\x07title (\xE2\x80\x94) [completed]"), std::string::npos)
        << listing.standardOutput;
    EXPECT_EQ(listing.standardOutput.find('\x1b'), std::string::npos);
    EXPECT_EQ(jsonFileNames(history({"transcriptions", "--json", "--limit", "2"}).standardOutput),
              (std::vector<std::string>{"draft.m4a", "clip.mp4"}));
    EXPECT_EQ(history({"transcriptions", "--limit", "-1"}).standardOutput, "No transcriptions found.\n");
    EXPECT_EQ(history({"transcriptions", "--limit", "0", "--json"}).standardOutput, "[]\n");
}

TEST_F(HistoryTest, DictationListingsAndSearch) {
    {
        DatabaseManager manager(database);
        DictationRepository repo(manager.dbQueue());
        const auto add = [&](std::string raw, std::optional<std::string> clean, Dictation::DictationStatus status,
                             std::int64_t minute, bool preferRaw = false) {
            Dictation d;
            d.createdAt = Date::fromMillisecondsSince1970(1'700'000'000'000 + minute * 60'000);
            d.updatedAt = d.createdAt;
            d.rawTranscript = std::move(raw);
            d.cleanTranscript = std::move(clean);
            d.status = status;
            d.durationMs = 999;
            d.displayRawTranscript = preferRaw;
            repo.save(d);
        };
        add(std::string(81, 'x'), std::nullopt, Dictation::DictationStatus::completed, 1);
        add("raw words", "clean words", Dictation::DictationStatus::completed, 2, true);
        add("broken", std::nullopt, Dictation::DictationStatus::error, 3);
    }
    const auto listing = history({"dictations"});
    EXPECT_EQ(listing.exitCode, 0) << listing.standardError;
    EXPECT_NE(listing.standardOutput.find("] (0s) [failed] broken  ("), std::string::npos) << listing.standardOutput;
    EXPECT_NE(listing.standardOutput.find("] (0s) raw words  ("), std::string::npos);
    EXPECT_NE(listing.standardOutput.find("] (0s) " + std::string(80, 'x') + "...  ("), std::string::npos);
    EXPECT_NE(listing.standardOutput.find("\n\nTotal: 2 dictations\n"), std::string::npos);

    // `history` alone is `history dictations`.
    EXPECT_EQ(cli.run({"history", "--database", database}).standardOutput, listing.standardOutput);

    const auto search = history({"search", "WORDS"});
    EXPECT_NE(search.standardOutput.find("] raw words\n\n1 result(s)\n"), std::string::npos) << search.standardOutput;
    EXPECT_EQ(history({"search", "   "}).standardOutput, "No results for \"   \".\n");
    // After "--" a query may begin with a dash.
    EXPECT_EQ(history({"search", "--", "-ish"}).standardOutput, "No results for \"-ish\".\n");
    EXPECT_EQ(history({"dictations", "--json", "--limit", "1"}).standardOutput.front(), '[');
    EXPECT_EQ(nlohmann::json::parse(history({"dictations", "--json", "--limit", "-1"}).standardOutput).size(), 3u);
}

// Someone else holding the usual scratch folder name locks nobody out: the
// command works in a private folder beside it and logs the fall-back.
TEST_F(HistoryTest, BlockedScratchFolderFallsBackBesideIt) {
    const auto usual = state.tmp() / ("tolvane-" + std::to_string(::getuid()));
    std::ofstream(usual) << "not a folder";
    const auto listing = history({"dictations"});
    EXPECT_EQ(listing.exitCode, 0) << listing.standardError;
    EXPECT_EQ(listing.standardError, "");
    bool fellBack = false;
    for (const auto& entry : std::filesystem::directory_iterator(state.tmp())) {
        fellBack = fellBack || entry.path().filename().string().starts_with(usual.filename().string() + "-");
    }
    EXPECT_TRUE(fellBack);
    const auto log = platform::readFile(state.stateDir() / "logs" / "tolvane.log");
    EXPECT_NE(log.find("warning com.tolvane.core/FileSystem: scratch_folder_taken_using_fallback"), std::string::npos)
        << log;

    if (::geteuid() == 0) {  // another user's folder in its place
        std::filesystem::remove(usual);
        std::filesystem::create_directory(usual);
        ASSERT_EQ(::chown(usual.c_str(), 65534, 65534), 0);
        EXPECT_EQ(history({"dictations"}).exitCode, 0);
    }

    // A private runtime folder is preferred.
    const auto runtime = state.root() / "run";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    const auto withRuntime =
        cli.run({"history", "dictations", "--database", database}, std::nullopt, {{"XDG_RUNTIME_DIR", runtime.string()}});
    EXPECT_EQ(withRuntime.exitCode, 0) << withRuntime.standardError;
    EXPECT_TRUE(std::filesystem::is_directory(runtime / "tolvane"));
}

TEST_F(HistoryTest, FailuresFollowTheOutputContract) {
    const std::string folder = state.root().string();
    const auto human = cli.run({"history", "transcriptions", "--database", folder});
    EXPECT_EQ(human.exitCode, 1);
    EXPECT_EQ(human.standardOutput, "");
    EXPECT_FALSE(human.standardError.empty());
    const auto json = cli.run({"history", "transcriptions", "--json", "--database", folder});
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_EQ(nlohmann::json::parse(json.standardOutput).at("ok"), false);
    EXPECT_EQ(history({"search", "--json"}).exitCode, 2);
}

// A correction row written by a newer build: the program reads the automatic
// transcript instead of failing every listing, rebuild and export.
TEST_F(HistoryTest, AHistoryRowOfANewerBuildKeepsTheLibraryReadable) {
    Transcription t;
    t.createdAt = Date::fromMillisecondsSince1970(1'700'000'000'000);
    t.updatedAt = t.createdAt;
    t.fileName = "standup.m4a";
    t.status = Transcription::TranscriptionStatus::completed;
    t.rawTranscript = "Hello big world";
    t.speakers = std::vector<SpeakerInfo>{{"S1", "Ana"}, {"S2", "Bo"}};
    t.wordTimestamps = std::vector<WordTimestamp>{
        {"Hello", 0, 300, 0.9, "S1"}, {"big", 1000, 1300, 0.9, "S2"}, {"world", 1400, 1700, 0.9, "S2"}};
    t.transcriptSegments = TranscriptSegmenter::materializeSegments(*t.wordTimestamps, t.speakers);
    {
        DatabaseManager manager(database);
        TranscriptionRepository(manager.dbQueue()).save(t);
        const auto& second = t.transcriptSegments->at(1);
        SpeakerCorrectionService(manager.dbQueue())
            .apply(t.id, SpeakerCorrectionCommand::editText({{second.id}, second.wordRange}, "large world"),
                   SpeakerAttributionResolver::fingerprint(t), 0);
        manager.dbQueue()->write([&](Database& db) {
            db.execute("UPDATE speaker_corrections SET payload = json_set(payload, '$.version', 4)");
        });
    }
    const auto listed = history({"transcriptions", "--json"});
    ASSERT_EQ(listed.exitCode, 0) << listed.standardError;
    EXPECT_EQ(jsonFileNames(listed.standardOutput), std::vector<std::string>{"standup.m4a"});
    const auto found = history({"search-transcriptions", "world", "--json"});
    ASSERT_EQ(found.exitCode, 0) << found.standardError;
    EXPECT_EQ(jsonFileNames(found.standardOutput), std::vector<std::string>{"standup.m4a"});
    const auto reindex = cli.run({"search-reindex", "--json", "--database", database});
    ASSERT_EQ(reindex.exitCode, 0) << reindex.standardError;
    EXPECT_EQ(nlohmann::json::parse(reindex.standardOutput).at("transcriptionsIndexed"), 1);
    const auto exported = cli.run({"export", t.id.uuidString(), "--stdout", "--database", database});
    ASSERT_EQ(exported.exitCode, 0) << exported.standardError;
    EXPECT_NE(exported.standardOutput.find("big world"), std::string::npos) << exported.standardOutput;
}

// The listings take the library from the command's application stack and
// build nothing else: no speech runtime, and none of the model, media or
// network libraries is loaded.
TEST_F(HistoryTest, ListingsBuildTheLibraryAndNoSpeechRuntime) {
    seedTranscriptions();
    testing::AppServicesRecorder built;
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> services;
    };
    const std::vector<Case> cases = {
        {{"transcriptions"}, {"database", "transcriptionLibrary"}},
        {{"search-transcriptions", "budget"}, {"database", "transcriptionLibrary"}},
        {{"dictations", "--json"}, {"database", "dictationRepository"}},
        {{"delete-transcription", "00000000"}, {"database", "transcriptionRepository"}},
    };
    for (const auto& [arguments, services] : cases) {
        const CLIResult result = history(arguments);
        EXPECT_EQ(built.take(), services) << ::testing::PrintToString(arguments) << result.standardError;
    }

    // What the loader maps shows only in a process of its own.
    const CLIResult listing = CLIRunner::program().run({"history", "transcriptions", "--database", database},
                                                       std::nullopt, {{"LD_DEBUG", "files"}});
    EXPECT_EQ(listing.exitCode, 0);
    ASSERT_NE(listing.standardError.find("file=libsqlite3.so"), std::string::npos) << "no loader trace";
    for (const char* library : {"libcurl", "libcrypto", "libssl", "libopenblas", "libavformat", "libavcodec",
                                "libswresample", "libsoxr", "libkissfft"}) {
        EXPECT_EQ(listing.standardError.find(std::string("file=") + library), std::string::npos) << library;
    }
}

}  // namespace
}  // namespace tolvane
