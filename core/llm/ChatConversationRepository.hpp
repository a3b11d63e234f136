#pragma once
// The store of saved chat conversations (table `chat_conversations`). A
// conversation goes with its transcription (foreign-key cascade), and
// deleting one deletes the language-model runs that name it. No command calls
// this store; the desktop passes a conversation's messages to the
// language-model service.
//
// Every operation is one read or one write transaction on the queue; database
// errors reach the caller unchanged and roll the write back. A missing row is
// not an error: nil, an empty list, false, or nothing done.

#include "base/Date.hpp"
#include "base/UUID.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/llm/ChatConversation.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

class ChatConversationRepositoryProtocol {
public:
    virtual ~ChatConversationRepositoryProtocol() = default;
    virtual void save(const ChatConversation& conversation) = 0;
    [[nodiscard]] virtual std::optional<ChatConversation> fetch(const UUID& id) = 0;
    [[nodiscard]] virtual std::vector<ChatConversation> fetchAll(const UUID& transcriptionId) = 0;
    virtual bool remove(const UUID& id) = 0;
    virtual void deleteAll(const UUID& transcriptionId) = 0;
    virtual void deleteEmpty(const UUID& transcriptionId) = 0;
    virtual void updateMessages(const UUID& id, const std::optional<std::vector<ChatMessage>>& messages) = 0;
    virtual void updateTitle(const UUID& id, const std::string& title) = 0;
    [[nodiscard]] virtual bool hasConversations(const UUID& transcriptionId) = 0;
};

class ChatConversationRepository final : public ChatConversationRepositoryProtocol {
public:
    using Clock = std::function<Date()>;

    explicit ChatConversationRepository(std::shared_ptr<DatabaseQueue> dbQueue, Clock now = [] { return Date(); })
        : dbQueue_(std::move(dbQueue)), now_(std::move(now)) {}

    // Updates every column of the row with the id, else inserts; the caller's
    // values are written as given, timestamps included. A `transcriptionId`
    // that names no transcription fails with the foreign-key error.
    void save(const ChatConversation& conversation) override;
    [[nodiscard]] std::optional<ChatConversation> fetch(const UUID& id) override;
    // The transcription's conversations, most recently updated first.
    [[nodiscard]] std::vector<ChatConversation> fetchAll(const UUID& transcriptionId) override;
    // Whether a row was deleted. (The operation the interface calls `delete`.)
    bool remove(const UUID& id) override;
    void deleteAll(const UUID& transcriptionId) override;
    // Deletes the conversations with no stored list (NULL); "[]" stays.
    void deleteEmpty(const UUID& transcriptionId) override;
    // Read and rewritten in one write transaction, `updatedAt` from the
    // clock; an unknown id writes nothing. No list stores NULL.
    void updateMessages(const UUID& id, const std::optional<std::vector<ChatMessage>>& messages) override;
    void updateTitle(const UUID& id, const std::string& title) override;
    [[nodiscard]] bool hasConversations(const UUID& transcriptionId) override;

private:
    void update(const UUID& id, const std::function<void(ChatConversation&)>& change);

    std::shared_ptr<DatabaseQueue> dbQueue_;
    Clock now_;
};

}  // namespace tolvane
