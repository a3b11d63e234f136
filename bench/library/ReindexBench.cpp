// The search-line rebuild of a library of 3,000 generated transcriptions,
// against SQLite's own full-text 'rebuild' of the same rows, measured in the
// same run. Each iteration works on a fresh copy of one seeded file; the
// "ratio" counter is the rebuild's time over the full-text rebuild's time.
//
//   reindex_bench                 (the file lives in TMPDIR, on disk)

#include "core/database/Database.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/transcription/SegmentRepository.hpp"
#include "core/transcription/Transcription.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace tolvane;

constexpr int transcriptionCount = 3000;

const fs::path& folder() {
    static const fs::path path = [] {
        const char* tmp = std::getenv("TMPDIR");
        auto p = fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") /
                 ("tolvane-reindex-bench-" + std::to_string(::getpid()));
        fs::create_directories(p);
        return p;
    }();
    return path;
}

// A migrated library with the transcriptions and their lines, made once.
const fs::path& seededLibrary() {
    static const fs::path path = [] {
        const auto p = folder() / "seed.db";
        const DatabaseManager manager(p);
        manager.dbQueue()->write([](Database& db) {
            for (int i = 0; i < transcriptionCount; ++i) {
                Transcription t;
                t.fileName = "recording-" + std::to_string(i) + ".m4a";
                t.status = Transcription::TranscriptionStatus::completed;
                std::string text;
                for (int paragraph = 0; paragraph < 4; ++paragraph) {
                    text += "Paragraph " + std::to_string(paragraph) + " of meeting " + std::to_string(i) +
                            ": the budget review went well, the harbour opens on Monday and the team agreed "
                            "to revisit the plan next week.\n\n";
                }
                t.cleanTranscript = text;
                t.insert(db);
            }
        });
        (void)SegmentRepository(manager.dbQueue()).rebuildAll();
        return p;
    }();
    return path;
}

fs::path freshCopy(const char* sqlBeforehand) {
    const auto copy = folder() / "work.db";
    fs::remove(copy);
    fs::copy_file(seededLibrary(), copy);
    auto queue = DatabaseQueue::open(copy);
    if (sqlBeforehand != nullptr) queue->write([&](Database& db) { db.execute(sqlBeforehand); });
    return copy;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// SQLite's full-text 'rebuild' of the lines in `path`, through a plain connection.
double fullTextRebuildSeconds(const fs::path& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    const auto started = std::chrono::steady_clock::now();
    const int code = sqlite3_exec(db, "INSERT INTO segments_fts(segments_fts) VALUES('rebuild')", nullptr, nullptr, nullptr);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    sqlite3_close(db);
    if (code != SQLITE_OK) std::abort();
    return seconds(elapsed);
}

// `prepare` sets the lines up before the timed rebuild: none at all, lines
// that all differ from what the transcripts give, or lines already current.
void rebuild(benchmark::State& state, const char* prepare) {
    double rebuildTotal = 0;
    double fullTextTotal = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto copy = freshCopy(prepare);
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        {
            const DatabaseManager manager(copy);
            const auto result = SegmentRepository(manager.dbQueue()).rebuildAll();
            benchmark::DoNotOptimize(result);
        }
        rebuildTotal += seconds(std::chrono::steady_clock::now() - started);
        state.PauseTiming();
        fullTextTotal += fullTextRebuildSeconds(copy);
        state.ResumeTiming();
    }
    state.counters["rebuild_s"] = rebuildTotal / static_cast<double>(state.iterations());
    state.counters["fts_rebuild_s"] = fullTextTotal / static_cast<double>(state.iterations());
    state.counters["ratio"] = rebuildTotal / fullTextTotal;
}

void BM_ReindexWithoutLines(benchmark::State& state) { rebuild(state, "DELETE FROM segments"); }
void BM_ReindexOfStaleLines(benchmark::State& state) { rebuild(state, "UPDATE segments SET text = text || ' (old)'"); }
void BM_ReindexOfCurrentLines(benchmark::State& state) { rebuild(state, nullptr); }

BENCHMARK(BM_ReindexWithoutLines)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReindexOfStaleLines)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReindexOfCurrentLines)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
