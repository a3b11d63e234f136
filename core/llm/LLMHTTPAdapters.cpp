#include "core/llm/LLMHTTPAdapters.hpp"

#include "platform/net/URL.hpp"
#include "platform/text/Text.hpp"

#include "base/ASCIIText.hpp"
#include "base/JSONEncoder.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>

namespace tolvane {

namespace {

using nlohmann::json;

constexpr std::string_view kAnthropicVersion = "2023-06-01";
constexpr std::int64_t kDefaultMessagesMaxTokens = 4096;
// Error texts are quoted up to this many characters.
constexpr std::size_t kQuotedMessageLimit = 500;

bool containsAny(std::string_view haystack, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](std::string_view needle) { return haystack.find(needle) != std::string_view::npos; });
}

std::string encodeJSON(const json& value) {
    static const JSONEncoder encoder({.pretty = false, .sortedKeys = true, .escapeSlashes = false});
    return encoder.encode(value);
}

// The text the model sees for a message.
const std::string& modelContent(const ChatMessage& message) {
    return message.modelPromptOverride ? *message.modelPromptOverride : message.content;
}

std::string trimmedSlashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

// The Ollama root: the base URL without a trailing "/v1".
std::string ollamaRoot(std::string_view baseURL) {
    std::string root = trimmedSlashes(baseURL);
    if (root.ends_with("/v1")) root.resize(root.size() - 3);
    return trimmedSlashes(root);
}

std::string displayName(const LLMProviderConfig& config) { return std::string(descriptor(config.id).displayName); }

std::string originOf(const LLMProviderConfig& config) {
    if (auto url = platform::URL::parse(config.baseURL)) {
        if (auto origin = url->origin()) return *origin;
    }
    return config.baseURL;
}

// At most `limit` characters of `text`, never cutting a UTF-8 sequence.
std::string cutToCharacters(std::string_view text, std::size_t limit) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (characters == limit) return std::string(text.substr(0, i));
            ++characters;
        }
    }
    return std::string(text);
}

// ---------------------------------------------------------------- JSON reading

