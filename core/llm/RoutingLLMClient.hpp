#pragma once
// The client that sends each call to one of four clients by its provider,
// and the route clients that construct without side effects.

#include "core/llm/LLMService.hpp"

#include <memory>

namespace tolvane {

// The HTTP provider client (chat-completions, messages-style, local servers).
class LLMClient final : public LLMClientProtocol {};

// Runs the processes of local command-line language-model tools.
class LocalCLIExecutor {};

class LocalCLILLMClient final : public LLMClientProtocol {
public:
    explicit LocalCLILLMClient(std::shared_ptr<LocalCLIExecutor> executor) : executor_(std::move(executor)) {}
    [[nodiscard]] const std::shared_ptr<LocalCLIExecutor>& executor() const { return executor_; }

private:
    std::shared_ptr<LocalCLIExecutor> executor_;
};

// The operating system's on-device language model, where there is one.
class AppleIntelligenceLLMClient final : public LLMClientProtocol {};

class RoutingLLMClient final : public LLMClientProtocol {
public:
    RoutingLLMClient(std::shared_ptr<LLMClientProtocol> httpClient, std::shared_ptr<LLMClientProtocol> cliClient,
                     std::shared_ptr<LLMClientProtocol> inProcessClient,
                     std::shared_ptr<LLMClientProtocol> appleIntelligenceClient)
        : httpClient_(std::move(httpClient)),
          cliClient_(std::move(cliClient)),
          inProcessClient_(std::move(inProcessClient)),
          appleIntelligenceClient_(std::move(appleIntelligenceClient)) {}

    [[nodiscard]] const std::shared_ptr<LLMClientProtocol>& httpClient() const { return httpClient_; }
    [[nodiscard]] const std::shared_ptr<LLMClientProtocol>& cliClient() const { return cliClient_; }
    [[nodiscard]] const std::shared_ptr<LLMClientProtocol>& inProcessClient() const { return inProcessClient_; }
    [[nodiscard]] const std::shared_ptr<LLMClientProtocol>& appleIntelligenceClient() const {
        return appleIntelligenceClient_;
    }

private:
    std::shared_ptr<LLMClientProtocol> httpClient_;
    std::shared_ptr<LLMClientProtocol> cliClient_;
    std::shared_ptr<LLMClientProtocol> inProcessClient_;
    std::shared_ptr<LLMClientProtocol> appleIntelligenceClient_;
};

}  // namespace tolvane
