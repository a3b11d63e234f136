#pragma once
// One row per matching decision of the voiceprint service, kept for a bounded
// time (90 days as standard) and removed by age: every append, listing and
// pruning deletes the entries created strictly before now less the retention.

#include "core/database/Row.hpp"
#include "core/speakers/SpeakerMatchPolicy.hpp"
#include "core/speakers/SpeakerTranscriptionPersistence.hpp"

#include "base/Date.hpp"
#include "base/UUID.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

class DatabaseQueue;

struct SpeakerMatchJournalEntry {
    static constexpr std::string_view databaseTableName = "speaker_match_journal";

    UUID id;
    UUID transcriptionId;
    std::string speakerId;
    std::string transcriptFingerprint;
    std::optional<UUID> profileId;
    SpeakerMatchOutcome outcome = SpeakerMatchOutcome::noComparableProfile;
    std::optional<double> topDistance;
    std::optional<double> runnerUpDistance;
    double speechSeconds = 0;
    Date createdAt;

    bool operator==(const SpeakerMatchJournalEntry&) const = default;

    [[nodiscard]] DatabaseColumns databaseColumns() const;
    [[nodiscard]] static SpeakerMatchJournalEntry fromRow(const Row& row);
};

class SpeakerMatchJournalRepositoryProtocol {
public:
    virtual ~SpeakerMatchJournalRepositoryProtocol() = default;
    // Stores every entry, then prunes; one transaction.
    virtual void append(const std::vector<SpeakerMatchJournalEntry>& entries, double retention, const Date& now) = 0;
    // Prunes, then lists the remaining entries oldest first.
    [[nodiscard]] virtual std::vector<SpeakerMatchJournalEntry> entries(double retention, const Date& now) = 0;
    virtual void prune(double retention, const Date& now) = 0;
    virtual void deleteAll() = 0;
};

class SpeakerMatchJournalRepository final : public SpeakerMatchJournalRepositoryProtocol {
public:
    // 90 days.
    static constexpr double defaultRetention = 7776000;

    explicit SpeakerMatchJournalRepository(std::shared_ptr<DatabaseQueue> dbQueue) : dbQueue_(std::move(dbQueue)) {}

    void append(const std::vector<SpeakerMatchJournalEntry>& entries, double retention, const Date& now) override;
    [[nodiscard]] std::vector<SpeakerMatchJournalEntry> entries(double retention, const Date& now) override;
    void prune(double retention, const Date& now) override;
    void deleteAll() override;

private:
    std::shared_ptr<DatabaseQueue> dbQueue_;
};

}  // namespace tolvane
