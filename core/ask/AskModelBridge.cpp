#include "core/ask/AskModelBridge.hpp"

#include "base/JSONEncoder.hpp"
#include "platform/text/Text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvane {

namespace {

// A malformed action; its reason is shown to the model in the re-prompt and
// never leaves `decide`.
struct AskActionValidationFailure {
    std::string reason;
};

constexpr std::string_view askFieldsReason =
    "Return exactly the six required fields; kind, toolName, query, and sourceID must be strings.";
constexpr std::string_view askIntegerReason =
    "start and limit must be integers, not strings, booleans, fractions, or null.";
constexpr std::string_view askFinalReason =
    "For final, toolName, query, and sourceID must be empty strings; start and limit must be 0.";
constexpr std::string_view askToolNameReason =
    "toolName must be list_sources, search, read, or get_summary when kind is tool.";
constexpr std::string_view askKindReason = "kind must be tool or final, not a tool name.";
constexpr std::string_view askArgumentBytesReason =
    "Tool arguments must fit within 4096 UTF-8 JSON bytes; shorten text arguments.";
constexpr std::string_view askSourceIDLengthReason = " sourceID must be at most 1024 characters.";
constexpr std::string_view askSearchRequirement =
    "search needs a nonblank query of at most 500 characters, optional nonblank sourceID, start 0...1000000, and "
    "limit 1...12 (or 0 for the default).";
constexpr std::string_view askReadRequirement =
    "read needs a nonblank sourceID from the selected recordings, start 0...1000000, and limit 1...12.";
constexpr std::string_view askSummaryRequirement = "get_summary needs a nonblank sourceID from the selected recordings.";

constexpr std::array<std::string_view, 6> askActionKeys{"kind", "toolName", "query", "sourceID", "start", "limit"};

[[noreturn]] void failAskAction(std::string_view reason) { throw AskActionValidationFailure{std::string(reason)}; }

void checkAskBridgeCancellation(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

// A JSON number that is not a Boolean, whole, and inside the int64 range.
std::optional<std::int64_t> askWholeNumber(const nlohmann::json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        constexpr double bound = 9223372036854775808.0;
        if (!std::isfinite(d) || d != std::trunc(d) || d < -bound || d >= bound) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

bool askNonBlankWithin(const AskModelBridge::Arguments& args, const std::string& key, std::size_t maximum) {
    const auto it = args.find(key);
    if (it == args.end()) return false;
    const auto* text = std::get_if<std::string>(&it->second);
    return text != nullptr && !platform::isBlank(*text) && platform::graphemeCount(*text) <= maximum;
}

bool askIntegerWithin(const AskModelBridge::Arguments& args, const std::string& key, std::int64_t low,
                      std::int64_t high) {
    const auto it = args.find(key);
    if (it == args.end()) return false;
    const auto* number = std::get_if<std::int64_t>(&it->second);
    return number != nullptr && *number >= low && *number <= high;
}

bool askOnlyKeys(const AskModelBridge::Arguments& args, std::initializer_list<std::string_view> allowed) {
    return std::all_of(args.begin(), args.end(), [&](const auto& entry) {
        return std::find(allowed.begin(), allowed.end(), entry.first) != allowed.end();
    });
}

bool validateAskTool(const std::string& toolName, const AskModelBridge::Arguments& args) {
    using B = AskModelBridge;
    if (toolName == "list_sources") return args.empty();
    if (toolName == "search") {
        return askOnlyKeys(args, {"query", "sourceID", "start", "limit"}) &&
               askNonBlankWithin(args, "query", B::maximumQueryCharacters) &&
               (!args.contains("sourceID") || askNonBlankWithin(args, "sourceID", B::maximumSourceIDCharacters)) &&
               (!args.contains("start") || askIntegerWithin(args, "start", 0, B::maximumStart)) &&
               (!args.contains("limit") || askIntegerWithin(args, "limit", 1, B::maximumLimit));
    }
    if (toolName == "read") {
        return args.size() == 3 && askNonBlankWithin(args, "sourceID", B::maximumSourceIDCharacters) &&
               askIntegerWithin(args, "start", 0, B::maximumStart) && askIntegerWithin(args, "limit", 1, B::maximumLimit);
    }
    if (toolName == "get_summary") {
        return args.size() == 1 && askNonBlankWithin(args, "sourceID", B::maximumSourceIDCharacters);
    }
    return false;
}

AskModelBridge::Action parseAskAction(const std::string& text) {
    if (text.size() > AskModelBridge::maximumActionBytes) failAskAction(askFieldsReason);
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object() || value.size() != askActionKeys.size()) failAskAction(askFieldsReason);
    for (const auto key : askActionKeys) {
        if (!value.contains(key)) failAskAction(askFieldsReason);
    }
    for (const auto key : {"kind", "toolName", "query", "sourceID"}) {
        if (!value.at(key).is_string()) failAskAction(askFieldsReason);
    }
    const auto start = askWholeNumber(value.at("start"));
    if (!start) failAskAction(askIntegerReason);
    const auto limit = askWholeNumber(value.at("limit"));
    if (!limit) failAskAction(askIntegerReason);
    const auto kind = value.at("kind").get<std::string>();
    const auto toolName = value.at("toolName").get<std::string>();
    const auto query = value.at("query").get<std::string>();
    const auto sourceID = value.at("sourceID").get<std::string>();

    if (kind == "final") {
        if (!toolName.empty() || !query.empty() || !sourceID.empty() || *start != 0 || *limit != 0) {
            failAskAction(askFinalReason);
        }
        return {"final", std::nullopt, std::nullopt};
    }
    if (kind != "tool") failAskAction(askKindReason);

    AskModelBridge::Arguments args;
    std::string_view requirement;
    if (toolName == "list_sources") {
    } else if (toolName == "search") {
        requirement = askSearchRequirement;
        args["query"] = query;
        if (*start != 0) args["start"] = *start;
        if (!sourceID.empty()) args["sourceID"] = sourceID;
        if (*limit != 0) args["limit"] = *limit;
    } else if (toolName == "read") {
        requirement = askReadRequirement;
        args["sourceID"] = sourceID;
        args["start"] = *start;
        args["limit"] = *limit;
    } else if (toolName == "get_summary") {
        requirement = askSummaryRequirement;
        args["sourceID"] = sourceID;
    } else {
        failAskAction(askToolNameReason);
    }
    if (!validateAskTool(toolName, args)) failAskAction(std::string(requirement) + std::string(askSourceIDLengthReason));
    std::string encoded;
    try {
        encoded = AskModelBridge::encodedArguments(args);
    } catch (const JSONEncodingError&) {
        failAskAction(askArgumentBytesReason);
    }
    if (encoded.size() > AskModelBridge::maximumArgumentBytes) failAskAction(askArgumentBytesReason);
    return {"tool", toolName, std::move(args)};
}

bool isCompletedAskStopReason(const std::string& reason) {
    const std::string lower = platform::lowercased(reason);
    return std::find(AskModelBridge::completedStopReasons.begin(), AskModelBridge::completedStopReasons.end(), lower) !=
           AskModelBridge::completedStopReasons.end();
}

// The in-process model must name why it stopped; other providers may not.
void requireAskLocalCompletionReason(const std::optional<std::string>& stopReason, const LLMExecutionContext& context) {
    if (context.providerConfig.id != LLMProviderID::inProcessLocal) return;
    if (!stopReason || platform::isBlank(*stopReason)) throw AskAgentError::unverifiedLocalCompletion();
}

std::vector<ChatMessage> askRequestMessages(std::string system, const std::vector<ChatMessage>& messages) {
    std::vector<ChatMessage> out;
    out.reserve(messages.size() + 1);
    out.push_back(ChatMessage{ChatMessage::Role::system, std::move(system), std::nullopt});
    out.insert(out.end(), messages.begin(), messages.end());
    return out;
}

}  // namespace

const std::string& AskModelBridge::instructionText() {
    static const std::string text =
        "Choose exactly one next action for investigating the selected transcripts.\n"
        "Return one JSON object with exactly six keys: kind, toolName, query, sourceID, start, limit.\n"
        "kind is \"tool\" or \"final\". toolName is list_sources, search, read, get_summary, or empty for final.\n"
        "query and sourceID must be strings; start and limit must be integers.\n"
        "Prefer an empty string for unused string fields and 0 for unused integer fields.\n"
        "Only the selected tool's fields become arguments; other typed envelope fields are ignored.\n"
        "Do not use null or encode arguments as a JSON string.\n"
        "Tool arguments: list_sources uses no arguments; search requires a nonblank query of at most 500 characters "
        "and optionally sourceID, start 0...1000000 (result offset), and limit 1...12;\n"
        "read requires sourceID, start >=0, and limit 1...12; get_summary requires sourceID.\n"
        "For final, toolName, query, and sourceID are empty strings; start and limit are 0.\n"
        "Search and read evidence before making claims.\n"
        "Search ranks passages matching ANY query term; it is lexical, not semantic search.\n"
        "Start with distinctive topic keywords across all selected sources (set sourceID to an empty string).\n"
        "If no matches, try alternate vocabulary before concluding evidence is absent.\n"
        "For changes over time, inspect relevant hits from earlier and later recordings.\n"
        "Reading start 0 only covers the opening passages, not the entire recording.\n"
        "Search and read return nextStart when more results remain. Use nextStart to continue.\n"
        "For search, keep query and sourceID unchanged when continuing; start is a result offset, not a passage "
        "index.\n"
        "One tool call per turn. Do not include markdown or any other text.\n"
        "\n"
        "Examples (each is one complete response):\n"
        "{\"kind\":\"tool\",\"toolName\":\"list_sources\",\"query\":\"\",\"sourceID\":\"\",\"start\":0,\"limit\":0}\n"
        "{\"kind\":\"tool\",\"toolName\":\"search\",\"query\":\"budget\",\"sourceID\":\"\",\"start\":0,\"limit\":8}\n"
        "{\"kind\":\"tool\",\"toolName\":\"read\",\"query\":\"\",\"sourceID\":\"SOURCE_ID\",\"start\":0,\"limit\":5}\n"
        "{\"kind\":\"tool\",\"toolName\":\"get_summary\",\"query\":\"\",\"sourceID\":\"SOURCE_ID\",\"start\":0,"
        "\"limit\":0}\n"
        "{\"kind\":\"final\",\"toolName\":\"\",\"query\":\"\",\"sourceID\":\"\",\"start\":0,\"limit\":0}";
    return text;
}

const std::string& AskModelBridge::repromptText() {
    static const std::string text =
        "\nThe previous action did not match the required format or allowed arguments.\n"
        "Choose the next action again for the same question. Return exactly one complete\n"
        "JSON object with all six keys following the examples above. Use empty strings and 0\n"
        "for unused arguments. Use only the listed kind and toolName values.\n";
    return text;
}

const std::string& AskModelBridge::finalInstructionText() {
    static const std::string text =
        "Answer the question using only the selected transcript evidence in the conversation. Cite real passage "
        "handles from tool results as [E1], [E2], etc. State uncertainty and unexamined coverage. Do not invent "
        "timestamps or imply an unexamined source was checked.";
    return text;
}

ChatResponseFormat AskModelBridge::responseFormat() {
    const auto plain = [](std::string type) { return ChatJSONSchemaProperty{std::move(type), std::nullopt, false, std::nullopt}; };
    ChatJSONSchema schema;
    schema.type = "object";
    schema.properties["kind"] =
        ChatJSONSchemaProperty{"string", std::nullopt, false, std::vector<std::string>{"tool", "final"}};
    schema.properties["toolName"] = ChatJSONSchemaProperty{
        "string", std::nullopt, false, std::vector<std::string>{"", "list_sources", "search", "read", "get_summary"}};
    schema.properties["query"] = plain("string");
    schema.properties["sourceID"] = plain("string");
    schema.properties["start"] = plain("integer");
    schema.properties["limit"] = plain("integer");
    schema.required.assign(askActionKeys.begin(), askActionKeys.end());
    schema.additionalProperties = false;
    return ChatResponseFormat::jsonSchema("ask_action", std::move(schema));
}

std::string AskModelBridge::encodedArguments(const Arguments& arguments) {
    static const JSONEncoder encoder(JSONEncoder::Options{.pretty = false, .sortedKeys = false, .escapeSlashes = true});
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : arguments) {
        std::visit([&, &key = key](const auto& v) { object[key] = v; }, value);
    }
    return encoder.encode(object);
}

