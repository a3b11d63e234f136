#pragma once
// Reads and changes the classification of one saved transcription: its
// meeting type (`Transcription::meetingTypeId`) and its labels (rows of
// `transcription_meeting_labels`).
//
// Each change is one write transaction that checks, in this order, that the
// transcription exists, that a newly chosen type exists and is active (only
// when the type changes, so a type archived since it was chosen can stay),
// and that newly added labels exist and are active (labels that stay or go
// are not checked). The first failure rolls everything back.
//
// After the commit, for meeting recordings only, the classification is read
// again and handed to the artifact refresher; the change returns once that
// refresh finished or failed. A failed refresh never fails the change: it is
// logged once at error level ("Classification committed but artifact
// refresh failed for <ID>: <description>", the description private).
//
// Immutable after construction; safe to call from several threads.

#include "core/meetings/MeetingClassification.hpp"

#include "base/Date.hpp"
#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "base/UUID.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tolvane {

class Database;
class DatabaseQueue;
struct Transcription;

// Descriptions:
//   transcriptionNotFound(id)      "The transcription could not be found."
//   meetingTypeUnavailable(id)     "The selected meeting type does not exist or is archived."
//   meetingLabelsUnavailable(ids)  "One or more selected meeting labels do not exist or are archived."
class MeetingClassificationServiceError final : public Error {
public:
    enum class Kind { transcriptionNotFound, meetingTypeUnavailable, meetingLabelsUnavailable };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({{transcriptionNotFound, "transcriptionNotFound"},
                                    {meetingTypeUnavailable, "meetingTypeUnavailable"},
                                    {meetingLabelsUnavailable, "meetingLabelsUnavailable"}});
    }

    [[nodiscard]] static MeetingClassificationServiceError transcriptionNotFound(const UUID& id) {
        return MeetingClassificationServiceError(Kind::transcriptionNotFound, id);
    }
    [[nodiscard]] static MeetingClassificationServiceError meetingTypeUnavailable(const UUID& id) {
        return MeetingClassificationServiceError(Kind::meetingTypeUnavailable, id);
    }
    [[nodiscard]] static MeetingClassificationServiceError meetingLabelsUnavailable(std::set<UUID> ids) {
        return MeetingClassificationServiceError(Kind::meetingLabelsUnavailable, std::nullopt, std::move(ids));
    }

    [[nodiscard]] Kind kind() const { return kind_; }
    // The transcription or type id; none for meetingLabelsUnavailable.
    [[nodiscard]] const std::optional<UUID>& id() const { return id_; }
    // The offending label ids; empty for the other cases.
    [[nodiscard]] const std::set<UUID>& labelIds() const { return labelIds_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "MeetingClassificationServiceError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }
    bool operator==(const MeetingClassificationServiceError& other) const {
        return kind_ == other.kind_ && id_ == other.id_ && labelIds_ == other.labelIds_;
    }

private:
    MeetingClassificationServiceError(Kind kind, std::optional<UUID> id, std::set<UUID> labelIds = {})
        : kind_(kind), id_(std::move(id)), labelIds_(std::move(labelIds)) {}
    Kind kind_;
    std::optional<UUID> id_;
    std::set<UUID> labelIds_;
};

// Rewrites a meeting's artifact folder for a committed classification.
class MeetingClassificationArtifactRefreshing {
public:
    virtual ~MeetingClassificationArtifactRefreshing() = default;
    virtual void refreshArtifact(const Transcription& transcription, const MeetingClassification& classification) = 0;
};

class MeetingClassificationServiceProtocol {
public:
    virtual ~MeetingClassificationServiceProtocol() = default;
    [[nodiscard]] virtual MeetingClassification classification(const UUID& transcriptionId) = 0;
    // None clears the type.
    virtual void setMeetingType(const std::optional<UUID>& meetingTypeId, const UUID& transcriptionId) = 0;
    // The complete new label set; empty removes every label.
    virtual void replaceLabels(const std::set<UUID>& labelIds, const UUID& transcriptionId) = 0;
    // Type and labels together, all or nothing.
    virtual void update(const std::optional<UUID>& meetingTypeId, const std::set<UUID>& labelIds,
                        const UUID& transcriptionId) = 0;
};

class MeetingClassificationService final : public MeetingClassificationServiceProtocol {
public:
    using Now = std::function<Date()>;

    // Without a refresher nothing is ever refreshed.
    MeetingClassificationService(std::shared_ptr<DatabaseQueue> dbQueue,
                                 std::shared_ptr<MeetingClassificationArtifactRefreshing> artifactRefresher = nullptr,
                                 Now now = [] { return Date(); });

    // The type (archived or not; none when `meetingTypeId` names no row) and
    // the labels in listing order, archived ones included.
    [[nodiscard]] MeetingClassification classification(const UUID& transcriptionId) override;
    void setMeetingType(const std::optional<UUID>& meetingTypeId, const UUID& transcriptionId) override;
    void replaceLabels(const std::set<UUID>& labelIds, const UUID& transcriptionId) override;
    void update(const std::optional<UUID>& meetingTypeId, const std::set<UUID>& labelIds,
                const UUID& transcriptionId) override;

private:
    void refreshArtifactIfConfigured(const Transcription& transcription);

    std::shared_ptr<DatabaseQueue> dbQueue_;
    std::shared_ptr<MeetingClassificationArtifactRefreshing> artifactRefresher_;
    Now now_;
};

}  // namespace tolvane
