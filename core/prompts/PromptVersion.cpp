#include "core/prompts/PromptVersion.hpp"

#include "core/database/DatabaseError.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {

PromptVersion PromptVersion::fromRow(const Row& row) {
    PromptVersion version;
    version.id = row.uuid("id");
    version.promptId = row.uuid("promptId");
    version.versionNumber = row.integer("versionNumber");
    version.content = row.text("content");
    if (const auto settings = row.optionalText("inferenceSettings")) {
        version.inferenceSettings = PromptInferenceSettings::fromJSONText(*settings);
    }
    version.modelOverride = row.optionalText("modelOverride");
    const auto origin = row.text("origin");
    const auto parsed = fromRaw<PromptVersion::Origin>(origin);
    if (!parsed) throw RowDecodingError("origin", "PromptVersion.Origin", "'" + origin + "'");
    version.origin = *parsed;
    version.changeNote = row.optionalText("changeNote");
    version.createdAt = row.date("createdAt");
    return version;
}

void PromptVersion::insert(Database& db) const {
    std::optional<std::string> settingsText;
    if (inferenceSettings) settingsText = inferenceSettings->jsonText();
    db.execute(
        "INSERT INTO prompt_versions (id, promptId, versionNumber, content, inferenceSettings, modelOverride, "
        "origin, changeNote, createdAt) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {id, promptId, versionNumber, content, settingsText, modelOverride, std::string(rawValue(origin)), changeNote,
         createdAt});
}

nlohmann::json PromptVersion::toJSON(const JSONEncoder& encoder) const {
    nlohmann::json object = nlohmann::json::object();
    object["id"] = id.uuidString();
    object["promptId"] = promptId.uuidString();
    object["versionNumber"] = versionNumber;
    object["content"] = content;
    if (inferenceSettings) object["inferenceSettings"] = inferenceSettings->toJSON();
    if (modelOverride) object["modelOverride"] = *modelOverride;
    object["origin"] = std::string(rawValue(origin));
    if (changeNote) object["changeNote"] = *changeNote;
    object["createdAt"] = encoder.dateValue(createdAt);
    return object;
}

}  // namespace tolvane
