#include "core/dictation/DictationRepository.hpp"

#include "core/database/LikePattern.hpp"

#include "platform/text/Text.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

namespace tolvane {
namespace {

std::vector<Dictation> fetchDictations(Database& db, const std::string& sql, const StatementArguments& arguments) {
    std::vector<Dictation> result;
    db.forEach(sql, arguments, [&](const Row& row) { result.push_back(Dictation::fromRow(row)); });
    return result;
}

std::optional<Dictation> fetchByID(Database& db, const UUID& id) {
    if (const auto row = db.fetchOne("SELECT * FROM dictations WHERE id = ?", {id})) return Dictation::fromRow(*row);
    return std::nullopt;
}

void appendLimit(std::string& sql, StatementArguments& arguments, std::optional<std::int64_t> limit) {
    if (!limit) return;
    sql += " LIMIT ?";
    arguments.emplace_back(*limit);
}

StatementArguments columnValues(const Dictation& d) {
    return {d.id,
            d.createdAt,
            d.durationMs,
            d.rawTranscript,
            d.cleanTranscript,
            d.audioPath,
            d.pastedToApp,
            std::string(rawValue(d.processingMode)),
            std::string(rawValue(d.status)),
            d.errorMessage,
            d.updatedAt,
            d.hidden,
            d.wordCount,
            d.engine,
            d.engineVariant,
            d.language,
            d.displayRawTranscript,
            d.aiFormatterProfileID,
            d.aiFormatterProfileName,
            d.aiFormatterProfileMatchKind ? DatabaseValue(std::string(rawValue(*d.aiFormatterProfileMatchKind)))
                                          : DatabaseValue()};
}

// Updates the row with the record's id, or inserts it when there is none.
void upsert(Database& db, const Dictation& d) {
    auto values = columnValues(d);
    StatementArguments update(values.begin() + 1, values.end());
    update.push_back(d.id);
    db.execute(
        "UPDATE dictations SET createdAt = ?, durationMs = ?, rawTranscript = ?, cleanTranscript = ?, audioPath = ?, "
        "pastedToApp = ?, processingMode = ?, status = ?, errorMessage = ?, updatedAt = ?, hidden = ?, wordCount = ?, "
        "engine = ?, engineVariant = ?, language = ?, displayRawTranscript = ?, aiFormatterProfileID = ?, "
        "aiFormatterProfileName = ?, aiFormatterProfileMatchKind = ? WHERE id = ?",
        update);
    if (db.changesCount() > 0) return;
    db.execute(
        "INSERT INTO dictations (id, createdAt, durationMs, rawTranscript, cleanTranscript, audioPath, pastedToApp, "
        "processingMode, status, errorMessage, updatedAt, hidden, wordCount, engine, engineVariant, language, "
        "displayRawTranscript, aiFormatterProfileID, aiFormatterProfileName, aiFormatterProfileMatchKind) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        values);
}

std::set<std::string> activeDays(Database& db) {
    std::set<std::string> days;
    db.forEach("SELECT day FROM daily_dictation_stats WHERE count > 0", {}, [&](const Row& row) {
        if (auto day = row.optionalText("day")) days.insert(*day);
    });
    return days;
}

}  // namespace

double DictationStats::averageWPM() const {
    const double minutes = static_cast<double>(totalDurationMs) / 60000.0;
    return minutes > 0 ? static_cast<double>(totalWords) / minutes : 0.0;
}

std::int64_t DictationStats::timeSavedMs() const {
    if (totalWords <= 0) return 0;
    const auto typing = static_cast<std::int64_t>(static_cast<double>(totalWords) / 40.0 * 60000.0);
    return std::max<std::int64_t>(0, typing - totalDurationMs);
}

std::string DictationRepository::dayKey(const Date& date, const DictationCalendar& calendar) {
    return calendar.dayKey(date);
}

void DictationRepository::write(const Dictation& dictation, const std::optional<Dictation>& existing, Database& db) {
    Dictation copy = dictation;
    if (copy.hidden) {
        copy.rawTranscript.clear();
        copy.cleanTranscript.reset();
        copy.audioPath.reset();
        copy.pastedToApp.reset();
        copy.aiFormatterProfileID.reset();
        copy.aiFormatterProfileName.reset();
        copy.aiFormatterProfileMatchKind.reset();
    }
    upsert(db, copy);
    if (copy.status != Dictation::DictationStatus::completed) return;

    const Date now;
    const auto calendar = DictationCalendar::current();
    const bool wasCompleted = existing && existing->status == Dictation::DictationStatus::completed;
    if (!wasCompleted) {
        db.execute(
            "UPDATE lifetime_dictation_stats SET totalCount = totalCount + 1, totalDurationMs = totalDurationMs + ?, "
            "totalWords = totalWords + ?, longestDurationMs = MAX(longestDurationMs, ?), updatedAt = ? WHERE id = 1",
            {copy.durationMs, copy.wordCount, copy.durationMs, now});
        if (db.changesCount() != 1) throw LifetimeStatsError();
        db.execute(
            "INSERT INTO daily_dictation_stats (day, count, words, durationMs, updatedAt) VALUES (?, 1, ?, ?, ?) "
            "ON CONFLICT(day) DO UPDATE SET count = count + 1, words = words + excluded.words, "
            "durationMs = durationMs + excluded.durationMs, updatedAt = excluded.updatedAt",
            {calendar.dayKey(copy.createdAt), copy.wordCount, copy.durationMs, now});
        return;
    }
    const auto durationDelta = copy.durationMs - existing->durationMs;
    const auto wordDelta = copy.wordCount - existing->wordCount;
    db.execute(
        "UPDATE lifetime_dictation_stats SET totalDurationMs = totalDurationMs + ?, totalWords = totalWords + ?, "
        "longestDurationMs = MAX(longestDurationMs, ?), updatedAt = ? WHERE id = 1",
        {durationDelta, wordDelta, copy.durationMs, now});
    if (db.changesCount() != 1) throw LifetimeStatsError();
    db.execute(
        "UPDATE daily_dictation_stats SET words = MAX(0, words + ?), durationMs = MAX(0, durationMs + ?), "
        "updatedAt = ? WHERE day = ?",
        {wordDelta, durationDelta, now, calendar.dayKey(existing->createdAt)});
}

void DictationRepository::save(const Dictation& dictation) {
    dbQueue_->write([&](Database& db) { write(dictation, fetchByID(db, dictation.id), db); });
}

bool DictationRepository::saveIfCurrentStatus(const Dictation& dictation, Dictation::DictationStatus expected) {
    return dbQueue_->write([&](Database& db) {
        const auto existing = fetchByID(db, dictation.id);
        if (!existing || existing->status != expected) return false;
        write(dictation, existing, db);
        return true;
    });
}

std::optional<Dictation> DictationRepository::fetch(const UUID& id) {
    return dbQueue_->read([&](Database& db) { return fetchByID(db, id); });
}

std::vector<Dictation> DictationRepository::fetchAll(std::optional<std::int64_t> limit) {
    return dbQueue_->read([&](Database& db) {
        std::string sql = "SELECT * FROM dictations WHERE hidden = 0 ORDER BY createdAt DESC";
        StatementArguments arguments;
        appendLimit(sql, arguments, limit);
        return fetchDictations(db, sql, arguments);
    });
}

std::vector<Dictation> DictationRepository::fetchCompleted(std::optional<std::int64_t> limit) {
    return dbQueue_->read([&](Database& db) {
        std::string sql = "SELECT * FROM dictations WHERE hidden = 0 AND status = 'completed' ORDER BY createdAt DESC";
        StatementArguments arguments;
        appendLimit(sql, arguments, limit);
        return fetchDictations(db, sql, arguments);
    });
}

std::vector<Dictation> DictationRepository::search(const std::string& query, std::optional<std::int64_t> limit) {
    const auto trimmed = platform::trimmed(query);
    if (trimmed.empty()) return {};
    const auto pattern = containsLikePattern(trimmed);
    return dbQueue_->read([&](Database& db) {
        std::string sql =
            "SELECT * FROM dictations WHERE hidden = 0 AND (rawTranscript LIKE ? ESCAPE '\\' OR cleanTranscript LIKE ? "
            "ESCAPE '\\') ORDER BY createdAt DESC";
        StatementArguments arguments{pattern, pattern};
        appendLimit(sql, arguments, limit);
        return fetchDictations(db, sql, arguments);
    });
}

bool DictationRepository::remove(const UUID& id) {
    return dbQueue_->write([&](Database& db) {
        db.execute("DELETE FROM dictations WHERE id = ?", {id});
        return db.changesCount() > 0;
    });
}

void DictationRepository::removeAll() {
    dbQueue_->write([&](Database& db) { db.execute("DELETE FROM dictations WHERE hidden = 0"); });
}

void DictationRepository::clearMissingAudioPaths() {
    dbQueue_->write([&](Database& db) {
        const auto rows = fetchDictations(db, "SELECT * FROM dictations WHERE audioPath IS NOT NULL AND hidden = 0", {});
        for (const auto& row : rows) {
            std::error_code error;
            const auto status = std::filesystem::symlink_status(*row.audioPath, error);
            if (!error && std::filesystem::exists(status)) continue;
            db.execute("UPDATE dictations SET audioPath = NULL WHERE id = ?", {row.id});
        }
    });
}

std::int64_t DictationRepository::deleteEmpty() {
    return dbQueue_->write([&](Database& db) {
        db.execute(
            "DELETE FROM dictations WHERE hidden = 0 AND status != 'error' AND (rawTranscript IS NULL OR "
            "TRIM(rawTranscript) = '')");
        return db.changesCount();
    });
}

void DictationRepository::deleteHidden() {
    dbQueue_->write([&](Database& db) { db.execute("DELETE FROM dictations WHERE hidden = 1"); });
}

void DictationRepository::recomputeLifetimeStats(Database& db, const Date& now) {
    db.execute(
        "INSERT OR REPLACE INTO lifetime_dictation_stats (id, totalCount, totalDurationMs, totalWords, "
        "longestDurationMs, updatedAt) SELECT 1, COUNT(*), COALESCE(SUM(durationMs), 0), COALESCE(SUM(wordCount), 0), "
        "COALESCE(MAX(durationMs), 0), ? FROM dictations WHERE status = 'completed'",
        {now});
}

DictationStats DictationRepository::stats() {
    return dbQueue_->write([&](Database& db) {
        const char* lifetimeSQL =
            "SELECT totalCount, totalDurationMs, totalWords, longestDurationMs FROM lifetime_dictation_stats WHERE id = 1";
        auto lifetime = db.fetchOne(lifetimeSQL);
        if (!lifetime) {
            recomputeLifetimeStats(db, Date());
            lifetime = db.fetchOne(lifetimeSQL);
        }
        DictationStats stats;
        if (lifetime) {
            stats.totalCount = lifetime->optionalInteger("totalCount").value_or(0);
            stats.totalDurationMs = lifetime->optionalInteger("totalDurationMs").value_or(0);
            stats.totalWords = lifetime->optionalInteger("totalWords").value_or(0);
            stats.longestDurationMs = lifetime->optionalInteger("longestDurationMs").value_or(0);
        }
        if (stats.totalCount >= 1) {
            stats.averageDurationMs = static_cast<std::int64_t>(
                std::llround(static_cast<double>(stats.totalDurationMs) / static_cast<double>(stats.totalCount)));
        }
        stats.visibleCount =
            db.fetchInt64("SELECT COUNT(*) FROM dictations WHERE status = 'completed' AND hidden = 0").value_or(0);

        std::vector<Date> dates;
        db.forEach("SELECT createdAt FROM dictations WHERE status = 'completed' ORDER BY createdAt DESC", {},
                   [&](const Row& row) {
                       if (auto date = row.valueIfPresent("createdAt").asDate()) dates.push_back(*date);
                   });
        if (dates.empty()) return stats;
        const auto calendar = DictationCalendar::current();
        const Date now;
        const auto weekStart = calendar.startOfWeek(now).value_or(now);
        for (const auto& date : dates) {
            if (date >= weekStart && date <= now) ++stats.dictationsThisWeek;
        }
        std::set<std::int64_t> weeks;
        for (const auto& date : dates) {
            if (auto start = calendar.startOfWeek(date)) weeks.insert(start->millisecondsSince1970());
        }
        std::optional<Date> week = weekStart;
        while (week && weeks.contains(week->millisecondsSince1970())) {
            ++stats.weeklyStreak;
            week = calendar.addingWeeks(*week, -1);
            if (week) week = calendar.startOfWeek(*week);
        }
        return stats;
    });
}

void DictationRepository::resetLifetimeStats() {
    dbQueue_->write([&](Database& db) {
        db.execute(
            "INSERT OR REPLACE INTO lifetime_dictation_stats (id, totalCount, totalDurationMs, totalWords, "
            "longestDurationMs, updatedAt) VALUES (1, 0, 0, 0, 0, ?)",
            {Date()});
    });
}

bool DictationRepository::setDisplayRawTranscript(const UUID& id, bool value) {
    return dbQueue_->write([&](Database& db) {
        auto row = fetchByID(db, id);
        if (!row) return false;
        if (row->displayRawTranscript == value) return true;
        row->displayRawTranscript = value;
        row->updatedAt = Date();
        upsert(db, *row);
        return true;
    });
}

std::vector<DailyDictationStat> DictationRepository::dailyStats(std::int64_t daysBack) {
    if (daysBack < 1) return {};
    const auto calendar = DictationCalendar::current();
    const auto today = calendar.startOfDay(Date());
    if (!today) return {};
    const auto first = calendar.addingDays(*today, static_cast<int>(1 - daysBack));
    if (!first) return {};
    std::map<std::string, DailyDictationStat> byDay;
    dbQueue_->read([&](Database& db) {
        db.forEach("SELECT day, count, words, durationMs FROM daily_dictation_stats WHERE day >= ?",
                   {calendar.dayKey(*first)}, [&](const Row& row) {
                       byDay[row.text("day")] = DailyDictationStat{Date(), row.optionalInteger("count").value_or(0),
                                                                   row.optionalInteger("words").value_or(0),
                                                                   row.optionalInteger("durationMs").value_or(0)};
                   });
    });
    std::vector<DailyDictationStat> result;
    for (std::int64_t offset = 0; offset < daysBack; ++offset) {
        const auto day = calendar.addingDays(*first, static_cast<int>(offset));
        if (!day) continue;
        const auto found = byDay.find(calendar.dayKey(*day));
        if (found == byDay.end()) {
            result.push_back(DailyDictationStat{*day, 0, 0, 0});
        } else {
            result.push_back(DailyDictationStat{*day, found->second.count, found->second.words, found->second.durationMs});
        }
    }
    return result;
}

std::int64_t DictationRepository::currentDailyStreak() {
    const auto days = dbQueue_->read([&](Database& db) { return activeDays(db); });
    const auto calendar = DictationCalendar::current();
    std::optional<Date> day = Date();
    if (!days.contains(calendar.dayKey(*day))) day = calendar.addingDays(*day, -1);
    std::int64_t streak = 0;
    while (day && days.contains(calendar.dayKey(*day))) {
        ++streak;
        day = calendar.addingDays(*day, -1);
    }
    return streak;
}

std::int64_t DictationRepository::longestDailyStreak() {
    const auto days = dbQueue_->read([&](Database& db) { return activeDays(db); });
    if (days.empty()) return 0;
    const auto calendar = DictationCalendar::current();
    std::vector<Date> dates;
    for (const auto& key : days) {
        if (auto date = calendar.dateFromDayKey(key)) dates.push_back(*date);
    }
    std::sort(dates.begin(), dates.end());
    if (dates.size() < 2) return static_cast<std::int64_t>(dates.size());
    std::int64_t run = 1;
    std::int64_t best = 1;
    for (std::size_t i = 1; i < dates.size(); ++i) {
        const auto next = calendar.addingDays(dates[i - 1], 1);
        if (next && calendar.isSameDay(*next, dates[i])) {
            ++run;
            best = std::max(best, run);
        } else {
            run = 1;
        }
    }
    return best;
}

std::vector<DictationAppUsage> DictationRepository::topApps(std::int64_t limit) {
    if (limit <= 0) return {};
    limit = std::min<std::int64_t>(limit, 1000);
    return dbQueue_->read([&](Database& db) {
        std::vector<DictationAppUsage> apps;
        db.forEach(
            "SELECT pastedToApp AS app, COUNT(*) AS count, COALESCE(SUM(wordCount), 0) AS words FROM dictations "
            "WHERE status = 'completed' AND hidden = 0 AND pastedToApp IS NOT NULL AND TRIM(pastedToApp) != '' "
            "GROUP BY pastedToApp ORDER BY count DESC, app ASC LIMIT ?",
            {limit}, [&](const Row& row) {
                apps.push_back(DictationAppUsage{row.text("app"), row.integer("count"), row.integer("words")});
            });
        return apps;
    });
}

void DictationRepository::backfillDailyStats(Database& db, const Date& now) {
    db.execute("DELETE FROM daily_dictation_stats");
    const auto calendar = DictationCalendar::current();
    struct Totals {
        std::int64_t count = 0;
        std::int64_t words = 0;
        std::int64_t durationMs = 0;
    };
    std::map<std::string, Totals> days;
    db.forEach("SELECT createdAt, durationMs, wordCount FROM dictations WHERE status = 'completed'", {},
               [&](const Row& row) {
                   const auto createdAt = row.valueIfPresent("createdAt").asDate();
                   if (!createdAt) return;
                   auto& totals = days[calendar.dayKey(*createdAt)];
                   totals.count += 1;
                   totals.words += row.valueIfPresent("wordCount").asInt64().value_or(0);
                   totals.durationMs += row.valueIfPresent("durationMs").asInt64().value_or(0);
               });
    for (const auto& [day, totals] : days) {
        db.execute("INSERT INTO daily_dictation_stats (day, count, words, durationMs, updatedAt) VALUES (?, ?, ?, ?, ?)",
                   {day, totals.count, totals.words, totals.durationMs, now});
    }
}

}  // namespace tolvane
