#include "core/ask/AskAgent.hpp"

#include "base/JSONEncoder.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {

std::string AskAgentError::description() const {
    switch (kind_) {
    case Kind::unavailable:
    case Kind::protocolViolation:
    case Kind::budgetExceeded:
    case Kind::failed: return text_;
    case Kind::invalidModelAction:
        return "The selected model could not choose a valid Ask action. Try another model or ask again.";
    case Kind::unverifiedLocalCompletion:
        return "The local model did not confirm that generation finished. This answer is incomplete. Choose another "
               "provider for Ask.";
    }
    return {};
}

std::string AskWorkspaceError::description() const {
    switch (kind_) {
    case Kind::tooManySources: return "Choose up to 32 recordings for one conversation.";
    case Kind::contextTooLarge:
        return "This conversation has reached its context budget. Start a new conversation to continue.";
    }
    return {};
}

std::vector<std::map<std::string, std::string>> AskAgentBudget::wireMessages(const std::vector<ChatMessage>& messages) {
    std::vector<std::map<std::string, std::string>> out;
    out.reserve(messages.size());
    for (const auto& message : messages) {
        const std::string& content = message.role == ChatMessage::Role::user ? message.modelContent() : message.content;
        out.push_back({{"role", std::string(rawValue(message.role))}, {"content", content}});
    }
    return out;
}

void AskAgentBudget::validateInitial(const std::vector<ChatMessage>& messages) {
    if (messages.size() > maximumMessages) throw AskWorkspaceError(AskWorkspaceError::Kind::contextTooLarge);
    nlohmann::ordered_json wire = nlohmann::ordered_json::array();
    for (const auto& entry : wireMessages(messages)) {
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["role"] = entry.at("role");
        item["content"] = entry.at("content");
        wire.push_back(std::move(item));
    }
    static const JSONEncoder encoder(JSONEncoder::Options{.pretty = false, .sortedKeys = false, .escapeSlashes = false});
    if (encoder.encode(wire).size() > maximumWireBytes) throw AskWorkspaceError(AskWorkspaceError::Kind::contextTooLarge);
}

}  // namespace tolvane
