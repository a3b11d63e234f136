#include "core/llm/LLMRunRepository.hpp"

#include "core/telemetry/TelemetryErrorClassifier.hpp"
#include "platform/log/Logger.hpp"

namespace tolvane {

namespace {

const platform::Logger& llmRunRepositoryLogger() {
    static const platform::Logger instance("com.tolvane.core", "LLMRunRecorder");
    return instance;
}

constexpr std::string_view columns =
    "operationID, feature, status, dictationId, transcriptionId, promptResultId, chatConversationId, "
    "transformHistoryId, provider, model, errorType, promptTokens, completionTokens, totalTokens, latencyMs, "
    "inputChars, outputChars, stopReason, inputTruncated, defaultPromptUsed, messageCount, createdAt, updatedAt";

// The values of `columns`, in order.
StatementArguments valuesOf(const LLMRun& run) {
    return {run.operationID,     rawValue(run.feature), rawValue(run.status), run.dictationId,  run.transcriptionId,
            run.promptResultId,  run.chatConversationId, run.transformHistoryId, run.provider,  run.model,
            run.errorType,       run.promptTokens,       run.completionTokens,   run.totalTokens, run.latencyMs,
            run.inputChars,      run.outputChars,        run.stopReason,         run.inputTruncated,
            run.defaultPromptUsed, run.messageCount,     run.createdAt,          run.updatedAt};
}

LLMRun runOf(const Row& row) {
    LLMRun run;
    run.id = row.uuid("id");
    run.operationID = row.optionalText("operationID");
    run.feature = fromRaw<LLMRun::Feature>(row.text("feature")).value_or(LLMRun::Feature::promptResult);
    run.status = fromRaw<LLMRun::Status>(row.text("status")).value_or(LLMRun::Status::failed);
    run.dictationId = row.optionalUUID("dictationId");
    run.transcriptionId = row.optionalUUID("transcriptionId");
    run.promptResultId = row.optionalUUID("promptResultId");
    run.chatConversationId = row.optionalUUID("chatConversationId");
    run.transformHistoryId = row.optionalUUID("transformHistoryId");
    run.provider = row.optionalText("provider");
    run.model = row.optionalText("model");
    run.errorType = row.optionalText("errorType");
    run.promptTokens = row.optionalInteger("promptTokens");
    run.completionTokens = row.optionalInteger("completionTokens");
    run.totalTokens = row.optionalInteger("totalTokens");
    run.latencyMs = row.optionalInteger("latencyMs");
    run.inputChars = row.integer("inputChars");
    run.outputChars = row.optionalInteger("outputChars");
    run.stopReason = row.optionalText("stopReason");
    run.inputTruncated = row.boolean("inputTruncated");
    run.defaultPromptUsed = row.optionalBoolean("defaultPromptUsed");
    run.messageCount = row.optionalInteger("messageCount");
    run.createdAt = row.date("createdAt");
    run.updatedAt = row.date("updatedAt");
    return run;
}

}  // namespace

void LLMRunRepository::save(const LLMRun& run) {
    dbQueue_->write([&](Database& db) {
        StatementArguments update = valuesOf(run);
        update.push_back(run.id);
        db.execute(
            "UPDATE llm_runs SET operationID = ?, feature = ?, status = ?, dictationId = ?, transcriptionId = ?, "
            "promptResultId = ?, chatConversationId = ?, transformHistoryId = ?, provider = ?, model = ?, "
            "errorType = ?, promptTokens = ?, completionTokens = ?, totalTokens = ?, latencyMs = ?, inputChars = ?, "
            "outputChars = ?, stopReason = ?, inputTruncated = ?, defaultPromptUsed = ?, messageCount = ?, "
            "createdAt = ?, updatedAt = ? WHERE id = ?",
            update);
        if (db.changesCount() > 0) return;
        StatementArguments insert{run.id};
        const StatementArguments values = valuesOf(run);
        insert.insert(insert.end(), values.begin(), values.end());
        db.execute("INSERT INTO llm_runs (id, " + std::string(columns) +
                       ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   insert);
    });
}

std::optional<LLMRun> LLMRunRepository::fetch(const UUID& id) {
    return dbQueue_->read([&](Database& db) -> std::optional<LLMRun> {
        std::optional<LLMRun> run;
        db.forEach("SELECT * FROM llm_runs WHERE id = ?", {id}, [&](const Row& row) { run = runOf(row); });
        return run;
    });
}

void LLMRunRecorder::record(const std::optional<LLMRun>& run) const noexcept {
    if (!run || !repository_) return;
    try {
        repository_->save(*run);
    } catch (const std::exception& error) {
        try {
            llmRunRepositoryLogger().error("llm_run_record_failed", {{"feature", rawValue(run->feature)},
                                                     {"status", rawValue(run->status)},
                                                     {"error_type", TelemetryErrorClassifier::classify(error)},
                                                     {"error_detail", platform::privateValue(std::string(error.what()))}});
        } catch (...) {
        }
    } catch (...) {
    }
}

}  // namespace tolvane