std::optional<std::int64_t> integerAt(const json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

std::optional<std::string> textAt(const json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

const json* objectAt(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it != object.end() && it->is_object() ? &*it : nullptr;
}

std::optional<LLMUsage> usageOf(std::optional<std::int64_t> prompt, std::optional<std::int64_t> completion,
                                std::optional<std::int64_t> total) {
    if (!prompt && !completion && !total) return std::nullopt;
    if (!total && prompt && completion) total = *prompt + *completion;
    return LLMUsage{prompt, completion, total};
}

// The provider's own message in an error body: error.message, an "error"
// text (Ollama), a "message" text, else the body itself.
std::string providerMessage(std::string_view body) {
    json value = json::parse(body, nullptr, false);
    if (!value.is_discarded() && value.is_object()) {
        if (const json* error = objectAt(value, "error")) {
            if (auto message = textAt(*error, "message")) return *message;
        }
        if (auto error = textAt(value, "error")) return *error;
        if (auto message = textAt(value, "message")) return *message;
        if (auto detail = textAt(value, "detail")) return *detail;
    }
    return std::string(trimmedASCII(body));
}

// ---------------------------------------------------------------- request bodies

json schemaJSON(const ChatJSONSchema& schema) {
    json properties = json::object();
    for (const auto& [name, property] : schema.properties) {
        json entry = json::object();
        if (property.nullable) {
            entry["type"] = json::array({property.type, "null"});
        } else {
            entry["type"] = property.type;
        }
        if (property.items) entry["items"] = json{{"type", property.items->type}};
        if (property.enumValues) entry["enum"] = *property.enumValues;
        properties[name] = std::move(entry);
    }
    return json{{"type", schema.type},
                {"properties", std::move(properties)},
                {"required", schema.required},
                {"additionalProperties", schema.additionalProperties}};
}

bool thinkingEnabled(const ChatCompletionOptions& options) {
    return options.thinkingMode == PromptInferenceSettings::ThinkingMode::enabled;
}

json chatCompletionsBody(const std::vector<ChatMessage>& messages, const LLMProviderConfig& config,
                         const ChatCompletionOptions& options, bool stream) {
    json body = json::object();
    body["model"] = config.modelName;
    json list = json::array();
    for (const auto& message : messages) {
        list.push_back({{"role", std::string(rawValue(message.role))}, {"content", modelContent(message)}});
    }
    body["messages"] = std::move(list);
    body["stream"] = stream;
    const bool reasoningParameters = config.id != LLMProviderID::lmstudio && isOpenAIReasoningModel(config.modelName);
    if (!reasoningParameters) {
        if (options.temperature) body["temperature"] = *options.temperature;
        if (options.topP) body["top_p"] = *options.topP;
    }
    if (options.maxTokens) body[reasoningParameters ? "max_completion_tokens" : "max_tokens"] = *options.maxTokens;
    if (options.reasoningEffort && options.thinkingMode != PromptInferenceSettings::ThinkingMode::disabled) {
        body["reasoning_effort"] = std::string(rawValue(*options.reasoningEffort));
    }
    if (options.responseFormat) {
        body["response_format"] = {{"type", "json_schema"},
                                   {"json_schema",
                                    {{"name", options.responseFormat->name},
                                     {"schema", schemaJSON(options.responseFormat->schema)},
                                     {"strict", true}}}};
    }
    if (stream && !config.isLocal) body["stream_options"] = {{"include_usage", true}};
    return body;
}

json messagesBody(const std::vector<ChatMessage>& messages, const LLMProviderConfig& config,
                  const ChatCompletionOptions& options, bool stream) {
    json body = json::object();
    body["model"] = config.modelName;
    std::string system;
    json list = json::array();
    for (const auto& message : messages) {
        if (message.role == ChatMessage::Role::system) {
            if (!system.empty()) system += "\n\n";
            system += modelContent(message);
        } else {
            list.push_back({{"role", std::string(rawValue(message.role))}, {"content", modelContent(message)}});
        }
    }
    if (!system.empty()) body["system"] = std::move(system);
    body["messages"] = std::move(list);
    body["stream"] = stream;
    std::int64_t maxTokens = options.maxTokens.value_or(kDefaultMessagesMaxTokens);
    if (thinkingEnabled(options)) {
        // The API takes no sampling settings with thinking, and the budget
        // must stay below the output limit.
        const std::int64_t budget = thinkingBudget(options.reasoningEffort);
        if (maxTokens <= budget) maxTokens = budget + kDefaultMessagesMaxTokens;
        body["thinking"] = {{"type", "enabled"}, {"budget_tokens", budget}};
    } else {
        if (options.temperature) body["temperature"] = *options.temperature;
        if (options.topP) body["top_p"] = *options.topP;
        if (options.topK) body["top_k"] = *options.topK;
    }
    body["max_tokens"] = maxTokens;
    return body;
}

json ollamaBody(const std::vector<ChatMessage>& messages, const LLMProviderConfig& config,
                const ChatCompletionOptions& options, bool stream) {
    json body = json::object();
    body["model"] = config.modelName;
    json list = json::array();
    for (const auto& message : messages) {
        list.push_back({{"role", std::string(rawValue(message.role))}, {"content", modelContent(message)}});
    }
    body["messages"] = std::move(list);
    body["stream"] = stream;
    json ollamaOptions = json::object();
    if (options.temperature) ollamaOptions["temperature"] = *options.temperature;
    if (options.topP) ollamaOptions["top_p"] = *options.topP;
    if (options.topK) ollamaOptions["top_k"] = *options.topK;
    if (options.maxTokens) ollamaOptions["num_predict"] = *options.maxTokens;
    if (!ollamaOptions.empty()) body["options"] = std::move(ollamaOptions);
    if (options.thinkingMode != PromptInferenceSettings::ThinkingMode::providerDefault) {
        body["think"] = thinkingEnabled(options);
    }
    if (options.responseFormat) body["format"] = schemaJSON(options.responseFormat->schema);
    return body;
}

// ---------------------------------------------------------------- whole answers

[[noreturn]] void throwInvalidResponse() { throw LLMError(LLMError::Kind::invalidResponse); }

LLMError contentFilteredError(const LLMProviderConfig& config) {
    return LLMError::contentFiltered(displayName(config) + " blocked the response with its content filter.");
}

ChatCompletionResponse chatCompletionsResponse(const json& value, const LLMProviderConfig& config) {
    auto choices = value.find("choices");
    if (choices == value.end() || !choices->is_array() || choices->empty()) throwInvalidResponse();
    const json& choice = choices->front();
    const json* message = objectAt(choice, "message");
    if (message == nullptr) throwInvalidResponse();
    ChatCompletionResponse response;
    response.content = textAt(*message, "content").value_or("");
    response.reasoningContent = textAt(*message, "reasoning_content");
    response.finishReason = textAt(choice, "finish_reason");
    if (response.finishReason == "content_filter") throw contentFilteredError(config);
    response.model = textAt(value, "model").value_or(config.modelName);
    if (const json* usage = objectAt(value, "usage")) {
        response.usage = usageOf(integerAt(*usage, "prompt_tokens"), integerAt(*usage, "completion_tokens"),
                                 integerAt(*usage, "total_tokens"));
    }
    return response;
}

ChatCompletionResponse messagesResponse(const json& value, const LLMProviderConfig& config) {
    auto content = value.find("content");
    if (content == value.end() || !content->is_array()) throwInvalidResponse();
    ChatCompletionResponse response;
    std::string thinking;
    for (const auto& block : *content) {
        const auto type = textAt(block, "type");
        if (type == "text") response.content += textAt(block, "text").value_or("");
        if (type == "thinking") thinking += textAt(block, "thinking").value_or("");
    }
    if (!thinking.empty()) response.reasoningContent = std::move(thinking);
    response.finishReason = textAt(value, "stop_reason");
    response.model = textAt(value, "model").value_or(config.modelName);
    if (const json* usage = objectAt(value, "usage")) {
        response.usage = usageOf(integerAt(*usage, "input_tokens"), integerAt(*usage, "output_tokens"), std::nullopt);
    }
    return response;
}

ChatCompletionResponse ollamaResponse(const json& value, const LLMProviderConfig& config) {
    const json* message = objectAt(value, "message");
    if (message == nullptr) throwInvalidResponse();
    ChatCompletionResponse response;
    response.content = textAt(*message, "content").value_or("");
    response.reasoningContent = textAt(*message, "thinking");
    response.finishReason = textAt(value, "done_reason");
    response.model = textAt(value, "model").value_or(config.modelName);
    response.usage = usageOf(integerAt(value, "prompt_eval_count"), integerAt(value, "eval_count"), std::nullopt);
    return response;
}

}  // namespace

// ---------------------------------------------------------------- public

LLMAPIStyle apiStyle(LLMProviderID provider) {
    switch (provider) {
    case LLMProviderID::anthropic: return LLMAPIStyle::messages;
    case LLMProviderID::ollama: return LLMAPIStyle::ollama;
    default: return LLMAPIStyle::chatCompletions;
    }
}

namespace {

std::string lastSegment(std::string_view model) {
    const auto slash = model.rfind('/');
    return platform::asciiLowercased(slash == std::string_view::npos ? model : model.substr(slash + 1));
}

}  // namespace

bool isOpenAIReasoningModel(std::string_view model) {
    const std::string name = lastSegment(model);
    if (name.starts_with("o1") || name.starts_with("o3") || name.starts_with("o4")) return true;
    if (!name.starts_with("gpt-")) return false;
    int generation = 0;
    const char* begin = name.data() + 4;
    const char* end = name.data() + name.size();
    auto [next, ec] = std::from_chars(begin, end, generation);
    return ec == std::errc() && next != begin && generation >= 5;
}

bool isReasoningModel(std::string_view model) {
    return isOpenAIReasoningModel(model) || lastSegment(model).find("reasoner") != std::string::npos;
}

std::int64_t testConnectionTokenLimit(const LLMProviderConfig& config) {
    if (config.id == LLMProviderID::lmstudio) return 1;
    if (apiStyle(config.id) != LLMAPIStyle::chatCompletions) return 1;
    return isReasoningModel(config.modelName) ? 128 : 1;
}

std::int64_t thinkingBudget(std::optional<PromptInferenceSettings::ReasoningEffort> effort) {
    using enum PromptInferenceSettings::ReasoningEffort;
    switch (effort.value_or(medium)) {
    case low: return 1024;
    case medium: return 4096;
    case high: return 8192;
    case xhigh: return 16384;
    }
    return 4096;
}

platform::HttpRequest buildLLMRequest(const std::vector<ChatMessage>& messages, const LLMProviderConfig& config,
                                      const ChatCompletionOptions& options, bool stream) {
    platform::HttpRequest request;
    request.method = "POST";
    request.headers.set("Content-Type", "application/json");
    request.headers.set("Accept", stream && apiStyle(config.id) != LLMAPIStyle::ollama ? "text/event-stream"
                                                                                       : "application/json");
    const bool hasKey = config.apiKey && !config.apiKey->empty();
    json body;
    switch (apiStyle(config.id)) {
    case LLMAPIStyle::chatCompletions:
        request.url = trimmedSlashes(config.baseURL) + "/chat/completions";
        if (hasKey) request.headers.set("Authorization", "Bearer " + *config.apiKey);
        body = chatCompletionsBody(messages, config, options, stream);
        break;
    case LLMAPIStyle::messages:
        request.url = trimmedSlashes(config.baseURL) + "/messages";
        if (hasKey) request.headers.set("x-api-key", *config.apiKey);
        request.headers.set("anthropic-version", std::string(kAnthropicVersion));
        body = messagesBody(messages, config, options, stream);
        break;
    case LLMAPIStyle::ollama:
        request.url = ollamaRoot(config.baseURL) + "/api/chat";
        body = ollamaBody(messages, config, options, stream);
        break;
    }
    // A key never crosses a network in the clear: it is refused here, before
    // anything is sent, unless the address is https or http to this machine.
    if (hasKey && apiStyle(config.id) != LLMAPIStyle::ollama) {
        const auto target = platform::URL::parse(request.url);
        if (!target || !platform::isSecureOrLoopback(*target)) {
            throw LLMError::connectionFailed("The API key for " + displayName(config) + " was not sent to " +
                                             originOf(config) +
                                             ": a key is sent only over https, or over http to this computer "
                                             "(localhost).");
        }
    }
    request.setBody(encodeJSON(body));
    // Credentials never follow a redirect: a 3xx is an answer.
    request.followRedirects = false;
    return request;
}

ChatCompletionResponse parseLLMResponse(std::string_view body, const LLMProviderConfig& config,
                                        const ChatCompletionOptions& options) {
    json value = json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object()) throwInvalidResponse();
    ChatCompletionResponse response;
    switch (apiStyle(config.id)) {
    case LLMAPIStyle::chatCompletions: response = chatCompletionsResponse(value, config); break;
    case LLMAPIStyle::messages: response = messagesResponse(value, config); break;
    case LLMAPIStyle::ollama: response = ollamaResponse(value, config); break;
    }
    response.effectiveInferenceSettings = options.effectiveInferenceSettings;
    return response;
}

