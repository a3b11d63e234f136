#include "core/dictation/DictationRepository.hpp"
#include "core/database/DatabaseError.hpp"
#include "core/store/DatabaseManager.hpp"
#include "tests/core/store/StoreTestSupport.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace tolvane {
namespace {

using testing::TempState;

Dictation makeDictation(Dictation::DictationStatus status, std::int64_t words, std::int64_t durationMs,
                        Date createdAt = Date()) {
    Dictation d;
    d.id = UUID();
    d.createdAt = createdAt;
    d.durationMs = durationMs;
    d.rawTranscript = "hello world";
    d.status = status;
    d.updatedAt = createdAt;
    d.wordCount = words;
    return d;
}

TEST(Dictation, ProcessingModesParseOnlyKnownSpellings) {
    const std::vector<std::pair<std::string, std::optional<Dictation::ProcessingMode>>> cases = {
        {"raw", Dictation::ProcessingMode::raw},     {"clean", Dictation::ProcessingMode::clean},
        {"formal", Dictation::ProcessingMode::clean}, {"email", Dictation::ProcessingMode::clean},
        {"code", Dictation::ProcessingMode::clean},  {"Raw", std::nullopt},
        {"CLEAN", std::nullopt},                     {"", std::nullopt},
    };
    for (const auto& [text, mode] : cases) EXPECT_EQ(parseProcessingMode(text), mode) << text;
}

TEST(Dictation, JSONDecodingIsLenientWhereStoredDataMayDiffer) {
    const JSONEncoder encoder({.sortedKeys = true, .dateForm = JSONDateForm::iso8601});
    auto d = makeDictation(Dictation::DictationStatus::completed, 2, 1000, Date::fromMillisecondsSince1970(1700000000000));
    auto json = d.toJSON(encoder);
    EXPECT_EQ(json.size(), 10u);  // only the always-written keys
    json["processingMode"] = "shouting";
    json["status"] = "exploded";
    json["aiFormatterProfileMatchKind"] = "exactApp";
    json.erase("displayRawTranscript");
    const auto decoded = Dictation::fromJSON(json, JSONDateForm::iso8601);
    EXPECT_EQ(decoded.processingMode, Dictation::ProcessingMode::raw);
    EXPECT_EQ(decoded.status, Dictation::DictationStatus::completed);
    EXPECT_EQ(decoded.aiFormatterProfileMatchKind, std::nullopt);
    EXPECT_FALSE(decoded.displayRawTranscript);
    EXPECT_EQ(decoded.createdAt, d.createdAt);
    json.erase("hidden");
    EXPECT_THROW((void)Dictation::fromJSON(json, JSONDateForm::iso8601), DictationDecodingError);

    d.cleanTranscript = "Hello, world.";
    EXPECT_EQ(d.displayText(), "Hello, world.");
    EXPECT_TRUE(d.hasAIEdit());
    d.displayRawTranscript = true;
    EXPECT_EQ(d.displayText(), "hello world");
    d.cleanTranscript = d.rawTranscript;
    EXPECT_FALSE(d.hasAIEdit());
}

TEST(DictationStats, DerivedFigures) {
    DictationStats stats;
    stats.totalWords = 400;
    stats.totalDurationMs = 120000;
    EXPECT_EQ(stats.timeSavedMs(), 480000);
    EXPECT_DOUBLE_EQ(stats.averageWPM(), 200.0);
    stats.totalWords = 10;
    stats.totalDurationMs = 60000;
    EXPECT_EQ(stats.timeSavedMs(), 0);
}

class DictationStore : public ::testing::Test {
protected:
    DictationStore() { state.setEnv("TZ", "UTC"); }

    struct Totals {
        std::int64_t count, duration, words, longest;
        bool operator==(const Totals&) const = default;
    };
    Totals lifetime() {
        return manager.dbQueue()->read([](Database& db) {
            const auto row = *db.fetchOne("SELECT * FROM lifetime_dictation_stats WHERE id = 1");
            return Totals{row.integer("totalCount"), row.integer("totalDurationMs"), row.integer("totalWords"),
                          row.integer("longestDurationMs")};
        });
    }
    std::optional<Totals> day(const std::string& key) {
        return manager.dbQueue()->read([&](Database& db) -> std::optional<Totals> {
            const auto row = db.fetchOne("SELECT * FROM daily_dictation_stats WHERE day = ?", {key});
            if (!row) return std::nullopt;
            return Totals{row->integer("count"), row->integer("durationMs"), row->integer("words"), 0};
        });
    }
    void insertDays(const std::vector<std::string>& keys) {
        manager.dbQueue()->write([&](Database& db) {
            for (const auto& key : keys) {
                db.execute("INSERT INTO daily_dictation_stats (day, count, words, durationMs, updatedAt) "
                           "VALUES (?, 1, 1, 1, 'x')",
                           {key});
            }
        });
    }

