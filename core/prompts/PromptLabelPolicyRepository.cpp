#include "core/prompts/PromptLabelPolicyRepository.hpp"

#include "core/database/DatabaseQueue.hpp"

namespace tolvane {
namespace {

std::optional<PromptLabelPolicy> fetchRule(Database& db, const UUID& promptId, const std::optional<UUID>& labelId) {
    const auto row = labelId ? db.fetchOne("SELECT * FROM prompt_label_policies WHERE promptId = ? AND "
                                           "scopeKind = 'label' AND labelId = ?",
                                           {promptId, *labelId})
                             : db.fetchOne("SELECT * FROM prompt_label_policies WHERE promptId = ? AND scopeKind = 'all'",
                                           {promptId});
    if (row) return PromptLabelPolicy::fromRow(*row);
    return std::nullopt;
}

void insert(Database& db, const PromptLabelPolicy& policy) {
    db.execute(
        "INSERT INTO prompt_label_policies (id, promptId, scopeKind, labelId, isAvailable, createdAt, updatedAt) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {policy.id, policy.promptId, std::string(rawValue(policy.scopeKind)), policy.labelId, policy.isAvailable,
         policy.createdAt, policy.updatedAt});
}

}  // namespace

std::vector<PromptLabelPolicy> PromptLabelPolicyRepository::fetchPolicies(const UUID& promptId) {
    return dbQueue_->read([&](Database& db) {
        std::vector<PromptLabelPolicy> policies;
        db.forEach("SELECT * FROM prompt_label_policies WHERE promptId = ? ORDER BY scopeKind ASC, createdAt ASC",
                   {promptId}, [&](const Row& row) { policies.push_back(PromptLabelPolicy::fromRow(row)); });
        return policies;
    });
}

PromptLabelPolicy PromptLabelPolicyRepository::setAvailability(const UUID& promptId, const std::optional<UUID>& labelId,
                                                               bool isAvailable) {
    return dbQueue_->write([&](Database& db) {
        const Date now;
        if (labelId &&
            !db.fetchBool("SELECT EXISTS(SELECT 1 FROM prompt_label_policies WHERE promptId = ?)", {promptId})
                 .value_or(false)) {
            insert(db, PromptLabelPolicy{UUID(), promptId, PromptLabelPolicy::ScopeKind::all, std::nullopt, true, now,
                                         now});
        }
        if (auto rule = fetchRule(db, promptId, labelId)) {
            rule->isAvailable = isAvailable;
            rule->updatedAt = now;
            db.execute("UPDATE prompt_label_policies SET isAvailable = ?, updatedAt = ? WHERE id = ?",
                       {isAvailable, now, rule->id});
            return *rule;
        }
        const PromptLabelPolicy rule{UUID(),
                                     promptId,
                                     labelId ? PromptLabelPolicy::ScopeKind::label : PromptLabelPolicy::ScopeKind::all,
                                     labelId,
                                     isAvailable,
                                     now,
                                     now};
        insert(db, rule);
        return rule;
    });
}

}  // namespace tolvane
