#include "core/prompts/Prompt.hpp"

#include "core/database/DatabaseError.hpp"
#include "core/database/DatabaseJSON.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {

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
        const auto source = fromRaw<TranscriptionSourceType>(element.get_ref<const std::string&>());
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
    const auto parsedCategory = fromRaw<Prompt::Category>(category);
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

Prompt Prompt::fromJSON(const nlohmann::json& value, JSONDateForm dateForm) {
    if (!value.is_object()) throw PromptDecodingError("not an object");
    const auto field = [&](const char* key) -> const nlohmann::json* {
        const auto it = value.find(key);
        return it == value.end() || it->is_null() ? nullptr : &*it;
    };
    const auto fail = [](const char* key, const char* what) {
        return PromptDecodingError(std::string("\"") + key + "\" " + what);
    };
    const auto require = [&](const char* key) -> const nlohmann::json& {
        if (const auto* found = field(key)) return *found;
        throw fail(key, "is missing");
    };
    const auto text = [&](const nlohmann::json& v, const char* key) {
        if (!v.is_string()) throw fail(key, "is not a text");
        return v.get<std::string>();
    };
    const auto optionalText = [&](const char* key) -> std::optional<std::string> {
        if (const auto* v = field(key)) return text(*v, key);
        return std::nullopt;
    };
    const auto flag = [&](const char* key) {
        const auto& v = require(key);
        if (!v.is_boolean()) throw fail(key, "is not a Boolean");
        return v.get<bool>();
    };
    const auto uuid = [&](const nlohmann::json& v, const char* key) {
        const auto parsed = UUID::fromString(text(v, key));
        if (!parsed) throw fail(key, "is not a UUID");
        return *parsed;
    };
    const auto optionalUUID = [&](const char* key) -> std::optional<UUID> {
        if (const auto* v = field(key)) return uuid(*v, key);
        return std::nullopt;
    };
    const auto integer = [&](const nlohmann::json& v, const char* key) {
        if (!v.is_number_integer()) throw fail(key, "is not an integer");
        return v.get<std::int64_t>();
    };
    const auto date = [&](const nlohmann::json& v, const char* key) {
        std::optional<Date> parsed;
        if (dateForm == JSONDateForm::iso8601 && v.is_string()) {
            parsed = Date::fromISO8601(v.get_ref<const std::string&>());
        } else if (dateForm == JSONDateForm::millisecondsSince1970 && v.is_number()) {
            parsed = Date::fromMillisecondsSince1970(static_cast<std::int64_t>(v.get<double>()));
        } else if (dateForm == JSONDateForm::secondsSinceReferenceDate && v.is_number()) {
            parsed = Date::fromSecondsSinceReferenceDate(v.get<double>());
        }
        if (!parsed) throw fail(key, "is not a date");
        return *parsed;
    };
    const auto optionalDate = [&](const char* key) -> std::optional<Date> {
        if (const auto* v = field(key)) return date(*v, key);
        return std::nullopt;
    };

    Prompt prompt;
    prompt.id = uuid(require("id"), "id");
    prompt.name = text(require("name"), "name");
    prompt.content = text(require("content"), "content");
    const auto category = fromRaw<Prompt::Category>(text(require("category"), "category"));
    if (!category) throw fail("category", "is not a known category");
    prompt.category = *category;
    prompt.isBuiltIn = flag("isBuiltIn");
    prompt.isVisible = flag("isVisible");
    prompt.isAutoRun = flag("isAutoRun");
    prompt.sortOrder = integer(require("sortOrder"), "sortOrder");
    prompt.createdAt = date(require("createdAt"), "createdAt");
    prompt.updatedAt = date(require("updatedAt"), "updatedAt");
    prompt.keyboardShortcut = optionalText("keyboardShortcut");
    prompt.runningLabel = optionalText("runningLabel");
    if (const auto* sources = field("appliesToSources")) {
        if (!sources->is_array()) throw fail("appliesToSources", "is not an array");
        std::set<TranscriptionSourceType> set;
        for (const auto& element : *sources) {
            const auto source = element.is_string() ? fromRaw<TranscriptionSourceType>(element.get_ref<const std::string&>())
                                                    : std::nullopt;
            if (!source) throw fail("appliesToSources", "holds an unknown source type");
            set.insert(*source);
        }
        prompt.appliesToSources = std::move(set);
    }
    if (const auto* settings = field("inferenceSettings")) {
        try {
            prompt.inferenceSettings = PromptInferenceSettings::fromJSON(*settings);
        } catch (const PromptInferenceSettingsDecodingError& error) {
            throw PromptDecodingError(error.description());
        }
    }
    prompt.includeMeetingNotes = flag("includeMeetingNotes");
    prompt.activeVersionId = optionalUUID("activeVersionId");
    prompt.modelOverride = optionalText("modelOverride");
    prompt.canonicalKey = optionalText("canonicalKey");
    if (const auto* revision = field("lastAppliedCanonicalRevision")) {
        prompt.lastAppliedCanonicalRevision = integer(*revision, "lastAppliedCanonicalRevision");
    }
    prompt.userCustomizedAt = optionalDate("userCustomizedAt");
    prompt.deletedAt = optionalDate("deletedAt");
    prompt.collectionId = optionalUUID("collectionId");
    return prompt;
}

}  // namespace tolvane
