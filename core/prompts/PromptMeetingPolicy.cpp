#include "core/prompts/PromptMeetingPolicy.hpp"

#include "core/database/DatabaseError.hpp"

namespace tolvane {

std::string_view rawValue(PromptMeetingPolicy::ScopeKind kind) {
    return kind == PromptMeetingPolicy::ScopeKind::type ? "type" : "all";
}

std::optional<PromptMeetingPolicy::ScopeKind> promptMeetingScopeFromRaw(std::string_view raw) {
    if (raw == "all") return PromptMeetingPolicy::ScopeKind::all;
    if (raw == "type") return PromptMeetingPolicy::ScopeKind::type;
    return std::nullopt;
}

PromptMeetingPolicy PromptMeetingPolicy::fromRow(const Row& row) {
    PromptMeetingPolicy policy;
    policy.id = row.uuid("id");
    policy.promptId = row.uuid("promptId");
    const auto scope = row.text("scopeKind");
    const auto parsed = promptMeetingScopeFromRaw(scope);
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
