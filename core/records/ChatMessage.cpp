#include "core/records/ChatMessage.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {

nlohmann::json ChatMessage::toJSON() const {
    nlohmann::json object = nlohmann::json::object();
    object["role"] = std::string(rawValue(role));
    object["content"] = content;
    if (modelPromptOverride) object["modelPromptOverride"] = *modelPromptOverride;
    return object;
}

ChatMessage ChatMessage::fromJSON(const nlohmann::json& value) {
    if (!value.is_object()) throw ChatMessageDecodingError("a message is not an object");
    const auto role = value.find("role");
    if (role == value.end() || !role->is_string()) throw ChatMessageDecodingError("\"role\" is missing or not a text");
    const auto parsedRole = fromRaw<ChatMessage::Role>(role->get_ref<const std::string&>());
    if (!parsedRole) throw ChatMessageDecodingError("unknown role \"" + role->get<std::string>() + "\"");
    const auto content = value.find("content");
    if (content == value.end() || !content->is_string()) {
        throw ChatMessageDecodingError("\"content\" is missing or not a text");
    }
    ChatMessage message{*parsedRole, content->get<std::string>(), std::nullopt};
    const auto override = value.find("modelPromptOverride");
    if (override != value.end() && !override->is_null()) {
        if (!override->is_string()) throw ChatMessageDecodingError("\"modelPromptOverride\" is not a text");
        message.modelPromptOverride = override->get<std::string>();
    }
    return message;
}

std::vector<ChatMessage> ChatMessage::arrayFromJSONText(std::string_view text) {
    const auto parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded()) throw ChatMessageDecodingError("the text is not valid JSON");
    if (!parsed.is_array()) throw ChatMessageDecodingError("the text is not a JSON array");
    std::vector<ChatMessage> messages;
    messages.reserve(parsed.size());
    for (const auto& element : parsed) messages.push_back(fromJSON(element));
    return messages;
}

}  // namespace tolvane
