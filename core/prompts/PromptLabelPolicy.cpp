#include "core/prompts/PromptLabelPolicy.hpp"

#include "core/database/DatabaseError.hpp"
#include "core/database/Row.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {

PromptLabelPolicy PromptLabelPolicy::fromRow(const Row& row) {
    PromptLabelPolicy policy;
    policy.id = row.uuid("id");
    policy.promptId = row.uuid("promptId");
    const auto scope = row.text("scopeKind");
    const auto parsed = fromRaw<ScopeKind>(scope);
    if (!parsed) throw RowDecodingError("scopeKind", "PromptLabelPolicy.ScopeKind", "'" + scope + "'");
    policy.scopeKind = *parsed;
    policy.labelId = row.optionalUUID("labelId");
    policy.isAvailable = row.boolean("isAvailable");
    policy.createdAt = row.date("createdAt");
    policy.updatedAt = row.date("updatedAt");
    return policy;
}

nlohmann::json PromptLabelPolicy::toJSON(const JSONEncoder& encoder) const {
    nlohmann::json object = nlohmann::json::object();
    object["id"] = id.uuidString();
    object["promptId"] = promptId.uuidString();
    object["scopeKind"] = std::string(rawValue(scopeKind));
    if (labelId) object["labelId"] = labelId->uuidString();
    object["isAvailable"] = isAvailable;
    object["createdAt"] = encoder.dateValue(createdAt);
    object["updatedAt"] = encoder.dateValue(updatedAt);
    return object;
}

}  // namespace tolvane
