#include "core/prompts/PromptCollection.hpp"

#include "core/database/Row.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {

PromptCollection PromptCollection::fromRow(const Row& row) {
    return PromptCollection{row.uuid("id"),          row.text("name"),      row.optionalText("colorToken"),
                            row.integer("sortOrder"), row.date("createdAt"), row.date("updatedAt")};
}

nlohmann::json PromptCollection::toJSON(const JSONEncoder& encoder) const {
    nlohmann::json object = nlohmann::json::object();
    object["id"] = id.uuidString();
    object["name"] = name;
    if (colorToken) object["colorToken"] = *colorToken;
    object["sortOrder"] = sortOrder;
    object["createdAt"] = encoder.dateValue(createdAt);
    object["updatedAt"] = encoder.dateValue(updatedAt);
    return object;
}

}  // namespace tolvane
