#pragma once
// What one chat request asks of a provider and what it answers: the request
// options and response format, the whole answer, and the events of a
// streamed answer.

#include "core/llm/LLMResult.hpp"
#include "core/records/PromptInferenceSettings.hpp"

#include "base/EnumTable.hpp"
#include "base/UUID.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tolvane {

// The element type of an array property.
struct ChatJSONSchemaArrayItem {
    std::string type;

    bool operator==(const ChatJSONSchemaArrayItem&) const = default;
};

struct ChatJSONSchemaProperty {
    std::string type;
    std::optional<ChatJSONSchemaArrayItem> items;
    bool nullable = false;
    std::optional<std::vector<std::string>> enumValues;

    bool operator==(const ChatJSONSchemaProperty&) const = default;
};

struct ChatJSONSchema {
    std::string type;
    std::map<std::string, ChatJSONSchemaProperty> properties;
    std::vector<std::string> required;
    bool additionalProperties = false;

    bool operator==(const ChatJSONSchema&) const = default;
};

// The form the answer must take. Its one case asks for output that follows
// the JSON schema `schema`, registered under `name`.
struct ChatResponseFormat {
    std::string name;
    ChatJSONSchema schema;

    bool operator==(const ChatResponseFormat&) const = default;

    [[nodiscard]] static ChatResponseFormat jsonSchema(std::string name, ChatJSONSchema schema) {
        return {std::move(name), std::move(schema)};
    }
};

struct ChatCompletionOptions {
    std::optional<double> temperature;
    std::optional<double> topP;
    std::optional<std::int64_t> topK;
    std::optional<std::int64_t> maxTokens;
    PromptInferenceSettings::ThinkingMode thinkingMode = PromptInferenceSettings::ThinkingMode::providerDefault;
    std::optional<PromptInferenceSettings::ReasoningEffort> reasoningEffort;
    bool usesPromptInferenceSettings = false;
    std::optional<PromptInferenceSettings> effectiveInferenceSettings;
    std::optional<ChatResponseFormat> responseFormat;
    std::optional<UUID> conversationID;
    bool allowsLocalChunking = false;

    bool operator==(const ChatCompletionOptions&) const = default;
};

// The complete answer of one request.
struct ChatCompletionResponse {
    std::string content;
    std::optional<std::string> reasoningContent;
    // The provider's stop reason, when it reports one.
    std::optional<std::string> finishReason;
    std::string model;
    std::optional<LLMUsage> usage;
    std::optional<PromptInferenceSettings> effectiveInferenceSettings;

    bool operator==(const ChatCompletionResponse&) const = default;
};

// What a streamed answer reports at its end.
struct LLMStreamTerminal {
    std::string provider;
    std::string model;
    std::optional<LLMUsage> usage;
    std::optional<std::string> stopReason;
    std::optional<PromptInferenceSettings> effectiveSettings;

    bool operator==(const LLMStreamTerminal&) const = default;
};

// One event of a streamed answer: a piece of text, or the completion with
// its terminal information.
class LLMStreamEvent {
public:
    [[nodiscard]] static LLMStreamEvent text(std::string piece) {
        return LLMStreamEvent(Value(std::in_place_index<0>, std::move(piece)));
    }
    [[nodiscard]] static LLMStreamEvent completed(LLMStreamTerminal terminal) {
        return LLMStreamEvent(Value(std::in_place_index<1>, std::move(terminal)));
    }

    [[nodiscard]] bool isText() const { return value_.index() == 0; }
    [[nodiscard]] bool isCompleted() const { return value_.index() == 1; }
    // The piece of a text event, else null.
    [[nodiscard]] const std::string* textPiece() const { return std::get_if<0>(&value_); }
    // The terminal of a completion event, else null.
    [[nodiscard]] const LLMStreamTerminal* terminal() const { return std::get_if<1>(&value_); }

    bool operator==(const LLMStreamEvent&) const = default;

private:
    using Value = std::variant<std::string, LLMStreamTerminal>;
    explicit LLMStreamEvent(Value value) : value_(std::move(value)) {}
    Value value_;
};

// How a provider is asked for structured output.
enum class LLMStructuredOutputCapability { nativeJSONSchema, promptEmbeddedJSONSchema };
constexpr auto enumTable(LLMStructuredOutputCapability) {
    using enum LLMStructuredOutputCapability;
    return enumCaseNames<LLMStructuredOutputCapability>(
        {{nativeJSONSchema, "nativeJSONSchema"}, {promptEmbeddedJSONSchema, "promptEmbeddedJSONSchema"}});
}

}  // namespace tolvane
