#include "core/dictation/Dictation.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace tolvane {

std::string_view displayName(Dictation::ProcessingMode mode) { return mode == Dictation::ProcessingMode::clean ? "Clean" : "Raw"; }
bool usesDeterministicPipeline(Dictation::ProcessingMode mode) { return mode == Dictation::ProcessingMode::clean; }

std::optional<Dictation::ProcessingMode> parseProcessingMode(std::string_view text) {
    // Retired modes that stored dictations may still carry; they read as clean.
    if (text == "formal" || text == "email" || text == "code") return Dictation::ProcessingMode::clean;
    return fromRaw<Dictation::ProcessingMode>(text);
}

const std::string& Dictation::displayText() const {
    if (!displayRawTranscript && cleanTranscript) return *cleanTranscript;
    return rawTranscript;
}

bool Dictation::hasAIEdit() const { return cleanTranscript && *cleanTranscript != rawTranscript; }

Dictation Dictation::fromRow(const Row& row) {
    Dictation d;
    d.id = row.uuid("id");
    d.createdAt = row.date("createdAt");
    d.durationMs = row.integer("durationMs");
    d.rawTranscript = row.text("rawTranscript");
    d.cleanTranscript = row.optionalText("cleanTranscript");
    d.audioPath = row.optionalText("audioPath");
    d.pastedToApp = row.optionalText("pastedToApp");
    d.processingMode = parseProcessingMode(row.text("processingMode")).value_or(ProcessingMode::raw);
    d.status = fromRaw<Dictation::DictationStatus>(row.text("status")).value_or(DictationStatus::completed);
    d.errorMessage = row.optionalText("errorMessage");
    d.updatedAt = row.date("updatedAt");
    d.hidden = row.boolean("hidden");
    d.wordCount = row.integer("wordCount");
    d.engine = row.optionalText("engine");
    d.engineVariant = row.optionalText("engineVariant");
    d.language = row.optionalText("language");
    d.displayRawTranscript = row.optionalBoolean("displayRawTranscript").value_or(false);
    d.aiFormatterProfileID = row.optionalUUID("aiFormatterProfileID");
    d.aiFormatterProfileName = row.optionalText("aiFormatterProfileName");
    if (const auto kind = row.optionalText("aiFormatterProfileMatchKind")) {
        d.aiFormatterProfileMatchKind = fromRaw<AIFormatterProfileMatchKind>(*kind);
    }
    return d;
}

nlohmann::json Dictation::toJSON(const JSONEncoder& encoder) const {
    nlohmann::json o = nlohmann::json::object();
    o["id"] = id.uuidString();
    o["createdAt"] = encoder.dateValue(createdAt);
    o["durationMs"] = durationMs;
    o["rawTranscript"] = rawTranscript;
    if (cleanTranscript) o["cleanTranscript"] = *cleanTranscript;
    if (audioPath) o["audioPath"] = *audioPath;
    if (pastedToApp) o["pastedToApp"] = *pastedToApp;
    o["processingMode"] = std::string(rawValue(processingMode));
    o["status"] = std::string(rawValue(status));
    if (errorMessage) o["errorMessage"] = *errorMessage;
    o["updatedAt"] = encoder.dateValue(updatedAt);
    o["hidden"] = hidden;
    o["wordCount"] = wordCount;
    if (engine) o["engine"] = *engine;
    if (engineVariant) o["engineVariant"] = *engineVariant;
    if (language) o["language"] = *language;
    o["displayRawTranscript"] = displayRawTranscript;
    if (aiFormatterProfileID) o["aiFormatterProfileID"] = aiFormatterProfileID->uuidString();
    if (aiFormatterProfileName) o["aiFormatterProfileName"] = *aiFormatterProfileName;
    if (aiFormatterProfileMatchKind) o["aiFormatterProfileMatchKind"] = std::string(rawValue(*aiFormatterProfileMatchKind));
    return o;
}

