#pragma once
// Writes of a prompt's meeting rules (table `prompt_meeting_policies`).

#include "core/prompts/PromptMeetingPolicy.hpp"

#include <memory>

namespace tolvane {

class DatabaseQueue;

class PromptMeetingPolicyRepository {
public:
    explicit PromptMeetingPolicyRepository(std::shared_ptr<DatabaseQueue> dbQueue) : dbQueue_(std::move(dbQueue)) {}

    // Updates the rule with this id, or inserts it. A rule for every meeting
    // that names a type, or a type rule without one, is refused with
    // MeetingClassificationRepositoryError::invalidPolicyScope before the
    // database is touched.
    void save(const PromptMeetingPolicy& policy);

private:
    std::shared_ptr<DatabaseQueue> dbQueue_;
};

}  // namespace tolvane
