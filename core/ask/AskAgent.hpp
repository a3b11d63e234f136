#pragma once
// The contract between the Ask workspace and the agent that produces one
// answer: the run request, the events a run reports, its failures, the
// interface of the agent, and the budget of the messages a run starts with.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "base/UUID.hpp"
#include "core/ask/AskConversation.hpp"
#include "core/llm/LLMClientProtocol.hpp"
#include "core/records/ChatMessage.hpp"

#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace tolvane {

struct AskAgentRequest {
    // The token under which the workspace holds the conversation's run lease.
    UUID runID;
    // The active context section of the conversation.
    UUID scopeID;
    // Ends with the new question as a user message.
    std::vector<ChatMessage> messages;

    bool operator==(const AskAgentRequest&) const = default;
};

// What a running agent reports: a progress text, a phase, a tool step (new
// or updated), or the next piece of the answer.
struct AskAgentEvent {
    struct Activity {
        std::string text;
        bool operator==(const Activity&) const = default;
    };
    struct Phase {
        AskRunPhase phase;
        bool operator==(const Phase&) const = default;
    };
    struct Step {
        AskActivity activity;
        bool operator==(const Step&) const = default;
    };
    struct Text {
        std::string piece;
        bool operator==(const Text&) const = default;
    };

    std::variant<Activity, Phase, Step, Text> value;

    bool operator==(const AskAgentEvent&) const = default;
};

class AskAgentError final : public Error {
public:
    enum class Kind { unavailable, protocolViolation, budgetExceeded, failed, invalidModelAction, unverifiedLocalCompletion };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({{unavailable, "unavailable"},
                                    {protocolViolation, "protocolViolation"},
                                    {budgetExceeded, "budgetExceeded"},
                                    {failed, "failed"},
                                    {invalidModelAction, "invalidModelAction"},
                                    {unverifiedLocalCompletion, "unverifiedLocalCompletion"}});
    }

    static AskAgentError unavailable(std::string text) { return {Kind::unavailable, std::move(text)}; }
    static AskAgentError protocolViolation(std::string text) { return {Kind::protocolViolation, std::move(text)}; }
    static AskAgentError budgetExceeded(std::string text) { return {Kind::budgetExceeded, std::move(text)}; }
    static AskAgentError failed(std::string text) { return {Kind::failed, std::move(text)}; }
    static AskAgentError invalidModelAction() { return {Kind::invalidModelAction, {}}; }
    static AskAgentError unverifiedLocalCompletion() { return {Kind::unverifiedLocalCompletion, {}}; }

    [[nodiscard]] Kind kind() const { return kind_; }
    // The payload of the four cases that carry a text.
    [[nodiscard]] const std::string& text() const { return text_; }
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "AskAgentError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }
    [[nodiscard]] long bridgedCode() const override { return static_cast<long>(kind_); }

private:
    AskAgentError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

// The failures of the Ask workspace. The cases the workspace itself adds
// join this type.
class AskWorkspaceError final : public Error {
public:
    enum class Kind { tooManySources, contextTooLarge };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({{tooManySources, "tooManySources"}, {contextTooLarge, "contextTooLarge"}});
    }

    explicit AskWorkspaceError(Kind kind) : kind_(kind) {}

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "AskWorkspaceError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }
    [[nodiscard]] long bridgedCode() const override { return static_cast<long>(kind_); }

private:
    Kind kind_;
};

// The agent that carries out one answer. `run` blocks until the answer is
// written and returns its text; it calls `tool` once per tool step (tool
// name, arguments as JSON text; returns the tool's result text) and
// `onEvent` with each event in order. Both may throw; their errors, the
// bridge's AskAgentError, language-model errors and CancellationError end
// the run.
class AskAgentRunning {
public:
    using Tool = std::function<std::string(const std::string& name, const std::string& arguments)>;
    using EventHandler = std::function<void(const AskAgentEvent&)>;

    virtual ~AskAgentRunning() = default;
    [[nodiscard]] virtual std::string run(const AskAgentRequest& request, LLMClientProtocol& client,
                                          const LLMExecutionContext& context, const Tool& tool,
                                          const EventHandler& onEvent, std::stop_token stop) = 0;
};

// The size limits of the messages a run starts with, and the plain form in
// which they are handed to the agent's worker.
class AskAgentBudget {
public:
    static constexpr std::size_t maximumMessages = 76;
    static constexpr std::size_t maximumWireBytes = 16'000;

    AskAgentBudget() = delete;

    // {"role", "content"} per message; a user message is sent with its
    // prompt override when it has one, every other message with its content.
    [[nodiscard]] static std::vector<std::map<std::string, std::string>> wireMessages(
        const std::vector<ChatMessage>& messages);
    // Throws AskWorkspaceError::contextTooLarge past 76 messages (checked
    // first) or past 16,000 bytes of compact JSON with "/" not escaped.
    static void validateInitial(const std::vector<ChatMessage>& messages);
};

}  // namespace tolvane
