#pragma once
// The dictation history and its statistics (tables `dictations`,
// `lifetime_dictation_stats` with its single row id 1, and
// `daily_dictation_stats`, one row per local day).
//
// A save that completes a dictation updates the totals in the same
// transaction as the row, so statistics never scan the history. Deleting
// dictations never lowers the totals; only `resetLifetimeStats` zeroes the
// lifetime row. Private (`hidden`) dictations are stored with their text
// blanked, counted in the statistics, and never listed or searched.

#include "core/dictation/Dictation.hpp"
#include "core/dictation/DictationCalendar.hpp"
#include "core/database/DatabaseQueue.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

struct DictationStats {
    std::int64_t totalCount = 0;
    std::int64_t visibleCount = 0;
    std::int64_t totalDurationMs = 0;
    std::int64_t totalWords = 0;
    std::int64_t longestDurationMs = 0;
    std::int64_t averageDurationMs = 0;
    std::int64_t weeklyStreak = 0;
    std::int64_t dictationsThisWeek = 0;

    bool operator==(const DictationStats&) const = default;

    [[nodiscard]] static DictationStats empty() { return {}; }
    [[nodiscard]] bool isEmpty() const { return totalCount == 0; }
    [[nodiscard]] double averageWPM() const;
    // Typing time at 40 words per minute less the speaking time, never negative.
    [[nodiscard]] std::int64_t timeSavedMs() const;
    [[nodiscard]] double booksEquivalent() const { return static_cast<double>(totalWords) / 80000.0; }
    [[nodiscard]] double emailsEquivalent() const { return static_cast<double>(totalWords) / 200.0; }
};

struct DictationAppUsage {
    std::string app;
    std::int64_t count = 0;
    std::int64_t words = 0;
    bool operator==(const DictationAppUsage&) const = default;
};

// The lifetime row was missing when a completed dictation had to be counted.
class LifetimeStatsError final : public Error {
public:
    [[nodiscard]] std::string description() const override {
        return "The operation couldn't be completed. (LifetimeStatsError error 0.)";
    }
    [[nodiscard]] std::string typeName() const override { return "LifetimeStatsError"; }
    [[nodiscard]] std::string caseName() const override { return "singletonMissing"; }
};

class DictationRepositoryProtocol {
public:
    virtual ~DictationRepositoryProtocol() = default;
    virtual void save(const Dictation& dictation) = 0;
    virtual bool saveIfCurrentStatus(const Dictation& dictation, Dictation::DictationStatus expected) = 0;
    [[nodiscard]] virtual std::optional<Dictation> fetch(const UUID& id) = 0;
    [[nodiscard]] virtual std::vector<Dictation> fetchAll(std::optional<std::int64_t> limit) = 0;
    [[nodiscard]] virtual std::vector<Dictation> search(const std::string& query, std::optional<std::int64_t> limit) = 0;
    virtual bool remove(const UUID& id) = 0;
    virtual void removeAll() = 0;
    virtual void clearMissingAudioPaths() = 0;
    virtual std::int64_t deleteEmpty() = 0;
    virtual void deleteHidden() = 0;
    virtual DictationStats stats() = 0;
    virtual void resetLifetimeStats() = 0;
    virtual bool setDisplayRawTranscript(const UUID& id, bool value) = 0;
    [[nodiscard]] virtual std::vector<DailyDictationStat> dailyStats(std::int64_t daysBack) = 0;
    [[nodiscard]] virtual std::int64_t currentDailyStreak() = 0;
    [[nodiscard]] virtual std::int64_t longestDailyStreak() = 0;
    [[nodiscard]] virtual std::vector<DictationAppUsage> topApps(std::int64_t limit) = 0;
};

class DictationRepository final : public DictationRepositoryProtocol {
public:
    explicit DictationRepository(std::shared_ptr<DatabaseQueue> dbQueue) : dbQueue_(std::move(dbQueue)) {}

    void save(const Dictation& dictation) override;
    bool saveIfCurrentStatus(const Dictation& dictation, Dictation::DictationStatus expected) override;
    [[nodiscard]] std::optional<Dictation> fetch(const UUID& id) override;
    [[nodiscard]] std::vector<Dictation> fetchAll(std::optional<std::int64_t> limit) override;
    [[nodiscard]] std::vector<Dictation> fetchCompleted(std::optional<std::int64_t> limit);
    [[nodiscard]] std::vector<Dictation> search(const std::string& query, std::optional<std::int64_t> limit) override;
    // Deletes the row, private or not (the operation the interface calls `delete`).
    bool remove(const UUID& id) override;
    // Deletes every non-private row (the operation the interface calls `deleteAll`).
    void removeAll() override;
    void clearMissingAudioPaths() override;
    std::int64_t deleteEmpty() override;
    void deleteHidden() override;
    DictationStats stats() override;
    void resetLifetimeStats() override;
    bool setDisplayRawTranscript(const UUID& id, bool value) override;
    [[nodiscard]] std::vector<DailyDictationStat> dailyStats(std::int64_t daysBack) override;
    [[nodiscard]] std::int64_t currentDailyStreak() override;
    [[nodiscard]] std::int64_t longestDailyStreak() override;
    [[nodiscard]] std::vector<DictationAppUsage> topApps(std::int64_t limit) override;

    // Rebuilds `daily_dictation_stats` from the completed rows inside the
    // caller's transaction.
    static void backfillDailyStats(Database& db, const Date& now);
    // Replaces the lifetime row id 1 with the totals of the completed rows.
    static void recomputeLifetimeStats(Database& db, const Date& now);
    [[nodiscard]] static std::string dayKey(const Date& date, const DictationCalendar& calendar);

private:
    static void write(const Dictation& dictation, const std::optional<Dictation>& existing, Database& db);

    std::shared_ptr<DatabaseQueue> dbQueue_;
};

}  // namespace tolvane
