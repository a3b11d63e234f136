#pragma once
// The resolver over the saved settings: the route of a task group (or the
// Default AI configuration) with the provider's saved API key attached and,
// for the local command-line provider, its shared settings.
//
// A stored route whose base URL is plain http:// to a host that is not the
// loopback sends prompts, and any key, without TLS: the resolver logs a
// warning every time it yields one.

#include "core/llm/LLMConfigStore.hpp"
#include "core/llm/LLMExecutionContextResolving.hpp"
#include "core/llm/LocalCLIConfigStore.hpp"

#include <memory>

namespace tolvane {

class StoredLLMExecutionContextResolver final : public LLMExecutionContextResolving {
public:
    StoredLLMExecutionContextResolver(std::shared_ptr<LLMConfigStoreProtocol> configStore,
                                      std::shared_ptr<LocalCLIConfigStore> cliConfigStore)
        : configStore_(std::move(configStore)), cliConfigStore_(std::move(cliConfigStore)) {}

    [[nodiscard]] const std::shared_ptr<LLMConfigStoreProtocol>& configStore() const { return configStore_; }
    [[nodiscard]] const std::shared_ptr<LocalCLIConfigStore>& cliConfigStore() const { return cliConfigStore_; }

    // The Default AI configuration; none when there is none. Store and key
    // store failures are thrown.
    [[nodiscard]] std::optional<LLMExecutionContext> resolveContext() override;
    // The group's route; none without one.
    [[nodiscard]] std::optional<LLMExecutionContext> resolveContext(LLMTaskGroup group) override;

private:
    [[nodiscard]] LLMExecutionContext contextFor(LLMProviderConfig config);

    std::shared_ptr<LLMConfigStoreProtocol> configStore_;
    std::shared_ptr<LocalCLIConfigStore> cliConfigStore_;
};

}  // namespace tolvane
