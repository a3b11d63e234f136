#pragma once
// One message of a chat with a language model, and its stored JSON form: an
// object with "role" ("system", "user" or "assistant"), "content" and, when
// present, "modelPromptOverride". Chats are stored as JSON arrays of these
// (`chat_conversations.messages`, the legacy `transcriptions.chatMessages`).

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct ChatMessage {
    enum class Role { system, user, assistant };
    friend constexpr auto enumTable(Role) {
        using enum Role;
        return enumRawValues<Role>({{system, "system"}, {user, "user"}, {assistant, "assistant"}});
    }

    Role role = Role::user;
    std::string content;
    std::optional<std::string> modelPromptOverride;

    bool operator==(const ChatMessage&) const = default;

    // What the model is sent: the override when there is one, else the content.
    [[nodiscard]] const std::string& modelContent() const { return modelPromptOverride ? *modelPromptOverride : content; }

    [[nodiscard]] nlohmann::json toJSON() const;
    // Throws ChatMessageDecodingError when a key is missing or of the wrong
    // type, or the role is unknown. Unknown keys are ignored.
    [[nodiscard]] static ChatMessage fromJSON(const nlohmann::json& value);

    // A JSON array of messages, as stored.
    [[nodiscard]] static std::vector<ChatMessage> arrayFromJSONText(std::string_view text);
};

class ChatMessageDecodingError final : public Error {
public:
    explicit ChatMessageDecodingError(std::string detail) : detail_(std::move(detail)) {}
    [[nodiscard]] std::string description() const override { return "The chat messages could not be read: " + detail_; }
    [[nodiscard]] std::string typeName() const override { return "DecodingError"; }
    [[nodiscard]] std::string caseName() const override { return "dataCorrupted"; }

private:
    std::string detail_;
};

}  // namespace tolvane