Dictation Dictation::fromJSON(const nlohmann::json& value, JSONDateForm dateForm) {
    if (!value.is_object()) throw DictationDecodingError("not an object");
    const auto required = [&](const char* key) -> const nlohmann::json& {
        const auto it = value.find(key);
        if (it == value.end() || it->is_null()) throw DictationDecodingError(std::string("\"") + key + "\" is missing");
        return *it;
    };
    const auto present = [&](const char* key) -> const nlohmann::json* {
        const auto it = value.find(key);
        return it == value.end() || it->is_null() ? nullptr : &*it;
    };
    const auto text = [&](const nlohmann::json& field, const char* key) {
        if (!field.is_string()) throw DictationDecodingError(std::string("\"") + key + "\" is not a text");
        return field.get<std::string>();
    };
    const auto optionalText = [&](const char* key) -> std::optional<std::string> {
        if (const auto* field = present(key)) return text(*field, key);
        return std::nullopt;
    };
    const auto integer = [&](const char* key) {
        const auto& field = required(key);
        if (!field.is_number_integer()) throw DictationDecodingError(std::string("\"") + key + "\" is not an integer");
        return field.get<std::int64_t>();
    };
    const auto flag = [&](const nlohmann::json& field, const char* key) {
        if (!field.is_boolean()) throw DictationDecodingError(std::string("\"") + key + "\" is not a Boolean");
        return field.get<bool>();
    };
    const auto uuid = [&](const nlohmann::json& field, const char* key) {
        const auto parsed = UUID::fromString(text(field, key));
        if (!parsed) throw DictationDecodingError(std::string("\"") + key + "\" is not a UUID");
        return *parsed;
    };
    const auto date = [&](const char* key) {
        const auto& field = required(key);
        std::optional<Date> parsed;
        if (dateForm == JSONDateForm::iso8601 && field.is_string()) {
            parsed = Date::fromISO8601(field.get_ref<const std::string&>());
        } else if (dateForm == JSONDateForm::millisecondsSince1970 && field.is_number()) {
            parsed = Date::fromMillisecondsSince1970(static_cast<std::int64_t>(std::llround(field.get<double>())));
        } else if (dateForm == JSONDateForm::secondsSinceReferenceDate && field.is_number()) {
            parsed = Date::fromSecondsSinceReferenceDate(field.get<double>());
        }
        if (!parsed) throw DictationDecodingError(std::string("\"") + key + "\" is not a date");
        return *parsed;
    };

    Dictation d;
    d.id = uuid(required("id"), "id");
    d.createdAt = date("createdAt");
    d.durationMs = integer("durationMs");
    d.rawTranscript = text(required("rawTranscript"), "rawTranscript");
    d.cleanTranscript = optionalText("cleanTranscript");
    d.audioPath = optionalText("audioPath");
    d.pastedToApp = optionalText("pastedToApp");
    d.processingMode = parseProcessingMode(text(required("processingMode"), "processingMode")).value_or(ProcessingMode::raw);
    d.status = fromRaw<Dictation::DictationStatus>(text(required("status"), "status")).value_or(DictationStatus::completed);
    d.errorMessage = optionalText("errorMessage");
    d.updatedAt = date("updatedAt");
    d.hidden = flag(required("hidden"), "hidden");
    d.wordCount = integer("wordCount");
    d.engine = optionalText("engine");
    d.engineVariant = optionalText("engineVariant");
    d.language = optionalText("language");
    if (const auto* field = present("displayRawTranscript")) d.displayRawTranscript = flag(*field, "displayRawTranscript");
    if (const auto* field = present("aiFormatterProfileID")) d.aiFormatterProfileID = uuid(*field, "aiFormatterProfileID");
    d.aiFormatterProfileName = optionalText("aiFormatterProfileName");
    if (const auto kind = optionalText("aiFormatterProfileMatchKind")) {
        d.aiFormatterProfileMatchKind = fromRaw<AIFormatterProfileMatchKind>(*kind);
    }
    return d;
}

}  // namespace tolvane