    TempState state;
    tolvane::testing::TemplateLibrary library;
    DatabaseManager manager{library.path()};
    DictationRepository repository{manager.dbQueue()};
    DictationCalendar calendar{"UTC", "en_US_POSIX"};
};

TEST_F(DictationStore, CompletingASaveCountsOnceAndLaterSavesAdjust) {
    auto d = makeDictation(Dictation::DictationStatus::processing, 0, 0);
    repository.save(d);
    EXPECT_EQ(lifetime(), (Totals{0, 0, 0, 0}));
    d.status = Dictation::DictationStatus::completed;
    d.wordCount = 120;
    d.durationMs = 9000;
    repository.save(d);
    const auto key = calendar.dayKey(d.createdAt);
    EXPECT_EQ(lifetime(), (Totals{1, 9000, 120, 9000}));
    EXPECT_EQ(day(key), (Totals{1, 9000, 120, 0}));
    d.wordCount = 100;
    d.durationMs = 8000;
    repository.save(d);
    EXPECT_EQ(lifetime(), (Totals{1, 8000, 100, 9000}));
    EXPECT_EQ(day(key), (Totals{1, 8000, 100, 0}));
    d.status = Dictation::DictationStatus::error;
    repository.save(d);
    EXPECT_EQ(lifetime(), (Totals{1, 8000, 100, 9000}));
    // Deleting never lowers the totals.
    EXPECT_TRUE(repository.remove(d.id));
    EXPECT_EQ(lifetime(), (Totals{1, 8000, 100, 9000}));
    EXPECT_EQ(repository.stats().visibleCount, 0);
}

TEST_F(DictationStore, PrivateDictationsAreBlankedButCounted) {
    auto d = makeDictation(Dictation::DictationStatus::completed, 7, 3000);
    d.hidden = true;
    d.cleanTranscript = "secret";
    d.audioPath = "/tmp/a.m4a";
    d.pastedToApp = "Mail";
    d.aiFormatterProfileID = UUID();
    d.aiFormatterProfileMatchKind = AIFormatterProfileMatchKind::global;
    repository.save(d);
    const auto stored = *repository.fetch(d.id);
    EXPECT_EQ(stored.rawTranscript, "");
    EXPECT_FALSE(stored.cleanTranscript || stored.audioPath || stored.pastedToApp || stored.aiFormatterProfileID ||
                 stored.aiFormatterProfileMatchKind);
    EXPECT_EQ(stored.wordCount, 7);
    EXPECT_EQ(lifetime().words, 7);
    EXPECT_TRUE(repository.fetchAll(std::nullopt).empty());
    EXPECT_TRUE(repository.search("hello", std::nullopt).empty());
}

TEST_F(DictationStore, AMissingLifetimeRowFailsTheSaveUntilStatsRebuildIt) {
    repository.save(makeDictation(Dictation::DictationStatus::completed, 5, 1000));
    manager.dbQueue()->write([](Database& db) { db.execute("DELETE FROM lifetime_dictation_stats"); });
    const auto lost = makeDictation(Dictation::DictationStatus::completed, 3, 2000);
    EXPECT_THROW(repository.save(lost), LifetimeStatsError);
    EXPECT_FALSE(repository.fetch(lost.id));
    repository.save(makeDictation(Dictation::DictationStatus::processing, 0, 0));  // other statuses still save
    const auto stats = repository.stats();
    EXPECT_EQ(stats.totalCount, 1);
    EXPECT_EQ(stats.totalWords, 5);
    EXPECT_EQ(stats.dictationsThisWeek, 1);
    EXPECT_EQ(stats.weeklyStreak, 1);
    repository.save(lost);
    EXPECT_EQ(lifetime().count, 2);
}

TEST_F(DictationStore, CompareAndSetWritesOnlyOverTheExpectedStatus) {
    auto d = makeDictation(Dictation::DictationStatus::processing, 1, 1);
    EXPECT_FALSE(repository.saveIfCurrentStatus(d, Dictation::DictationStatus::processing));
    repository.save(d);
    d.status = Dictation::DictationStatus::completed;
    EXPECT_FALSE(repository.saveIfCurrentStatus(d, Dictation::DictationStatus::recording));
    EXPECT_TRUE(repository.saveIfCurrentStatus(d, Dictation::DictationStatus::processing));
    EXPECT_EQ(repository.fetch(d.id)->status, Dictation::DictationStatus::completed);
    const auto updatedAt = repository.fetch(d.id)->updatedAt;
    EXPECT_TRUE(repository.setDisplayRawTranscript(d.id, false));
    EXPECT_EQ(repository.fetch(d.id)->updatedAt, updatedAt);
    EXPECT_FALSE(repository.setDisplayRawTranscript(UUID(), true));
}

TEST_F(DictationStore, SearchMatchesLiterallyAndAppsRankByUse) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"100% sure", "Mail"}, {"100 percent", "Mail"}, {"snake_case", "Notes"}, {"SNAKE case", "  "}, {"x", "Code"}};
    for (const auto& [text, app] : rows) {
        auto d = makeDictation(Dictation::DictationStatus::completed, 2, 1000);
        d.rawTranscript = text;
        d.pastedToApp = app;
        repository.save(d);
    }
    EXPECT_EQ(repository.search("0%", std::nullopt).size(), 1u);
    EXPECT_EQ(repository.search("e_c", std::nullopt).size(), 1u);
    EXPECT_EQ(repository.search("snake", std::nullopt).size(), 2u);
    EXPECT_EQ(repository.search("snake", 1).size(), 1u);
    EXPECT_TRUE(repository.search(" \n ", std::nullopt).empty());

    EXPECT_TRUE(repository.topApps(0).empty());
    const auto apps = repository.topApps(5000);
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0], (DictationAppUsage{"Mail", 2, 4}));
    EXPECT_EQ(apps[1].app, "Code");  // ties by name
    EXPECT_EQ(apps[2].app, "Notes");
}

