#pragma once
// The user's meeting types (table `meeting_types`) and meeting labels (table
// `meeting_labels`): create and rename, list for display, archive and
// restore, and delete only while nothing refers to the entry.
//
// `save` trims the name, the colour token and the icon name of white space
// and line breaks (a blank token or icon becomes absent) and fails with
// MeetingClassificationRepositoryError (emptyName) for a blank name before
// touching the database; a name equal to another row's ignoring ASCII case
// fails with the database's constraint error. `save` stamps no time.
// Each `save`, `setArchived` and `delete` is one write transaction; the
// in-use probes run inside it.
//
//     MeetingTypeRepository types(dbQueue);
//     types.save(MeetingType{.id = UUID(), .name = " Standup\n", ...});
//     const auto listed = types.fetchAll();        // active ones, in listing order
//     const bool gone = types.remove(id);          // false while in use

#include "core/meetings/MeetingClassification.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tolvane {

class DatabaseQueue;

class MeetingTypeRepositoryProtocol {
public:
    virtual ~MeetingTypeRepositoryProtocol() = default;
    virtual void save(const MeetingType& type) = 0;
    [[nodiscard]] virtual std::optional<MeetingType> fetch(const UUID& id) = 0;
    [[nodiscard]] virtual std::vector<MeetingType> fetchAll(bool includeArchived) = 0;
    [[nodiscard]] std::vector<MeetingType> fetchAll() { return fetchAll(false); }
    // Sets the flag and stamps `updatedAt`; an unknown id changes nothing.
    virtual void setArchived(const UUID& id, bool isArchived) = 0;
    // False when no row was deleted: the type is missing, or a transcription
    // or a prompt meeting policy names it.
    virtual bool remove(const UUID& id) = 0;
};

class MeetingLabelRepositoryProtocol {
public:
    virtual ~MeetingLabelRepositoryProtocol() = default;
    virtual void save(const MeetingLabel& label) = 0;
    [[nodiscard]] virtual std::optional<MeetingLabel> fetch(const UUID& id) = 0;
    [[nodiscard]] virtual std::vector<MeetingLabel> fetchAll(bool includeArchived) = 0;
    [[nodiscard]] std::vector<MeetingLabel> fetchAll() { return fetchAll(false); }
    virtual void setArchived(const UUID& id, bool isArchived) = 0;
    // False when no row was deleted: the label is missing or assigned to a
    // transcription. Its prompt label policies go with it.
    virtual bool remove(const UUID& id) = 0;
};

class MeetingTypeRepository final : public MeetingTypeRepositoryProtocol {
public:
    using Now = std::function<Date()>;
    explicit MeetingTypeRepository(std::shared_ptr<DatabaseQueue> dbQueue, Now now = [] { return Date(); });

    void save(const MeetingType& type) override;
    [[nodiscard]] std::optional<MeetingType> fetch(const UUID& id) override;
    [[nodiscard]] std::vector<MeetingType> fetchAll(bool includeArchived) override;
    using MeetingTypeRepositoryProtocol::fetchAll;
    void setArchived(const UUID& id, bool isArchived) override;
    bool remove(const UUID& id) override;

private:
    std::shared_ptr<DatabaseQueue> dbQueue_;
    Now now_;
};

class MeetingLabelRepository final : public MeetingLabelRepositoryProtocol {
public:
    using Now = std::function<Date()>;
    explicit MeetingLabelRepository(std::shared_ptr<DatabaseQueue> dbQueue, Now now = [] { return Date(); });

    void save(const MeetingLabel& label) override;
    [[nodiscard]] std::optional<MeetingLabel> fetch(const UUID& id) override;
    [[nodiscard]] std::vector<MeetingLabel> fetchAll(bool includeArchived) override;
    using MeetingLabelRepositoryProtocol::fetchAll;
    void setArchived(const UUID& id, bool isArchived) override;
    bool remove(const UUID& id) override;

private:
    std::shared_ptr<DatabaseQueue> dbQueue_;
    Now now_;
};

}  // namespace tolvane
