#include "core/prompts/Prompt.hpp"

#include "core/store/DatabaseError.hpp"
#include "core/store/DatabaseJSON.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {

std::string_view rawValue(Prompt::Category category) {
    return category == Prompt::Category::transform ? "transform" : "summary";
}

std::optional<Prompt::Category> promptCategoryFromRaw(std::string_view raw) {
    if (raw == "summary") return Prompt::Category::result;
    if (raw == "transform") return Prompt::Category::transform;
    return std::nullopt;
}

std::string sourceScopeJSONText(const std::set<TranscriptionSourceType>& sources) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto source : sources) array.push_back(std::string(rawValue(source)));
    return databaseJSONText(array);
}

std::optional<std::set<TranscriptionSourceType>> sourceScopeFromJSONText(std::string_view text) {
    const auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded() || !value.is_array()) return std::nullopt;
    std::set<TranscriptionSourceType> sources;
    for (const auto& element : value) {
        if (!element.is_string()) return std::nullopt;
        const auto source = transcriptionSourceTypeFromRaw(element.get_ref<const std::string&>());
        if (!source) return std::nullopt;
        sources.insert(*source);
    }
    return sources;
}

Prompt Prompt::fromRow(const Row& row) {
    Prompt prompt;
    prompt.id = row.uuid("id");
    prompt.name = row.text("name");
    prompt.content = row.text("content");
    const auto category = row.text("category");
    const auto parsedCategory = promptCategoryFromRaw(category);
    if (!parsedCategory) throw RowDecodingError("category", "Prompt.Category", "'" + category + "'");
    prompt.category = *parsedCategory;
    prompt.isBuiltIn = row.boolean("isBuiltIn");
    prompt.isVisible = row.boolean("isVisible");
    prompt.isAutoRun = row.boolean("isAutoRun");
    prompt.sortOrder = row.integer("sortOrder");
    prompt.createdAt = row.date("createdAt");
    prompt.updatedAt = row.date("updatedAt");
    prompt.keyboardShortcut = row.optionalText("keyboardShortcut");
    prompt.runningLabel = row.optionalText("runningLabel");
    if (const auto scope = row.optionalText("appliesToSources")) {
        prompt.appliesToSources = sourceScopeFromJSONText(*scope);
        if (!prompt.appliesToSources) {
            throw RowDecodingError("appliesToSources", "Set<Transcription.SourceType>", "'" + *scope + "'");
        }
    }
    if (const auto settings = row.optionalText("inferenceSettings")) {
        prompt.inferenceSettings = PromptInferenceSettings::fromJSONText(*settings);
    }
    prompt.includeMeetingNotes = row.optionalBoolean("includeMeetingNotes").value_or(false);
    prompt.activeVersionId = row.optionalUUID("activeVersionId");
    prompt.modelOverride = row.optionalText("modelOverride");
    prompt.canonicalKey = row.optionalText("canonicalKey");
    prompt.lastAppliedCanonicalRevision = row.optionalInteger("lastAppliedCanonicalRevision");
    prompt.userCustomizedAt = row.optionalDate("userCustomizedAt");
    prompt.deletedAt = row.optionalDate("deletedAt");
    prompt.collectionId = row.optionalUUID("collectionId");
    return prompt;
}

std::optional<KeyboardShortcut> Prompt::shortcut() const {
    if (!keyboardShortcut) return std::nullopt;
    return KeyboardShortcut::fromJSONText(*keyboardShortcut);
}

nlohmann::json Prompt::toJSON(const JSONEncoder& encoder) const {
    nlohmann::json object = nlohmann::json::object();
    object["id"] = id.uuidString();
    object["name"] = name;
    object["content"] = content;
    object["category"] = std::string(rawValue(category));
    object["isBuiltIn"] = isBuiltIn;
    object["isVisible"] = isVisible;
    object["isAutoRun"] = isAutoRun;
    object["sortOrder"] = sortOrder;
    object["createdAt"] = encoder.dateValue(createdAt);
    object["updatedAt"] = encoder.dateValue(updatedAt);
    if (keyboardShortcut) object["keyboardShortcut"] = *keyboardShortcut;
    if (runningLabel) object["runningLabel"] = *runningLabel;
    if (appliesToSources) {
        nlohmann::json sources = nlohmann::json::array();
        for (const auto source : *appliesToSources) sources.push_back(std::string(rawValue(source)));
        object["appliesToSources"] = std::move(sources);
    }
    if (inferenceSettings) object["inferenceSettings"] = inferenceSettings->toJSON();
    object["includeMeetingNotes"] = includeMeetingNotes;
    if (activeVersionId) object["activeVersionId"] = activeVersionId->uuidString();
    if (modelOverride) object["modelOverride"] = *modelOverride;
    if (canonicalKey) object["canonicalKey"] = *canonicalKey;
    if (lastAppliedCanonicalRevision) object["lastAppliedCanonicalRevision"] = *lastAppliedCanonicalRevision;
    if (userCustomizedAt) object["userCustomizedAt"] = encoder.dateValue(*userCustomizedAt);
    if (deletedAt) object["deletedAt"] = encoder.dateValue(*deletedAt);
    if (collectionId) object["collectionId"] = collectionId->uuidString();
    return object;
}

}  // namespace tolvane
