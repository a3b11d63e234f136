#include "core/automation/PromptMeetingPolicyRepository.hpp"

#include "core/database/DatabaseQueue.hpp"
#include "core/meetings/MeetingClassificationRepositoryError.hpp"

namespace tolvane {

void PromptMeetingPolicyRepository::save(const PromptMeetingPolicy& policy) {
    const bool namesType = policy.meetingTypeId.has_value();
    if ((policy.scopeKind == PromptMeetingPolicy::ScopeKind::all) == namesType) {
        throw MeetingClassificationRepositoryError(MeetingClassificationRepositoryError::Kind::invalidPolicyScope);
    }
    dbQueue_->write([&](Database& db) {
        db.execute(
            "UPDATE prompt_meeting_policies SET promptId = ?, scopeKind = ?, meetingTypeId = ?, isAvailable = ?, "
            "isAutoRun = ?, sortOrder = ?, createdAt = ?, updatedAt = ? WHERE id = ?",
            {policy.promptId, std::string(rawValue(policy.scopeKind)), policy.meetingTypeId, policy.isAvailable,
             policy.isAutoRun, policy.sortOrder, policy.createdAt, policy.updatedAt, policy.id});
        if (db.changesCount() == 0) policy.insert(db);
    });
}

}  // namespace tolvane
