// Several processes on one library file: tolvane-cli and a helper process
// that holds the write lock or stops a rebuild half-way. Commands run in this
// process beside the helper; where several commands run at once, or as
// another user, each is a process of the built program.

#include "core/database/Database.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/transcription/SegmentRepository.hpp"
#include "core/transcription/Transcription.hpp"
#include "platform/process/ChildProcess.hpp"
#include "tests/cli/HelperPaths.hpp"
#include "tests/support/CLIRunner.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <future>
#include <thread>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::CLIResult;
using testing::CLIRunner;
using testing::TempState;

// A helper process that reports on standard output when it has reached the
// state a test waits for.
class Helper {
public:
    explicit Helper(std::vector<std::string> arguments) : child_(configuration(std::move(arguments))) {}

    ~Helper() { kill(); }

    // Drains the helper's output until it prints `line`; false when it ended
    // or a generous bound passed first.
    bool waitForLine(const std::string& line) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (last_ != line) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (child_.waitFor(std::chrono::milliseconds(20)) == platform::WaitEvent::exited) return last_ == line;
        }
        return true;
    }

    void kill() {
        if (child_.sendSignal(SIGKILL)) child_.wait();
    }

private:
    platform::ProcessConfiguration configuration(std::vector<std::string> arguments) {
        platform::ProcessConfiguration c;
        c.executable = testing::libraryTestHelperPath();
        c.arguments = std::move(arguments);
        c.standardInput = platform::ProcessInput::null();
        c.standardOutput = platform::ProcessOutput::lines([this](std::string_view line) { last_ = line; });
        return c;
    }

    std::string last_;
    platform::ChildProcess child_;
};

std::int64_t integer(const fs::path& database, const std::string& sql) {
    auto queue = DatabaseQueue::open(database);
    return queue->read([&](Database& db) { return db.fetchInt64(sql).value_or(-1); });
}

class LibraryConcurrencyTest : public ::testing::Test {
protected:
    TempState state;
    CLIRunner cli;
    CLIRunner program = CLIRunner::program();
    fs::path folder = state.root() / "library";
    fs::path database = folder / "library.db";

    void SetUp() override { fs::create_directories(folder); }

    // `count` completed transcriptions of three lines each.
    void seed(int count) {
        const DatabaseManager manager(database);
        manager.dbQueue()->write([&](Database& db) {
            for (int i = 0; i < count; ++i) {
                Transcription t;
                t.fileName = "recording-" + std::to_string(i) + ".m4a";
                t.status = Transcription::TranscriptionStatus::completed;
                t.cleanTranscript = "The budget review number " + std::to_string(i) +
                                    " went well.\n\nWe agreed on the plan.\n\nThe harbour opens on Monday.";
                t.insert(db);
            }
        });
    }

    CLIResult run(std::vector<std::string> arguments) { return cli.run(withDatabase(std::move(arguments))); }
    CLIResult runAsProcess(std::vector<std::string> arguments) {
        return program.run(withDatabase(std::move(arguments)));
    }
    std::vector<std::string> withDatabase(std::vector<std::string> arguments) const {
        arguments.push_back("--database");
        arguments.push_back(database.string());
        return arguments;
    }

    std::int64_t segmentCount() { return integer(database, "SELECT COUNT(*) FROM segments"); }
};