LLMError llmErrorForStatus(const LLMProviderConfig& config, int status, std::string_view body) {
    const std::string message = providerMessage(body);
    const std::string lowered = platform::asciiLowercased(message);
    const std::string loweredBody = platform::asciiLowercased(body);
    if (status == 408 || status == 504) return LLMError(LLMError::Kind::requestTimedOut);
    if (status == 401 || status == 403) {
        return LLMError::authenticationFailed(message.empty() ? std::nullopt
                                                              : std::optional(cutToCharacters(message, kQuotedMessageLimit)));
    }
    if (status == 404 && (loweredBody.find("model") != std::string::npos)) {
        return LLMError::modelNotFound(config.modelName);
    }
    if (status == 429) return LLMError(LLMError::Kind::rateLimited);
    if (status == 400 || status == 413 || status == 422) {
        if (containsAny(loweredBody, {"context_length", "maximum context", "too many tokens", "prompt is too long"})) {
            return LLMError(LLMError::Kind::contextTooLong);
        }
        if (containsAny(loweredBody, {"content_filter", "content_policy", "content management policy"})) {
            return LLMError::contentFiltered(message.empty() ? displayName(config) + " blocked the request with its content filter."
                                                             : cutToCharacters(message, kQuotedMessageLimit));
        }
    }
    return LLMError::providerError(displayName(config) + " returned HTTP " + std::to_string(status) + ": " +
                                   cutToCharacters(message, kQuotedMessageLimit));
}

