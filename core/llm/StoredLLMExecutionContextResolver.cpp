#include "core/llm/StoredLLMExecutionContextResolver.hpp"

#include "platform/log/Logger.hpp"
#include "platform/net/URL.hpp"

namespace tolvane {

namespace {

const platform::Logger& storedLLMExecutionContextResolverLogger() {
    static const platform::Logger instance("com.tolvane.core", "StoredLLMExecutionContextResolver");
    return instance;
}

bool isCleartextToAnotherHost(const std::string& baseURL) {
    const auto url = platform::URL::parse(baseURL);
    return url && url->scheme() == "http" && !LLMProviderConfig::isLoopbackEndpoint(baseURL);
}

}  // namespace

std::optional<LLMExecutionContext> StoredLLMExecutionContextResolver::resolveContext() {
    auto config = configStore_->loadConfigMetadata();
    if (!config) return std::nullopt;
    return contextFor(std::move(*config));
}

std::optional<LLMExecutionContext> StoredLLMExecutionContextResolver::resolveContext(LLMTaskGroup group) {
    auto route = configStore_->loadRouteMetadata(group);
    if (!route) return std::nullopt;
    return contextFor(std::move(route->config));
}

LLMExecutionContext StoredLLMExecutionContextResolver::contextFor(LLMProviderConfig config) {
    config.apiKey = configStore_->loadAPIKeyForEndpoint(config.id, config.baseURL);
    LLMExecutionContext context{std::move(config), std::nullopt};
    if (context.providerConfig.id == LLMProviderID::localCLI && cliConfigStore_) {
        context.localCLIConfig = cliConfigStore_->load();
    }
    if (isCleartextToAnotherHost(context.providerConfig.baseURL)) {
        storedLLMExecutionContextResolverLogger().warning("llm_route_cleartext_http",
                         {{"provider", rawValue(context.providerConfig.id)},
                          {"endpoint", platform::privateValue(context.providerConfig.baseURL)},
                          {"sendsAPIKey", context.providerConfig.apiKey.has_value()}});
    }
    return context;
}

}  // namespace tolvane
