#include "core/prompts/PromptMeetingPolicy.hpp"

#include "core/database/DatabaseError.hpp"

namespace tolvane {

PromptMeetingPolicy PromptMeetingPolicy::fromRow(const Row& row) {
    PromptMeetingPolicy policy;
    policy.id = row.uuid("id");
    policy.promptId = row.uuid("promptId");
    const auto scope = row.text("scopeKind");
    const auto parsed = fromRaw<PromptMeetingPolicy::ScopeKind>(scope);
    if (!parsed) throw RowDecodingError("scopeKind", "PromptMeetingPolicy.ScopeKind", "'" + scope + "'");
    policy.scopeKind = *parsed;
    policy.meetingTypeId = row.optionalUUID("meetingTypeId");
    policy.isAvailable = row.boolean("isAvailable");
    policy.isAutoRun = row.boolean("isAutoRun");
    policy.sortOrder = row.optionalInteger("sortOrder");
    policy.createdAt = row.date("createdAt");
    policy.updatedAt = row.date("updatedAt");
    return policy;
}

void PromptMeetingPolicy::insert(Database& db) const {
    db.execute(
        "INSERT INTO prompt_meeting_policies (id, promptId, scopeKind, meetingTypeId, isAvailable, isAutoRun, "
        "sortOrder, createdAt, updatedAt) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {id, promptId, std::string(rawValue(scopeKind)), meetingTypeId, isAvailable, isAutoRun, sortOrder, createdAt,
         updatedAt});
}

}  // namespace tolvane