LLMError llmErrorForTransport(const LLMProviderConfig& config, const platform::SystemError& error) {
    if (error.isURLError(platform::URLErrorCode::timedOut)) return LLMError(LLMError::Kind::requestTimedOut);
    if (error.isURLError(platform::URLErrorCode::dataLengthExceedsMaximum)) {
        return LLMError(LLMError::Kind::invalidResponse);
    }
    return LLMError::connectionFailed("Could not reach " + displayName(config) + " at " + originOf(config) + ": " +
                                      error.description());
}

// ---------------------------------------------------------------- streams

struct LLMStreamDecoder::State {
    LLMProviderConfig config;
    ChatCompletionOptions options;
    LLMAPIStyle style;

    std::string line;
    bool complete = false;
    std::optional<std::string> model;
    std::optional<std::string> stopReason;
    std::optional<std::int64_t> promptTokens;
    std::optional<std::int64_t> completionTokens;
    std::optional<std::int64_t> totalTokens;

    void emitCompleted(const Emit& emit) {
        complete = true;
        LLMStreamTerminal terminal;
        terminal.provider = std::string(rawValue(config.id));
        terminal.model = model.value_or(config.modelName);
        terminal.usage = usageOf(promptTokens, completionTokens, totalTokens);
        terminal.stopReason = stopReason;
        terminal.effectiveSettings = options.effectiveInferenceSettings;
        emit(LLMStreamEvent::completed(std::move(terminal)));
    }

