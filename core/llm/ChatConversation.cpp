#include "core/llm/ChatConversation.hpp"

#include "base/JSONEncoder.hpp"
#include "core/database/DatabaseError.hpp"
#include "core/database/Row.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {

std::string ChatConversation::messagesText(const std::vector<ChatMessage>& messages) {
    static const JSONEncoder encoder({.pretty = false,
                                      .sortedKeys = true,
                                      .escapeSlashes = true,
                                      .dateForm = JSONDateForm::millisecondsSince1970});
    nlohmann::json array = nlohmann::json::array();
    for (const auto& message : messages) array.push_back(message.toJSON());
    return encoder.encode(array);
}

ChatConversation ChatConversation::fromRow(const Row& row) {
    ChatConversation conversation{.id = row.uuid(rawValue(Columns::id)),
                                  .transcriptionId = row.uuid(rawValue(Columns::transcriptionId)),
                                  .title = row.text(rawValue(Columns::title)),
                                  .messages = std::nullopt,
                                  .createdAt = row.date(rawValue(Columns::createdAt)),
                                  .updatedAt = row.date(rawValue(Columns::updatedAt))};
    if (const auto text = row.optionalText(rawValue(Columns::messages))) {
        try {
            conversation.messages = ChatMessage::arrayFromJSONText(*text);
        } catch (const ChatMessageDecodingError&) {
            // The stored text is not quoted: it holds the user's chat.
            throw RowDecodingError(std::string(rawValue(Columns::messages)), "[ChatMessage]",
                                   "text that is not a list of chat messages");
        }
    }
    return conversation;
}

}  // namespace tolvane