TEST_F(LibraryConcurrencyTest, ReadCommandsSucceedWhileAnotherProcessHoldsAWrite) {
    seed(20);
    ASSERT_EQ(run({"search-reindex"}).exitCode, 0);
    Helper holder({"hold", database.string(), "immediate"});
    ASSERT_TRUE(holder.waitForLine("locked"));

    const auto search = run({"search", "harbour", "--json", "--limit", "100"});
    EXPECT_EQ(search.exitCode, 0) << search.standardError;
    EXPECT_EQ(nlohmann::json::parse(search.standardOutput).size(), 20u);
    const auto transcriptions = run({"history", "transcriptions", "--json", "--limit", "100"});
    EXPECT_EQ(transcriptions.exitCode, 0) << transcriptions.standardError;
    EXPECT_EQ(nlohmann::json::parse(transcriptions.standardOutput).size(), 20u);
    const auto dictations = run({"history", "dictations", "--json"});
    EXPECT_EQ(dictations.exitCode, 0) << dictations.standardError;
    holder.kill();
    // The holder never committed: its change is rolled back, the file is whole.
    EXPECT_EQ(integer(database, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'held_by_helper'"), 0);
}

TEST_F(LibraryConcurrencyTest, ReadCommandsAndASecondRebuildSucceedDuringARebuild) {
    seed(1500);
    ASSERT_EQ(run({"search-reindex"}).exitCode, 0);
    const auto expected = segmentCount();
    // Lines of another form force the rebuilds below to rewrite every transcription.
    auto queue = DatabaseQueue::open(database);
    queue->write([](Database& db) { db.execute("UPDATE segments SET text = 'stale'"); });
    queue.reset();

    std::atomic<int> finished{0};
    CLIResult first;
    CLIResult second;
    std::thread a([&] {
        first = runAsProcess({"search-reindex", "--json"});
        ++finished;
    });
    std::thread b([&] {
        second = runAsProcess({"search-reindex", "--json"});
        ++finished;
    });
    int reads = 0;
    while (finished < 2 || reads == 0) {
        const auto search = runAsProcess({"search", "budget", "--json", "--limit", "5"});
        EXPECT_EQ(search.exitCode, 0) << search.standardError;
        const auto listing = runAsProcess({"history", "transcriptions", "--json", "--limit", "5"});
        EXPECT_EQ(listing.exitCode, 0) << listing.standardError;
        ++reads;
    }
    a.join();
    b.join();
    EXPECT_EQ(first.exitCode, 0) << first.standardError;
    EXPECT_EQ(second.exitCode, 0) << second.standardError;
    EXPECT_EQ(nlohmann::json::parse(first.standardOutput)["segmentsIndexed"], expected);
    EXPECT_EQ(nlohmann::json::parse(second.standardOutput)["segmentsIndexed"], expected);
    EXPECT_EQ(segmentCount(), expected);
    EXPECT_EQ(integer(database, "SELECT COUNT(*) FROM segments WHERE text = 'stale'"), 0);
    EXPECT_EQ(integer(database, "SELECT COUNT(*) FROM segments_fts WHERE segments_fts MATCH 'harbour'"), 1500);
}

TEST_F(LibraryConcurrencyTest, OpeningAnUpToDateLibraryWritesNothing) {
    seed(3);
    ASSERT_EQ(run({"search-reindex"}).exitCode, 0);
    const auto lock = DatabaseManager::migrationLockPath(database);
    fs::remove(lock);
    struct stat before{};
    ASSERT_EQ(::stat(database.c_str(), &before), 0);
    // A connection of this process sees every commit of another one in its data version.
    auto observer = DatabaseQueue::open(database);
    const auto dataVersion = [&] {
        return observer->inDatabase([](Database& db) { return db.fetchInt64("PRAGMA data_version").value_or(-1); });
    };
    const auto versionBefore = dataVersion();

    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"search", "budget"}, {"history", "transcriptions"}, {"history", "dictations"}}) {
        const auto result = run(arguments);
        EXPECT_EQ(result.exitCode, 0) << arguments[0] << ": " << result.standardError;
    }
    struct stat after{};
    ASSERT_EQ(::stat(database.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(dataVersion(), versionBefore);
    EXPECT_FALSE(fs::exists(lock));

    // The check: a change by another process does move the data version.
    auto writer = DatabaseQueue::open(database);
    writer->write([](Database& db) { db.execute("UPDATE transcriptions SET fileName = 'renamed.m4a'"); });
    EXPECT_NE(dataVersion(), versionBefore);
}

TEST_F(LibraryConcurrencyTest, AReadOnlyLibraryListsAndSearchesButRefusesARebuild) {
    seed(2);
    ASSERT_EQ(run({"search-reindex"}).exitCode, 0);
    fs::permissions(database, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // The superuser may write any file; the commands then run as "nobody",
    // which may use the test's state folders but not the library.
    CLIRunner reader = cli;
    if (::geteuid() == 0) {
        fs::permissions(state.root(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
        for (const auto& entry : fs::directory_iterator(state.root())) {
            if (entry.path() != folder) fs::permissions(entry.path(), fs::perms::all);
        }
        reader = CLIRunner("/usr/bin/setpriv");
    }
    const auto runReader = [&](std::vector<std::string> arguments) {
        arguments.push_back("--database");
        arguments.push_back(database.string());
        if (::geteuid() == 0) {
            arguments.insert(arguments.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                                 CLIRunner::locate().string()});
        }
        return reader.run(arguments);
    };

    const auto listing = runReader({"history", "transcriptions", "--json"});
    EXPECT_EQ(listing.exitCode, 0) << listing.standardError;
    EXPECT_EQ(nlohmann::json::parse(listing.standardOutput).size(), 2u);
    const auto search = runReader({"search", "harbour", "--json"});
    EXPECT_EQ(search.exitCode, 0) << search.standardError;
    EXPECT_EQ(nlohmann::json::parse(search.standardOutput).size(), 2u);
    const auto reindex = runReader({"search-reindex"});
    EXPECT_EQ(reindex.exitCode, 1);
    EXPECT_NE(reindex.standardError.find("The library database " + database.string() +
                                         " cannot be changed because the file or its folder is read-only."),
              std::string::npos)
        << reindex.standardError;
    EXPECT_EQ(reindex.standardError.find("SQLite"), std::string::npos) << reindex.standardError;
    fs::permissions(folder, fs::perms::owner_all);
}

TEST_F(LibraryConcurrencyTest, ACommandThatCannotGetTheLockSaysTheLibraryIsBusyAndChangesNothing) {
    seed(3);
    const auto before = segmentCount();
    Helper holder({"hold", database.string(), "exclusive"});
    ASSERT_TRUE(holder.waitForLine("locked"));
    // Both forms wait out the library's busy timeout, so they run side by side.
    const std::vector<std::vector<std::string>> forms{{"search-reindex"}, {"search-reindex", "--json"}};
    std::vector<std::future<CLIResult>> results;
    for (const auto& flags : forms) {
        results.push_back(std::async(std::launch::async, [this, flags] { return runAsProcess(flags); }));
    }
    for (std::size_t i = 0; i < forms.size(); ++i) {
        const auto& flags = forms[i];
        const auto result = results[i].get();
        EXPECT_EQ(result.exitCode, 1);
        const auto& text = flags.size() == 1 ? result.standardError : result.standardOutput;
        EXPECT_NE(text.find("The library is busy with another tolvane-cli process; try again when it has finished."),
                  std::string::npos)
            << text;
    }
    holder.kill();
    EXPECT_EQ(segmentCount(), before);
    EXPECT_EQ(integer(database, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'held_by_helper'"), 0);
}

TEST_F(LibraryConcurrencyTest, AKilledRebuildLeavesAWholeFileAndARerunCompletesIt) {
    seed(400);
    const auto undisturbed = state.root() / "undisturbed.db";
    fs::copy_file(database, undisturbed);
    {
        const DatabaseManager manager(undisturbed);
        (void)SegmentRepository(manager.dbQueue()).rebuildAll();
    }
    const auto expected = integer(undisturbed, "SELECT COUNT(*) FROM segments");
    ASSERT_EQ(expected % 400, 0);
    const auto linesEach = expected / 400;

    for (const int point : {1, 150, 399}) {
        {
            Helper rebuild({"reindex-until", database.string(), std::to_string(point)});
            ASSERT_TRUE(rebuild.waitForLine("indexed " + std::to_string(point))) << point;
            rebuild.kill();
        }
        auto queue = DatabaseQueue::open(database);
        EXPECT_EQ(queue->read([](Database& db) { return db.fetchValue("PRAGMA integrity_check")->asText(); }), "ok")
            << point;
        // Every transcription is indexed whole or not at all.
        EXPECT_EQ(queue->read([&](Database& db) {
                      return db.fetchInt64("SELECT COUNT(*) FROM (SELECT transcriptionId FROM segments "
                                           "GROUP BY transcriptionId HAVING COUNT(*) != ?)",
                                           {linesEach});
                  }),
                  0)
            << point;
        queue.reset();
        const auto rerun = run({"search-reindex"});
        EXPECT_EQ(rerun.exitCode, 0) << rerun.standardError;
        EXPECT_EQ(segmentCount(), expected) << point;
        EXPECT_EQ(integer(database, "SELECT COUNT(*) FROM segments_fts WHERE segments_fts MATCH 'harbour'"), 400);
        // The next round starts from lines that must all be rewritten.
        auto writer = DatabaseQueue::open(database);
        writer->write([](Database& db) { db.execute("DELETE FROM segments"); });
    }
}

}  // namespace
}  // namespace tolvane