    static json parseChunk(std::string_view text) {
        json value = json::parse(text, nullptr, false);
        if (value.is_discarded() || !value.is_object()) {
            throw LLMError::streamingError("The provider sent a malformed stream chunk.");
        }
        return value;
    }

    [[noreturn]] static void throwEventError(const json& value) {
        std::string message;
        if (const json* error = objectAt(value, "error")) {
            message = textAt(*error, "message").value_or(textAt(*error, "type").value_or(""));
        } else if (auto text = textAt(value, "error")) {
            message = *text;
        }
        if (message.empty()) message = "The provider reported an error.";
        throw LLMError::streamingError(cutToCharacters(message, kQuotedMessageLimit));
    }

    void readLine(std::string_view text, const Emit& emit) {
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (style == LLMAPIStyle::ollama) {
            if (trimmedASCII(text).empty()) return;
            readOllama(parseChunk(text), emit);
            return;
        }
        // SSE: only "data:" lines carry anything; events, ids and comments
        // are named again inside the data.
        if (!text.starts_with("data:")) return;
        text.remove_prefix(5);
        if (text.starts_with(" ")) text.remove_prefix(1);
        if (style == LLMAPIStyle::chatCompletions) {
            if (trimmedASCII(text) == "[DONE]") {
                emitCompleted(emit);
                return;
            }
            readChatChunk(parseChunk(text), emit);
        } else {
            readMessagesEvent(parseChunk(text), emit);
        }
    }

