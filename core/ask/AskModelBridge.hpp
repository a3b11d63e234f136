#pragma once
// The two exchanges of an Ask answer with the language model.
//
// `decide` sends a fixed instruction and the run's messages and asks for one
// JSON action object (a tool call or the signal to write the answer); the
// object is parsed and checked strictly, and a malformed one is re-prompted
// once with the reason before the call fails with
// AskAgentError::invalidModelAction. `streamFinal` streams the final answer
// to `onText` and accepts it only when the provider reports a proper
// completion. Both are blocking, check `stop`, refuse output the provider
// did not finish, and report their own failures as AskAgentError; client
// errors, `onText` errors and CancellationError pass through unchanged.

#include "core/ask/AskAgent.hpp"
#include "core/llm/ChatCompletion.hpp"
#include "core/llm/LLMClientProtocol.hpp"
#include "core/records/ChatMessage.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvane {

class AskModelBridge {
public:
    using ArgumentValue = std::variant<std::string, std::int64_t>;
    using Arguments = std::map<std::string, ArgumentValue>;

    struct Action {
        // "tool" or "final".
        std::string kind;
        // Absent for final.
        std::optional<std::string> toolName;
        // Absent for final; empty for "list_sources".
        std::optional<Arguments> arguments;

        bool operator==(const Action&) const = default;
    };

    static constexpr std::size_t maximumActionBytes = 8'192;
    static constexpr std::size_t maximumArgumentBytes = 4'096;
    static constexpr std::size_t maximumQueryCharacters = 500;
    static constexpr std::size_t maximumSourceIDCharacters = 1'024;
    static constexpr std::int64_t maximumStart = 1'000'000;
    static constexpr std::int64_t maximumLimit = 12;
    static constexpr std::size_t maximumAnswerCharacters = 80'000;
    static constexpr std::array<std::string_view, 6> completedStopReasons{"stop", "end_turn", "stop_sequence",
                                                                          "eos", "complete", "completed"};

    AskModelBridge() = delete;

    // The system instruction of `decide` and the re-prompt that follows it
    // (with the failure's reason) in the second request.
    [[nodiscard]] static const std::string& instructionText();
    [[nodiscard]] static const std::string& repromptText();
    // The system instruction of `streamFinal`.
    [[nodiscard]] static const std::string& finalInstructionText();
    // The "ask_action" response format.
    [[nodiscard]] static ChatResponseFormat responseFormat();

    [[nodiscard]] static Action decide(const std::vector<ChatMessage>& messages, LLMClientProtocol& client,
                                       const LLMExecutionContext& context, std::stop_token stop = {});
    static void streamFinal(const std::vector<ChatMessage>& messages, LLMClientProtocol& client,
                            const LLMExecutionContext& context, const std::function<void(const std::string&)>& onText,
                            std::stop_token stop = {});

    // The arguments as compact JSON with "/" escaped, as the agent hands them
    // to a tool.
    [[nodiscard]] static std::string encodedArguments(const Arguments& arguments);
};

}  // namespace tolvane
