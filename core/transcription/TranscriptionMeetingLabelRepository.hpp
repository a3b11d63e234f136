#pragma once
// Which meeting labels are assigned to which transcription (table
// `transcription_meeting_labels`), and the assigned labels themselves (table
// `meeting_labels`). No operation touches the transcription's `updatedAt`
// or the labels; archived labels are treated like any other.

#include "core/meetings/MeetingClassification.hpp"

#include "base/UUID.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tolvane {

class Database;
class DatabaseQueue;

class TranscriptionMeetingLabelRepositoryProtocol {
public:
    virtual ~TranscriptionMeetingLabelRepositoryProtocol() = default;
    // By ascending sort order, then by name ignoring ASCII case.
    [[nodiscard]] virtual std::vector<MeetingLabel> labels(const UUID& transcriptionId) = 0;
    [[nodiscard]] virtual std::set<UUID> labelIDs(const UUID& transcriptionId) = 0;
    // An existing assignment is kept; an unknown label or transcription fails.
    virtual void add(const UUID& labelId, const UUID& transcriptionId) = 0;
    virtual void remove(const UUID& labelId, const UUID& transcriptionId) = 0;
    // All or nothing: an unknown label leaves the previous assignments.
    virtual void replaceLabels(const UUID& transcriptionId, const std::set<UUID>& labelIds) = 0;
};

class TranscriptionMeetingLabelRepository final : public TranscriptionMeetingLabelRepositoryProtocol {
public:
    explicit TranscriptionMeetingLabelRepository(std::shared_ptr<DatabaseQueue> dbQueue) : dbQueue_(std::move(dbQueue)) {}

    [[nodiscard]] std::vector<MeetingLabel> labels(const UUID& transcriptionId) override;
    [[nodiscard]] std::set<UUID> labelIDs(const UUID& transcriptionId) override;
    void add(const UUID& labelId, const UUID& transcriptionId) override;
    void remove(const UUID& labelId, const UUID& transcriptionId) override;
    void replaceLabels(const UUID& transcriptionId, const std::set<UUID>& labelIds) override;

    // Inside the caller's write transaction, which rolls back on failure.
    static void replaceLabels(Database& db, const UUID& transcriptionId, const std::set<UUID>& labelIds);

private:
    std::shared_ptr<DatabaseQueue> dbQueue_;
};

}  // namespace tolvane
