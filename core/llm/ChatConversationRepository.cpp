#include "core/llm/ChatConversationRepository.hpp"

#include "core/database/Database.hpp"
#include "core/database/Row.hpp"

namespace tolvane {
namespace {

DatabaseValue storedChatMessages(const ChatConversation& conversation) {
    if (!conversation.messages) return DatabaseValue();
    return DatabaseValue(ChatConversation::messagesText(*conversation.messages));
}

// Updates every column of the row by its id; whether a row changed.
bool updateChatConversationRow(Database& db, const ChatConversation& conversation) {
    db.execute(
        "UPDATE chat_conversations SET transcriptionId = ?, title = ?, messages = ?, createdAt = ?, updatedAt = ? "
        "WHERE id = ?",
        {conversation.transcriptionId, conversation.title, storedChatMessages(conversation), conversation.createdAt,
         conversation.updatedAt, conversation.id});
    return db.changesCount() > 0;
}

}  // namespace

void ChatConversationRepository::save(const ChatConversation& conversation) {
    dbQueue_->write([&](Database& db) {
        if (updateChatConversationRow(db, conversation)) return;
        db.execute(
            "INSERT INTO chat_conversations (id, transcriptionId, title, messages, createdAt, updatedAt) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            {conversation.id, conversation.transcriptionId, conversation.title, storedChatMessages(conversation),
             conversation.createdAt, conversation.updatedAt});
    });
}

std::optional<ChatConversation> ChatConversationRepository::fetch(const UUID& id) {
    return dbQueue_->read([&](Database& db) -> std::optional<ChatConversation> {
        const auto row = db.fetchOne("SELECT * FROM chat_conversations WHERE id = ?", {id});
        if (!row) return std::nullopt;
        return ChatConversation::fromRow(*row);
    });
}

std::vector<ChatConversation> ChatConversationRepository::fetchAll(const UUID& transcriptionId) {
    return dbQueue_->read([&](Database& db) {
        std::vector<ChatConversation> conversations;
        for (const auto& row : db.fetchAll(
                 "SELECT * FROM chat_conversations WHERE transcriptionId = ? ORDER BY updatedAt DESC",
                 {transcriptionId})) {
            conversations.push_back(ChatConversation::fromRow(row));
        }
        return conversations;
    });
}

bool ChatConversationRepository::remove(const UUID& id) {
    return dbQueue_->write([&](Database& db) {
        db.execute("DELETE FROM chat_conversations WHERE id = ?", {id});
        return db.changesCount() > 0;
    });
}

void ChatConversationRepository::deleteAll(const UUID& transcriptionId) {
    dbQueue_->write(
        [&](Database& db) { db.execute("DELETE FROM chat_conversations WHERE transcriptionId = ?", {transcriptionId}); });
}

void ChatConversationRepository::deleteEmpty(const UUID& transcriptionId) {
    dbQueue_->write([&](Database& db) {
        db.execute("DELETE FROM chat_conversations WHERE transcriptionId = ? AND messages IS NULL", {transcriptionId});
    });
}

void ChatConversationRepository::updateMessages(const UUID& id,
                                                const std::optional<std::vector<ChatMessage>>& messages) {
    update(id, [&](ChatConversation& conversation) { conversation.messages = messages; });
}

void ChatConversationRepository::updateTitle(const UUID& id, const std::string& title) {
    update(id, [&](ChatConversation& conversation) { conversation.title = title; });
}

bool ChatConversationRepository::hasConversations(const UUID& transcriptionId) {
    return dbQueue_->read([&](Database& db) {
        return db.fetchBool("SELECT EXISTS(SELECT 1 FROM chat_conversations WHERE transcriptionId = ?)",
                            {transcriptionId})
            .value_or(false);
    });
}

void ChatConversationRepository::update(const UUID& id, const std::function<void(ChatConversation&)>& change) {
    dbQueue_->write([&](Database& db) {
        // Read inside the write transaction, so a concurrent change of the
        // other field is never undone.
        const auto row = db.fetchOne("SELECT * FROM chat_conversations WHERE id = ?", {id});
        if (!row) return;
        auto conversation = ChatConversation::fromRow(*row);
        change(conversation);
        conversation.updatedAt = now_();
        (void)updateChatConversationRow(db, conversation);
    });
}

}  // namespace tolvane
