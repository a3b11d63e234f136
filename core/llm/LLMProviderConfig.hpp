#pragma once
// One provider configuration, the settings of the local command-line
// provider, the context one call runs against and the stored route of a task
// group.

#include "core/llm/LLMProviderID.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

struct LLMProviderConfig {
    LLMProviderID id = LLMProviderID::openaiCompatible;
    // An absolute URL.
    std::string baseURL;
    std::optional<std::string> apiKey;
    std::string modelName;
    bool isLocal = false;

    bool operator==(const LLMProviderConfig&) const = default;

    // The hosted providers: the given base URL or the provider's default
    // HTTPS endpoint; `isLocal` false. Never fail.
    [[nodiscard]] static LLMProviderConfig anthropic(std::string apiKey, std::string model,
                                                     std::optional<std::string> baseURL = std::nullopt);
    [[nodiscard]] static LLMProviderConfig openai(std::string apiKey, std::string model,
                                                  std::optional<std::string> baseURL = std::nullopt);
    [[nodiscard]] static LLMProviderConfig gemini(std::string apiKey, std::string model,
                                                  std::optional<std::string> baseURL = std::nullopt);
    [[nodiscard]] static LLMProviderConfig openrouter(std::string apiKey, std::string model,
                                                      std::optional<std::string> baseURL = std::nullopt);
    [[nodiscard]] static LLMProviderConfig moonshot(std::string apiKey, std::string model,
                                                    std::optional<std::string> baseURL = std::nullopt);
    [[nodiscard]] static LLMProviderConfig deepseek(std::string apiKey, std::string model,
                                                    std::optional<std::string> baseURL = std::nullopt);
    [[nodiscard]] static LLMProviderConfig qwen(std::string apiKey, std::string model,
                                                std::optional<std::string> baseURL = std::nullopt);
    [[nodiscard]] static LLMProviderConfig zai(std::string apiKey, std::string model,
                                               std::optional<std::string> baseURL = std::nullopt);
    [[nodiscard]] static LLMProviderConfig minimax(std::string apiKey, std::string model,
                                                   std::optional<std::string> baseURL = std::nullopt);
    // No key; the given base URL or "http://127.0.0.1:11434/v1"; local.
    [[nodiscard]] static LLMProviderConfig ollama(std::string model, std::optional<std::string> baseURL = std::nullopt);
    // Optional key; the given base URL or "http://127.0.0.1:1234/v1"; local.
    [[nodiscard]] static LLMProviderConfig lmstudio(std::optional<std::string> apiKey, std::string model,
                                                    std::optional<std::string> baseURL = std::nullopt);
    // The fixed configuration of the local command-line provider: a
    // placeholder loopback base URL, no key, model "cli", not local.
    [[nodiscard]] static LLMProviderConfig localCLI();
    // "appleintelligence://system", no key, local.
    [[nodiscard]] static LLMProviderConfig appleIntelligence(std::string model);

    // Whether the URL's host, lower-cased, is "localhost" or "::1" or begins
    // with "127."; false for a URL without a host or one that cannot be read.
    [[nodiscard]] static bool isLoopbackEndpoint(std::string_view url);

    // This configuration without its API key.
    [[nodiscard]] LLMProviderConfig withoutAPIKey() const {
        LLMProviderConfig copy = *this;
        copy.apiKey.reset();
        return copy;
    }
};

// The command line of the local command-line provider and its time-out.
struct LocalCLIConfig {
    std::string commandTemplate;
    double timeoutSeconds = 300;

    bool operator==(const LocalCLIConfig&) const = default;
};

// The resolved configuration one language-model call runs against.
struct LLMExecutionContext {
    LLMProviderConfig providerConfig;
    std::optional<LocalCLIConfig> localCLIConfig;

    bool operator==(const LLMExecutionContext&) const = default;
};

// The stored route of a task group: its own override, or the inherited
// default configuration.
struct LLMModelSelectionRoute {
    LLMProviderConfig config;
    bool isOverride = false;

    bool operator==(const LLMModelSelectionRoute&) const = default;
};

}  // namespace tolvane
