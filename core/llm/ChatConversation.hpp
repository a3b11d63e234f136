#pragma once
// A saved chat conversation about a transcript (table `chat_conversations`):
// its messages in order, as the language-model service's transcript chat takes
// them for `LLMChatRequest::history`.
//
// Stored form: `id` and `transcriptionId` as 16-byte blobs (the 36-character
// text is read too), dates as database date text, `messages` as compact JSON
// with sorted keys (a message without override is exactly
// `{"content":…,"role":…}`); no list is NULL, an empty list the text "[]".

#include "base/Date.hpp"
#include "base/EnumTable.hpp"
#include "base/UUID.hpp"
#include "core/records/ChatMessage.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class Row;

struct ChatConversation {
    UUID id;
    UUID transcriptionId;
    std::string title;
    std::optional<std::vector<ChatMessage>> messages;
    Date createdAt;
    Date updatedAt;

    bool operator==(const ChatConversation&) const = default;

    static constexpr std::string_view databaseTableName = "chat_conversations";

    // The columns; each raw value is the field's name.
    enum class Columns { id, transcriptionId, title, messages, createdAt, updatedAt };
    friend constexpr auto enumTable(Columns) {
        using enum Columns;
        return enumRawValues<Columns>({{id, "id"},
                                       {transcriptionId, "transcriptionId"},
                                       {title, "title"},
                                       {messages, "messages"},
                                       {createdAt, "createdAt"},
                                       {updatedAt, "updatedAt"}});
    }

    // Throws RowDecodingError when a column is missing or of the wrong kind,
    // or `messages` is not a list of chat messages.
    [[nodiscard]] static ChatConversation fromRow(const Row& row);
    // The stored text of a message list: compact JSON, keys sorted.
    [[nodiscard]] static std::string messagesText(const std::vector<ChatMessage>& messages);
};

}  // namespace tolvane
