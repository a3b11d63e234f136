#pragma once
// One row of the language-model run log (table `llm_runs`) and what a run
// belongs to.

#include "base/Date.hpp"
#include "base/EnumTable.hpp"
#include "base/UUID.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tolvane {

// What a run belongs to; the table requires at least one of the five.
struct LLMRunSource {
    std::optional<UUID> dictationId;
    std::optional<UUID> transcriptionId;
    std::optional<UUID> promptResultId;
    std::optional<UUID> chatConversationId;
    std::optional<UUID> transformHistoryId;

    bool operator==(const LLMRunSource&) const = default;
};

struct LLMRun {
    enum class Feature { formatterDictation, formatterTranscription, promptResult, chat, transform };
    friend constexpr auto enumTable(Feature) {
        using enum Feature;
        return enumRawValues<Feature>({
            {formatterDictation, "formatterDictation"},
            {formatterTranscription, "formatterTranscription"},
            {promptResult, "promptResult"},
            {chat, "chat"},
            {transform, "transform"},
        });
    }
    enum class Status { succeeded, failed, cancelled };
    friend constexpr auto enumTable(Status) {
        using enum Status;
        return enumRawValues<Status>({{succeeded, "succeeded"}, {failed, "failed"}, {cancelled, "cancelled"}});
    }

    UUID id;
    std::optional<std::string> operationID;
    Feature feature = Feature::promptResult;
    Status status = Status::succeeded;
    std::optional<UUID> dictationId;
    std::optional<UUID> transcriptionId;
    std::optional<UUID> promptResultId;
    std::optional<UUID> chatConversationId;
    std::optional<UUID> transformHistoryId;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> errorType;
    std::optional<std::int64_t> promptTokens;
    std::optional<std::int64_t> completionTokens;
    std::optional<std::int64_t> totalTokens;
    std::optional<std::int64_t> latencyMs;
    std::int64_t inputChars = 0;
    std::optional<std::int64_t> outputChars;
    std::optional<std::string> stopReason;
    bool inputTruncated = false;
    std::optional<bool> defaultPromptUsed;
    std::optional<std::int64_t> messageCount;
    Date createdAt;
    Date updatedAt;

    bool operator==(const LLMRun&) const = default;

    // Sets the five owner ids from `source`.
    void setSource(const LLMRunSource& source) {
        dictationId = source.dictationId;
        transcriptionId = source.transcriptionId;
        promptResultId = source.promptResultId;
        chatConversationId = source.chatConversationId;
        transformHistoryId = source.transformHistoryId;
    }
};

}  // namespace tolvane
