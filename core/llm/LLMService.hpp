#pragma once
// The language-model service over one client and one resolver of each
// call's provider, model and credentials. Constructing it only keeps the two;
// it opens no database and records no runs.
//
// Every operation resolves the context of its task group (chat, prompt
// results and knowledge cards: `analysis`; transforms: `transform`; the
// formatter: `cleanup`). No context fails with LLMError.notConfigured; a
// provider that cannot serve the group with LLMError.providerError
// ("<provider> supports dictation cleanup only. Choose another provider for
// <group>."). A model override must suit the provider (a blank one is
// ignored): the on-device model takes only its own name and the command-line
// provider none, else LLMError.invalidModelOverride. Generation settings keep
// what the provider's request style can carry; the answer reports them only
// when settings were given and something remains.
//
// Inputs are cut to the provider's character budget (6,000 for the on-device
// model, 8,000 for LM Studio, 80,000 for other local providers, 500,000 for
// hosted ones) by dropping their middle in favour of a marker; a text of
// exactly the budget is sent whole.

#include "core/llm/LLMServiceProtocol.hpp"
#include "core/llm/LLMExecutionContextResolving.hpp"

#include <cstddef>
#include <memory>
#include <string_view>

namespace tolvane {

class LLMService final : public LLMServiceProtocol {
public:
    static constexpr std::string_view middleOmittedMarker = "\n\n[… middle omitted …]\n\n";
    static constexpr std::string_view formatterSystemMessage =
        "You are a transcription formatting assistant. Follow the user's formatting instructions exactly and return "
        "only the final formatted transcript.";
    static constexpr std::string_view chatInstruction =
        "You are a helpful assistant. The user will ask questions about the following transcript. Answer based on "
        "the transcript content. If the answer isn't in the transcript, say so.";
    static constexpr std::string_view defaultPromptResultInstruction =
        "Summarize this transcript clearly and concisely. Capture the key points, decisions, and action items. Use "
        "bullet points for clarity. Keep it under 500 words.";
    static constexpr std::string_view transformSystemMessage =
        "You are a helpful assistant that transforms text according to user instructions. Apply the requested "
        "transformation to the provided text. Return only the transformed text without explanation.";
    static constexpr std::string_view transformUserPrefix =
        "Transform the following text according to this instruction: ";
    // The largest formatter section, in characters, below the budget.
    static constexpr std::size_t formatterSectionLimit = 12000;

    // `client` absent: the default client stack (`makeDefaultLLMClient`).
    LLMService(std::shared_ptr<LLMClientProtocol> client, std::shared_ptr<LLMExecutionContextResolving> contextResolver);

    [[nodiscard]] const std::shared_ptr<LLMClientProtocol>& client() const { return client_; }
    [[nodiscard]] const std::shared_ptr<LLMExecutionContextResolving>& contextResolver() const {
        return contextResolver_;
    }

    // The character budget of the provider of `config`.
    [[nodiscard]] static std::size_t inputBudget(const LLMProviderConfig& config);
    // `text` itself when it has at most `budget` characters; else its start
    // and end around the marker, `budget` characters in all.
    [[nodiscard]] static std::string middleTruncated(std::string_view text, std::size_t budget);

    [[nodiscard]] LLMFormatterResult formatTranscriptDetailed(const LLMFormatRequest& request,
                                                              std::stop_token stop) override;
    [[nodiscard]] std::string formatTranscript(const LLMFormatRequest& request, std::stop_token stop) override;

    [[nodiscard]] std::string generatePromptResult(const std::string& transcript,
                                                   const std::optional<std::string>& systemPrompt,
                                                   std::stop_token stop) override;
    [[nodiscard]] LLMResult generatePromptResultDetailed(const LLMPromptResultRequest& request,
                                                         std::stop_token stop) override;
    [[nodiscard]] LLMEventStream generatePromptResultDetailedStream(const LLMPromptResultRequest& request) override;
    [[nodiscard]] LLMTextStream generatePromptResultStream(const std::string& transcript,
                                                           const std::optional<std::string>& systemPrompt) override;

    [[nodiscard]] LLMResult chatDetailed(const LLMChatRequest& request, std::stop_token stop) override;
    [[nodiscard]] LLMTextStream chatStream(const LLMChatRequest& request) override;
    [[nodiscard]] std::string chat(const LLMChatRequest& request, std::stop_token stop) override;

    [[nodiscard]] LLMResult transformDetailed(const LLMTransformRequest& request, std::stop_token stop) override;
    [[nodiscard]] LLMTextStream transformStream(const LLMTransformRequest& request) override;

    [[nodiscard]] LLMResult generateKnowledgeCard(const std::string& transcript, CardSource source,
                                                  std::stop_token stop) override;

private:
    std::shared_ptr<LLMClientProtocol> client_;
    std::shared_ptr<LLMExecutionContextResolving> contextResolver_;
};

// The default client of the service: a routing client over the HTTP client,
// the local command-line client, the in-process client (with an unavailable
// runtime, 24000/12000 character chunking, 300 s idle unload, 15 s smoke
// test) and the on-device system model client.
[[nodiscard]] std::shared_ptr<LLMClientProtocol> makeDefaultLLMClient();

}  // namespace tolvane
