// Ask passage search over 50,000 passages (two recordings of 25,000 lines),
// beside the same index statements run by Debian's `sqlite3` shell on the
// same rows. The search's time includes loading the recordings from the
// library; the shell's includes parsing the statement text. Not a test.
//
//   ask_search_bench              (the library lives in TMPDIR, on disk)

#include "core/ask/AskSourceService.hpp"
#include "core/database/Database.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/transcription/Transcription.hpp"
#include "platform/process/ChildProcess.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace tolvane;

constexpr int linesPerRecording = 25'000;
const std::string benchQuery = "budget harbour";

std::string benchLine(int recording, int i) {
    return "Line " + std::to_string(i) + " of recording " + std::to_string(recording) +
           ((i % 97 == 0) ? ": the budget review went well" : ": the team agreed to revisit the plan") +
           ((i % 331 == 0) ? " and the harbour opens on Monday." : ".");
}

struct BenchLibrary {
    fs::path folder;
    std::unique_ptr<DatabaseManager> manager;
    AskSourceRevisions scope;
};

BenchLibrary& library() {
    static BenchLibrary lib = [] {
        BenchLibrary l;
        const char* tmp = std::getenv("TMPDIR");
        l.folder = fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") /
                   ("tolvane-ask-bench-" + std::to_string(::getpid()));
        fs::create_directories(l.folder);
        l.manager = std::make_unique<DatabaseManager>(l.folder / "library.sqlite");
        std::vector<UUID> ids;
        l.manager->dbQueue()->write([&](Database& db) {
            for (int r = 0; r < 2; ++r) {
                Transcription t;
                t.fileName = "recording-" + std::to_string(r) + ".m4a";
                t.status = Transcription::TranscriptionStatus::completed;
                t.cleanTranscript = "text";
                std::vector<TranscriptSegmentRecord> records(linesPerRecording);
                for (int i = 0; i < linesPerRecording; ++i) {
                    records[static_cast<std::size_t>(i)].startMs = i * 1000;
                    records[static_cast<std::size_t>(i)].endMs = i * 1000 + 900;
                    records[static_cast<std::size_t>(i)].speakerLabel = "Speaker";
                    records[static_cast<std::size_t>(i)].text = benchLine(r, i);
                }
                t.transcriptSegments = std::move(records);
                t.insert(db);
                ids.push_back(t.id);
            }
        });
        AskSourceService sources(l.manager->dbQueue());
        for (const auto& snapshot : sources.snapshot(ids)) l.scope[snapshot.descriptor.id] = snapshot.revision;
        return l;
    }();
    return lib;
}

std::string quotedSQLText(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// The index statements of one search, as a script for the shell.
const std::string& shellScript() {
    static const std::string script = [] {
        std::string s = "CREATE VIRTUAL TABLE passages USING fts5(text, source UNINDEXED, tokenize='unicode61');\nBEGIN;\n";
        int row = 0;
        for (int r = 0; r < 2; ++r) {
            for (int i = 0; i < linesPerRecording; ++i) {
                s += "INSERT INTO passages(rowid, text, source) VALUES (" + std::to_string(row++) + ", " +
                     quotedSQLText(benchLine(r, i)) + ", " + std::to_string(r) + ");\n";
            }
        }
        s += "COMMIT;\n";
        for (int r = 0; r < 2; ++r) {
            s += "SELECT rowid FROM passages WHERE passages MATCH '\"budget\" OR \"harbour\"' AND source = " +
                 std::to_string(r) + "\nORDER BY rank, rowid LIMIT 25;\n";
        }
        return s;
    }();
    return script;
}

void BM_AskSearch(benchmark::State& state) {
    auto& lib = library();
    AskSourceService sources(lib.manager->dbQueue());
    for (auto _ : state) {
        auto page = sources.search(benchQuery, lib.scope, 25);
        benchmark::DoNotOptimize(page);
    }
}

void BM_SqliteShellSameStatements(benchmark::State& state) {
    const std::string& script = shellScript();
    for (auto _ : state) {
        platform::ProcessConfiguration configuration;
        configuration.executable = "/usr/bin/sqlite3";
        configuration.arguments = {":memory:"};
        configuration.standardInput = platform::ProcessInput::bytes(script);
        configuration.standardOutput = platform::ProcessOutput::capture();
        const auto result = platform::runProcess(configuration);
        if (!result.succeeded()) state.SkipWithError("sqlite3 failed");
        benchmark::DoNotOptimize(result);
    }
}

BENCHMARK(BM_AskSearch)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SqliteShellSameStatements)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