TEST_F(DictationStore, DailySeriesAndStreaks) {
    const Date now;
    const auto daysAgo = [&](int n) { return calendar.dayKey(*calendar.addingDays(now, -n)); };
    EXPECT_TRUE(repository.dailyStats(0).empty());
    EXPECT_EQ(repository.currentDailyStreak(), 0);
    EXPECT_EQ(repository.longestDailyStreak(), 0);
    insertDays({daysAgo(1), daysAgo(2), daysAgo(10), daysAgo(11), daysAgo(12)});
    EXPECT_EQ(repository.currentDailyStreak(), 2);
    EXPECT_EQ(repository.longestDailyStreak(), 3);
    const auto series = repository.dailyStats(7);
    ASSERT_EQ(series.size(), 7u);
    EXPECT_EQ(calendar.dayKey(series.back().day), calendar.dayKey(now));
    EXPECT_EQ(series.back().count, 0);
    EXPECT_EQ(series[5].count, 1);
    EXPECT_EQ(series.front().day, *calendar.startOfDay(*calendar.addingDays(now, -6)));
}

TEST_F(DictationStore, BackfillRebuildsDaysFromCompletedRows) {
    const auto first = Date::fromMillisecondsSince1970(1700000000000);
    repository.save(makeDictation(Dictation::DictationStatus::completed, 3, 100, first));
    repository.save(makeDictation(Dictation::DictationStatus::completed, 4, 200, first));
    repository.save(makeDictation(Dictation::DictationStatus::cancelled, 9, 900, first));
    manager.dbQueue()->write([&](Database& db) {
        db.execute("UPDATE daily_dictation_stats SET count = 99");
        db.execute("INSERT INTO dictations (id, createdAt, durationMs, rawTranscript, updatedAt) "
                   "VALUES ('odd', 'not a date', 5, '', 'x')");
        DictationRepository::backfillDailyStats(db, Date());
    });
    EXPECT_EQ(day(calendar.dayKey(first)), (Totals{2, 300, 7, 0}));
    EXPECT_EQ(manager.dbQueue()->read([](Database& db) { return db.fetchInt64("SELECT COUNT(*) FROM daily_dictation_stats"); }),
              1);
}

TEST_F(DictationStore, ClearingMissingAudioKeepsExistingFilesAndPrivateRows) {
    const auto kept = state.root() / "kept.m4a";
    std::ofstream(kept) << "x";
    auto present = makeDictation(Dictation::DictationStatus::completed, 1, 1);
    present.audioPath = kept.string();
    auto gone = makeDictation(Dictation::DictationStatus::completed, 1, 1);
    gone.audioPath = (state.root() / "gone.m4a").string();
    repository.save(present);
    repository.save(gone);
    repository.clearMissingAudioPaths();
    EXPECT_EQ(repository.fetch(present.id)->audioPath, kept.string());
    EXPECT_EQ(repository.fetch(gone.id)->audioPath, std::nullopt);
    EXPECT_EQ(repository.fetch(gone.id)->updatedAt, gone.updatedAt);
}

}  // namespace
}  // namespace tolvane
