#include "core/prompts/PromptResult.hpp"

#include "core/database/Database.hpp"

namespace tolvane {

PromptResult PromptResult::fromRow(const Row& row) {
    PromptResult result;
    result.id = row.uuid("id");
    result.transcriptionId = row.uuid("transcriptionId");
    result.promptId = row.optionalUUID("promptId");
    result.promptVersionId = row.optionalUUID("promptVersionId");
    result.promptName = row.text("promptName");
    result.promptContent = row.text("promptContent");
    result.extraInstructions = row.optionalText("extraInstructions");
    result.content = row.text("content");
    result.userNotesSnapshot = row.optionalText("userNotesSnapshot");
    result.includeMeetingNotesSnapshot = row.optionalBoolean("includeMeetingNotesSnapshot").value_or(false);
    if (const auto settings = row.optionalText("inferenceSettingsSnapshot")) {
        result.inferenceSettingsSnapshot = PromptInferenceSettings::fromJSONText(*settings);
    }
    result.providerSnapshot = row.optionalText("providerSnapshot");
    result.modelSnapshot = row.optionalText("modelSnapshot");
    result.outputLanguagePolicySnapshot = row.optionalText("outputLanguagePolicySnapshot");
    result.sourceCorrectionRevision = row.optionalInteger("sourceCorrectionRevision");
    result.sourceTranscriptHash = row.optionalText("sourceTranscriptHash");
    result.contentEditedAt = row.optionalDate("contentEditedAt");
    result.createdAt = row.date("createdAt");
    result.updatedAt = row.date("updatedAt");
    return result;
}

void PromptResult::save(Database& db) const {
    std::optional<std::string> settingsText;
    if (inferenceSettingsSnapshot) settingsText = inferenceSettingsSnapshot->jsonText();
    db.execute(
        "UPDATE summaries SET transcriptionId = ?, promptId = ?, promptVersionId = ?, promptName = ?, "
        "promptContent = ?, extraInstructions = ?, content = ?, userNotesSnapshot = ?, "
        "includeMeetingNotesSnapshot = ?, inferenceSettingsSnapshot = ?, providerSnapshot = ?, modelSnapshot = ?, "
        "outputLanguagePolicySnapshot = ?, sourceCorrectionRevision = ?, sourceTranscriptHash = ?, "
        "contentEditedAt = ?, createdAt = ?, updatedAt = ? WHERE id = ?",
        {transcriptionId, promptId, promptVersionId, promptName, promptContent, extraInstructions, content,
         userNotesSnapshot, includeMeetingNotesSnapshot, settingsText, providerSnapshot, modelSnapshot,
         outputLanguagePolicySnapshot, sourceCorrectionRevision, sourceTranscriptHash, contentEditedAt, createdAt,
         updatedAt, id});
    if (db.changesCount() > 0) return;
    db.execute(
        "INSERT INTO summaries (id, transcriptionId, promptId, promptVersionId, promptName, promptContent, "
        "extraInstructions, content, userNotesSnapshot, includeMeetingNotesSnapshot, inferenceSettingsSnapshot, "
        "providerSnapshot, modelSnapshot, outputLanguagePolicySnapshot, sourceCorrectionRevision, "
        "sourceTranscriptHash, contentEditedAt, createdAt, updatedAt) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {id, transcriptionId, promptId, promptVersionId, promptName, promptContent, extraInstructions, content,
         userNotesSnapshot, includeMeetingNotesSnapshot, settingsText, providerSnapshot, modelSnapshot,
         outputLanguagePolicySnapshot, sourceCorrectionRevision, sourceTranscriptHash, contentEditedAt, createdAt,
         updatedAt});
}

}  // namespace tolvane
