#include "core/llm/LLMService.hpp"

#include "core/llm/InProcessLLMClient.hpp"
#include "core/llm/RoutingLLMClient.hpp"

namespace tolvane {

LLMService::LLMService(std::shared_ptr<LLMClientProtocol> client,
                       std::shared_ptr<LLMExecutionContextResolving> contextResolver)
    : client_(client ? std::move(client) : makeDefaultLLMClient()), contextResolver_(std::move(contextResolver)) {}

std::shared_ptr<LLMClientProtocol> makeDefaultLLMClient() {
    auto inProcess = std::make_shared<InProcessLLMClient>(
        std::make_shared<UnavailableLocalLLMRuntime>(),
        [](const LLMProviderConfig& config) { return InProcessLLMClient::defaultModelDirectory(config); },
        /*chunkCharacterThreshold=*/24000, /*chunkCharacterLimit=*/12000, /*idleUnloadDelaySeconds=*/300,
        /*smokeTestTimeoutSeconds=*/15);
    return std::make_shared<RoutingLLMClient>(
        std::make_shared<LLMClient>(), std::make_shared<LocalCLILLMClient>(std::make_shared<LocalCLIExecutor>()),
        std::move(inProcess), std::make_shared<AppleIntelligenceLLMClient>());
}

}  // namespace tolvane
