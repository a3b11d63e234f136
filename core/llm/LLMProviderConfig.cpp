#include "core/llm/LLMProviderConfig.hpp"

#include "platform/text/Text.hpp"
#include "platform/net/URL.hpp"

namespace tolvane {

namespace {

LLMProviderConfig hosted(LLMProviderID id, std::string apiKey, std::string model,
                         std::optional<std::string> baseURL) {
    return {id, baseURL ? std::move(*baseURL) : std::string(descriptor(id).defaultBaseURL), std::move(apiKey),
            std::move(model), false};
}

}  // namespace

LLMProviderConfig LLMProviderConfig::anthropic(std::string apiKey, std::string model,
                                               std::optional<std::string> baseURL) {
    return hosted(LLMProviderID::anthropic, std::move(apiKey), std::move(model), std::move(baseURL));
}

LLMProviderConfig LLMProviderConfig::openai(std::string apiKey, std::string model, std::optional<std::string> baseURL) {
    return hosted(LLMProviderID::openai, std::move(apiKey), std::move(model), std::move(baseURL));
}

LLMProviderConfig LLMProviderConfig::gemini(std::string apiKey, std::string model, std::optional<std::string> baseURL) {
    return hosted(LLMProviderID::gemini, std::move(apiKey), std::move(model), std::move(baseURL));
}

LLMProviderConfig LLMProviderConfig::openrouter(std::string apiKey, std::string model,
                                                std::optional<std::string> baseURL) {
    return hosted(LLMProviderID::openrouter, std::move(apiKey), std::move(model), std::move(baseURL));
}

LLMProviderConfig LLMProviderConfig::moonshot(std::string apiKey, std::string model,
                                              std::optional<std::string> baseURL) {
    return hosted(LLMProviderID::moonshot, std::move(apiKey), std::move(model), std::move(baseURL));
}

LLMProviderConfig LLMProviderConfig::deepseek(std::string apiKey, std::string model,
                                              std::optional<std::string> baseURL) {
    return hosted(LLMProviderID::deepseek, std::move(apiKey), std::move(model), std::move(baseURL));
}

LLMProviderConfig LLMProviderConfig::qwen(std::string apiKey, std::string model, std::optional<std::string> baseURL) {
    return hosted(LLMProviderID::qwen, std::move(apiKey), std::move(model), std::move(baseURL));
}

LLMProviderConfig LLMProviderConfig::zai(std::string apiKey, std::string model, std::optional<std::string> baseURL) {
    return hosted(LLMProviderID::zai, std::move(apiKey), std::move(model), std::move(baseURL));
}

LLMProviderConfig LLMProviderConfig::minimax(std::string apiKey, std::string model,
                                             std::optional<std::string> baseURL) {
    return hosted(LLMProviderID::minimax, std::move(apiKey), std::move(model), std::move(baseURL));
}

LLMProviderConfig LLMProviderConfig::ollama(std::string model, std::optional<std::string> baseURL) {
    return {LLMProviderID::ollama,
            baseURL ? std::move(*baseURL) : std::string(descriptor(LLMProviderID::ollama).defaultBaseURL),
            std::nullopt, std::move(model), true};
}

LLMProviderConfig LLMProviderConfig::lmstudio(std::optional<std::string> apiKey, std::string model,
                                              std::optional<std::string> baseURL) {
    return {LLMProviderID::lmstudio,
            baseURL ? std::move(*baseURL) : std::string(descriptor(LLMProviderID::lmstudio).defaultBaseURL),
            std::move(apiKey), std::move(model), true};
}

LLMProviderConfig LLMProviderConfig::localCLI() {
    return {LLMProviderID::localCLI, std::string(descriptor(LLMProviderID::localCLI).defaultBaseURL), std::nullopt,
            "cli", false};
}

LLMProviderConfig LLMProviderConfig::appleIntelligence(std::string model) {
    return {LLMProviderID::appleIntelligence,
            std::string(descriptor(LLMProviderID::appleIntelligence).defaultBaseURL), std::nullopt, std::move(model),
            true};
}

bool LLMProviderConfig::isLoopbackEndpoint(std::string_view url) {
    const auto parsed = platform::URL::parse(url);
    if (!parsed || parsed->host().empty()) return false;
    return platform::isLoopbackHost(parsed->host());
}

}  // namespace tolvane
