#pragma once
// The stores the language-model service reads its settings from: secret
// texts in the key store, provider settings and routes, the settings of
// local command-line tools, and the resolver over them. Creating one only
// keeps its arguments.

#include "core/llm/LLMService.hpp"
#include "platform/preferences/PreferencesDomain.hpp"

#include <memory>
#include <string>

namespace tolvane {

// Secret texts of one key-store service; an item's account is the key.
class KeychainKeyValueStore {
public:
    explicit KeychainKeyValueStore(std::string service) : service_(std::move(service)) {}
    [[nodiscard]] const std::string& service() const { return service_; }

private:
    std::string service_;
};

class LLMConfigStore {
public:
    explicit LLMConfigStore(std::shared_ptr<KeychainKeyValueStore> keychain) : keychain_(std::move(keychain)) {}
    [[nodiscard]] const std::shared_ptr<KeychainKeyValueStore>& keychain() const { return keychain_; }

private:
    std::shared_ptr<KeychainKeyValueStore> keychain_;
};

class LocalCLIConfigStore {
public:
    explicit LocalCLIConfigStore(platform::PreferencesDomain defaults) : defaults_(std::move(defaults)) {}
    [[nodiscard]] const platform::PreferencesDomain& defaults() const { return defaults_; }

private:
    platform::PreferencesDomain defaults_;
};

class StoredLLMExecutionContextResolver final : public LLMExecutionContextResolving {
public:
    StoredLLMExecutionContextResolver(std::shared_ptr<LLMConfigStore> configStore,
                                      std::shared_ptr<LocalCLIConfigStore> cliConfigStore)
        : configStore_(std::move(configStore)), cliConfigStore_(std::move(cliConfigStore)) {}

    [[nodiscard]] const std::shared_ptr<LLMConfigStore>& configStore() const { return configStore_; }
    [[nodiscard]] const std::shared_ptr<LocalCLIConfigStore>& cliConfigStore() const { return cliConfigStore_; }

private:
    std::shared_ptr<LLMConfigStore> configStore_;
    std::shared_ptr<LocalCLIConfigStore> cliConfigStore_;
};

}  // namespace tolvane