    void readChatChunk(const json& value, const Emit& emit) {
        if (value.contains("error")) throwEventError(value);
        if (auto name = textAt(value, "model")) model = std::move(name);
        if (const json* usage = objectAt(value, "usage")) {
            promptTokens = integerAt(*usage, "prompt_tokens");
            completionTokens = integerAt(*usage, "completion_tokens");
            totalTokens = integerAt(*usage, "total_tokens");
        }
        auto choices = value.find("choices");
        if (choices == value.end() || !choices->is_array() || choices->empty()) return;
        const json& choice = choices->front();
        if (const json* delta = objectAt(choice, "delta")) {
            if (auto piece = textAt(*delta, "content"); piece && !piece->empty()) emit(LLMStreamEvent::text(*piece));
        }
        if (auto reason = textAt(choice, "finish_reason")) {
            if (*reason == "content_filter") throw contentFilteredError(config);
            stopReason = std::move(reason);
        }
    }

    void readMessagesEvent(const json& value, const Emit& emit) {
        const std::string type = textAt(value, "type").value_or("");
        if (type == "error") throwEventError(value);
        if (type == "message_start") {
            if (const json* message = objectAt(value, "message")) {
                if (auto name = textAt(*message, "model")) model = std::move(name);
                if (const json* usage = objectAt(*message, "usage")) {
                    promptTokens = integerAt(*usage, "input_tokens");
                    if (auto output = integerAt(*usage, "output_tokens")) completionTokens = output;
                }
            }
        } else if (type == "content_block_delta") {
            if (const json* delta = objectAt(value, "delta"); delta && textAt(*delta, "type") == "text_delta") {
                if (auto piece = textAt(*delta, "text"); piece && !piece->empty()) emit(LLMStreamEvent::text(*piece));
            }
        } else if (type == "message_delta") {
            if (const json* delta = objectAt(value, "delta")) {
                if (auto reason = textAt(*delta, "stop_reason")) stopReason = std::move(reason);
            }
            if (const json* usage = objectAt(value, "usage")) {
                if (auto output = integerAt(*usage, "output_tokens")) completionTokens = output;
                if (auto input = integerAt(*usage, "input_tokens")) promptTokens = input;
            }
        } else if (type == "message_stop") {
            emitCompleted(emit);
        }
    }

    void readOllama(const json& value, const Emit& emit) {
        if (value.contains("error")) throwEventError(value);
        if (auto name = textAt(value, "model")) model = std::move(name);
        if (const json* message = objectAt(value, "message")) {
            if (auto piece = textAt(*message, "content"); piece && !piece->empty()) emit(LLMStreamEvent::text(*piece));
        }
        auto done = value.find("done");
        if (done != value.end() && done->is_boolean() && done->get<bool>()) {
            stopReason = textAt(value, "done_reason");
            promptTokens = integerAt(value, "prompt_eval_count");
            completionTokens = integerAt(value, "eval_count");
            emitCompleted(emit);
        }
    }
};

LLMStreamDecoder::LLMStreamDecoder(LLMProviderConfig config, ChatCompletionOptions options)
    : state_(std::make_unique<State>()) {
    state_->style = apiStyle(config.id);
    state_->config = std::move(config);
    state_->options = std::move(options);
}

LLMStreamDecoder::~LLMStreamDecoder() = default;

bool LLMStreamDecoder::isComplete() const { return state_->complete; }

bool LLMStreamDecoder::feed(std::span<const std::uint8_t> bytes, const Emit& emit) {
    State& state = *state_;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (!state.complete && !text.empty()) {
        const auto end = text.find('\n');
        const auto piece = text.substr(0, end);
        if (state.line.size() + piece.size() > maximumLineSize) {
            throw LLMError::streamingError("A stream line is longer than the 1 MiB this client accepts.");
        }
        state.line.append(piece);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
        std::string line = std::move(state.line);
        state.line.clear();
        state.readLine(line, emit);
    }
    return state.complete;
}

void LLMStreamDecoder::finish(const Emit& emit, bool cleanEnd) {
    State& state = *state_;
    if (state.complete) return;
    if (cleanEnd && !state.line.empty()) {
        std::string line = std::move(state.line);
        state.line.clear();
        state.readLine(line, emit);
    }
    if (!state.complete && state.style == LLMAPIStyle::chatCompletions && state.stopReason) state.emitCompleted(emit);
}

}  // namespace tolvane