AskModelBridge::Action AskModelBridge::decide(const std::vector<ChatMessage>& messages, LLMClientProtocol& client,
                                              const LLMExecutionContext& context, std::stop_token stop) {
    checkAskBridgeCancellation(stop);
    ChatCompletionOptions options;
    options.temperature = 0;
    options.maxTokens = 400;
    if (client.structuredOutputCapability(context) == LLMStructuredOutputCapability::nativeJSONSchema) {
        options.responseFormat = responseFormat();
    }
    std::string suffix;
    for (int attempt = 0;; ++attempt) {
        const ChatCompletionResponse response =
            client.chatCompletion(askRequestMessages(instructionText() + suffix, messages), context, options, stop);
        checkAskBridgeCancellation(stop);
        requireAskLocalCompletionReason(response.finishReason, context);
        if (response.finishReason && !isCompletedAskStopReason(*response.finishReason)) {
            throw AskAgentError::budgetExceeded("Ask action ended before a complete model response");
        }
        try {
            return parseAskAction(response.content);
        } catch (const AskActionValidationFailure& failure) {
            if (attempt > 0) throw AskAgentError::invalidModelAction();
            suffix = repromptText() + failure.reason;
        }
    }
}

void AskModelBridge::streamFinal(const std::vector<ChatMessage>& messages, LLMClientProtocol& client,
                                 const LLMExecutionContext& context,
                                 const std::function<void(const std::string&)>& onText, std::stop_token stop) {
    ChatCompletionOptions options;
    options.temperature = 0.3;
    options.maxTokens = context.providerConfig.id == LLMProviderID::appleIntelligence ? 3'428 : 4'096;
    LLMEventStream stream =
        client.chatCompletionDetailedStream(askRequestMessages(finalInstructionText(), messages), context, options);
    bool completed = false;
    std::size_t total = 0;
    try {
        while (true) {
            checkAskBridgeCancellation(stop);
            auto event = stream.next(stop);
            if (!event) break;
            checkAskBridgeCancellation(stop);
            if (completed) throw AskAgentError::protocolViolation("Model emitted content after completion");
            if (const auto* terminal = event->terminal()) {
                requireAskLocalCompletionReason(terminal->stopReason, context);
                if (terminal->stopReason && !isCompletedAskStopReason(*terminal->stopReason)) {
                    throw AskAgentError::budgetExceeded("Ask answer ended before a complete model response");
                }
                completed = true;
            } else if (const auto* piece = event->textPiece()) {
                total += platform::graphemeCount(*piece);
                if (total > maximumAnswerCharacters) throw AskAgentError::budgetExceeded("Ask answer exceeds limit");
                onText(*piece);
            }
        }
    } catch (...) {
        // Ending the stream from this side stops its producer.
        stream.cancel();
        throw;
    }
    if (!completed || total == 0) {
        throw AskAgentError::protocolViolation("Model answer ended without a complete response");
    }
}

}  // namespace tolvane
