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

std::optional<PromptMeetingPolicy> PromptMeetingPolicy::defaultFor(const Prompt& prompt) {
    if (prompt.category != Prompt::Category::result) return std::nullopt;
    const bool forMeetings =
        !prompt.appliesToSources || prompt.appliesToSources->contains(TranscriptionSourceType::meeting);
    return PromptMeetingPolicy{UUID(),          prompt.id,        ScopeKind::all,   std::nullopt,
                               true,            prompt.isAutoRun && forMeetings,    prompt.sortOrder,
                               prompt.createdAt, prompt.createdAt};
}

void PromptMeetingPolicy::insert(Database& db) const {
    db.execute(
        "INSERT INTO prompt_meeting_policies (id, promptId, scopeKind, meetingTypeId, isAvailable, isAutoRun, "
        "sortOrder, createdAt, updatedAt) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {id, promptId, std::string(rawValue(scopeKind)), meetingTypeId, isAvailable, isAutoRun, sortOrder, createdAt,
         updatedAt});
}

}  // namespace tolvane
