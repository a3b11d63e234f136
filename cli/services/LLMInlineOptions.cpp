#include "cli/services/LLMInlineOptions.hpp"

#include "cli/contract/CLIJSON.hpp"
#include "core/llm/LLMService.hpp"
#include "platform/net/URL.hpp"
#include "platform/text/Text.hpp"

#include <array>
#include <utility>

extern char** environ;

namespace tolvane {

namespace {

using enum LLMProviderID;

constexpr std::string_view unknownProviderOptions =
    "Options: anthropic, openai, openaiCompatible, gemini, openrouter, moonshot, deepseek, qwen, zai, minimax, "
    "ollama, lmstudio, appleIntelligence, cli";

// Lower-cased aliases, first match wins.
constexpr std::array<std::pair<std::string_view, LLMProviderID>, 13> inlineProviderAliases{{
    {"cli", localCLI},
    {"openaicompatible", openaiCompatible},
    {"openai-compatible", openaiCompatible},
    {"apple", appleIntelligence},
    {"apple-intelligence", appleIntelligence},
    {"appleintelligence", appleIntelligence},
    {"kimi", moonshot},
    {"moonshotai", moonshot},
    {"zhipu", zai},
    {"z.ai", zai},
    {"glm", zai},
    {"alibaba", qwen},
    {"dashscope", qwen},
}};

// The environment variables of a provider that needs a key, in lookup order.
std::vector<std::string_view> inlineProviderKeyVariables(LLMProviderID provider) {
    switch (provider) {
    case anthropic: return {"ANTHROPIC_API_KEY"};
    case openai: return {"OPENAI_API_KEY"};
    case gemini: return {"GEMINI_API_KEY"};
    case openrouter: return {"OPENROUTER_API_KEY"};
    case moonshot: return {"MOONSHOT_API_KEY", "KIMI_API_KEY"};
    case deepseek: return {"DEEPSEEK_API_KEY"};
    case qwen: return {"DASHSCOPE_API_KEY", "QWEN_API_KEY"};
    case zai: return {"ZAI_API_KEY", "ZHIPU_API_KEY"};
    case minimax: return {"MINIMAX_API_KEY"};
    default: return {};
    }
}

// The model of a call that names none: a few providers default to another
// model per call than for a saved route.
std::string inlineDefaultModel(LLMProviderID provider, bool persistedRouteDefault) {
    if (!persistedRouteDefault) {
        switch (provider) {
        case openai: return "gpt-4.1";
        case gemini: return "gemini-2.5-flash";
        case openrouter: return "anthropic/claude-sonnet-5.5";
        default: break;
        }
    }
    return std::string(descriptor(provider).defaultModelName);
}

std::string displayNameOf(LLMProviderID provider) { return std::string(descriptor(provider).displayName); }

std::string trimmedText(std::string_view text) { return platform::trimmed(text); }

LLMProviderConfig hostedConfig(LLMProviderID provider, std::string key, std::string model,
                               std::optional<std::string> baseURL) {
    switch (provider) {
    case anthropic: return LLMProviderConfig::anthropic(std::move(key), std::move(model), std::move(baseURL));
    case openai: return LLMProviderConfig::openai(std::move(key), std::move(model), std::move(baseURL));
    case gemini: return LLMProviderConfig::gemini(std::move(key), std::move(model), std::move(baseURL));
    case openrouter: return LLMProviderConfig::openrouter(std::move(key), std::move(model), std::move(baseURL));
    case moonshot: return LLMProviderConfig::moonshot(std::move(key), std::move(model), std::move(baseURL));
    case deepseek: return LLMProviderConfig::deepseek(std::move(key), std::move(model), std::move(baseURL));
    case qwen: return LLMProviderConfig::qwen(std::move(key), std::move(model), std::move(baseURL));
    case zai: return LLMProviderConfig::zai(std::move(key), std::move(model), std::move(baseURL));
    default: return LLMProviderConfig::minimax(std::move(key), std::move(model), std::move(baseURL));
    }
}

}  // namespace

ProcessEnvironment currentProcessEnvironment() {
    ProcessEnvironment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

void LLMInlineOptions::defineArguments(ArgumentSet& arguments) {
    arguments.option("--provider", provider,
                     {.help = "Provider: anthropic, openai, openaiCompatible, gemini, openrouter, moonshot, deepseek, "
                              "qwen, zai, minimax, ollama, lmstudio, appleIntelligence, cli.",
                      .required = true});
    arguments.option("--api-key", apiKey,
                     {.help = "API key literal. Prefer --api-key-env or provider env vars to avoid exposing secrets in "
                              "process arguments."});
    arguments.option("--api-key-env", apiKeyEnv, {.help = "Environment variable name containing the API key."});
    arguments.option("--model", model, {.help = "Model name (e.g. gpt-4o, claude-sonnet-5-5, gemini-2.0-flash)."});
    arguments.option("--base-url", baseURL, {.help = "Base URL override (e.g. https://api.openai.com/v1)."});
    arguments.flag("--allow-insecure-http", allowInsecureHTTP,
                   {.help = "Allow non-loopback http:// base URLs for non-local providers. Prompt content and API "
                            "keys may be sent without TLS."});
    arguments.option("--command", command, {.help = "CLI command for cli provider (e.g. 'claude -p')."});
    arguments.flag("--local", local, {.help = "Mark provider as local (smaller context budget)."});
}

LLMProviderID LLMInlineOptions::providerID() const {
    const std::string lowered = platform::lowercased(provider);
    std::optional<LLMProviderID> id;
    for (const auto& [alias, aliased] : inlineProviderAliases) {
        if (lowered == alias) {
            id = aliased;
            break;
        }
    }
    if (!id) id = fromRaw<LLMProviderID>(provider);
    if (!id) throw ValidationError("Unknown provider '" + provider + "'. " + std::string(unknownProviderOptions));
    if (*id == inProcessLocal) {
        throw ValidationError("The in-process local provider is not exposed through inline CLI configuration yet.");
    }
    return *id;
}

std::optional<std::string> LLMInlineOptions::optionalAPIKey(const std::vector<std::string_view>& defaultEnvNames,
                                                            const ProcessEnvironment& environment) const {
    if (apiKey) {
        auto key = trimmedText(*apiKey);
        if (key.empty()) throw ValidationError("--api-key must not be empty");
        return key;
    }
    if (apiKeyEnv) {
        const auto name = trimmedText(*apiKeyEnv);
        if (name.empty()) throw ValidationError("--api-key-env must not be empty");
        if (const auto found = environment.find(name); found != environment.end()) {
            if (auto key = trimmedText(found->second); !key.empty()) return key;
        }
        throw ValidationError("Environment variable " + name + " is not set or is empty");
    }
    for (const auto name : defaultEnvNames) {
        if (const auto found = environment.find(name); found != environment.end()) {
            if (auto key = trimmedText(found->second); !key.empty()) return key;
        }
    }
    return std::nullopt;
}

std::string LLMInlineOptions::requiredAPIKey(std::string_view providerName,
                                             const std::vector<std::string_view>& defaultEnvNames,
                                             const ProcessEnvironment& environment) const {
    if (auto key = optionalAPIKey(defaultEnvNames, environment)) return std::move(*key);
    std::string message = "--api-key";
    if (!defaultEnvNames.empty()) {
        message += ", --api-key-env, or ";
        for (std::size_t i = 0; i < defaultEnvNames.size(); ++i) {
            if (i > 0) message += "/";
            message += defaultEnvNames[i];
        }
    }
    throw ValidationError(message + " is required for " + std::string(providerName));
}

void LLMInlineOptions::validateAppleIntelligenceFlags() const {
    if (model) {
        const auto trimmedModel = trimmedText(*model);
        if (!trimmedModel.empty() && trimmedModel != descriptor(appleIntelligence).defaultModelName) {
            throw ValidationError("Apple Intelligence uses the on-device system model. Omit --model.");
        }
    }
    if (baseURL) throw ValidationError("--base-url is not supported for Apple Intelligence.");
    if (apiKey || apiKeyEnv) throw ValidationError("Apple Intelligence does not use an API key.");
}

std::string LLMInlineOptions::validateBaseURL(std::string_view text) {
    const auto url = platform::URL::parse(text);
    if (!url || (url->scheme() != "http" && url->scheme() != "https") || url->host().empty()) {
        throw ValidationError("--base-url must be an absolute http:// or https:// URL");
    }
    return url->string();
}

std::string LLMInlineOptions::validateBaseURL(std::string_view text, LLMProviderID provider, bool allowInsecureHTTP) {
    auto url = validateBaseURL(text);
    if (!allowInsecureHTTP && usesNonLoopbackHTTP(url, provider)) {
        throw ValidationError("--base-url uses non-loopback http:// for " + displayNameOf(provider) +
                              ". Use https://, a loopback URL, or pass --allow-insecure-http to allow cleartext HTTP "
                              "intentionally.");
    }
    return url;
}

bool LLMInlineOptions::usesNonLoopbackHTTP(std::string_view url, LLMProviderID provider) {
    const auto parsed = platform::URL::parse(url);
    return parsed && parsed->scheme() == "http" && !LLMProviderConfig::isLoopbackEndpoint(url) &&
           provider != localCLI && !descriptor(provider).isLocal;
}

std::string LLMInlineOptions::insecureHTTPWarning(std::string_view url, LLMProviderID provider) {
    const auto parsed = platform::URL::parse(url);
    return "Warning: --allow-insecure-http is sending " + displayNameOf(provider) + " LLM traffic to " +
           (parsed ? parsed->string() : std::string(url)) +
           " without TLS. Prompt content and API keys may be visible on the network.\n";
}

LLMExecutionContext LLMInlineOptions::buildContext(const ProcessEnvironment& environment,
                                                   BuildOptions options) const {
    const LLMProviderID id = providerID();
    if (id == appleIntelligence) validateAppleIntelligenceFlags();
    std::optional<std::string> url;
    if (baseURL) url = validateBaseURL(*baseURL, id, allowInsecureHTTP);

    LLMExecutionContext context;
    switch (id) {
    case anthropic:
    case openai:
    case gemini:
    case openrouter:
    case moonshot:
    case deepseek:
    case qwen:
    case zai:
    case minimax: {
        auto key = requiredAPIKey(descriptor(id).displayName, inlineProviderKeyVariables(id), environment);
        auto modelName = model ? *model : inlineDefaultModel(id, options.persistedRouteDefault);
        context.providerConfig = hostedConfig(id, std::move(key), std::move(modelName), url);
        break;
    }
    case openaiCompatible: {
        if (!url) throw ValidationError("--base-url is required for OpenAI-Compatible");
        const auto modelName = model ? trimmedText(*model) : std::string();
        if (modelName.empty()) throw ValidationError("--model is required for OpenAI-Compatible");
        auto key = optionalAPIKey({}, environment);
        context.providerConfig = {openaiCompatible, *url, std::move(key), modelName,
                                  LLMProviderConfig::isLoopbackEndpoint(*url)};
        break;
    }
    case lmstudio: {
        const auto modelName = model ? trimmedText(*model) : std::string();
        if (modelName.empty()) throw ValidationError("--model is required for LM Studio");
        auto key = optionalAPIKey({"LM_API_TOKEN"}, environment);
        context.providerConfig = LLMProviderConfig::lmstudio(std::move(key), modelName, url);
        break;
    }
    case ollama:
        context.providerConfig = LLMProviderConfig::ollama(model ? *model : inlineDefaultModel(id, true), url);
        break;
    case localCLI: {
        const auto commandTemplate = command ? trimmedText(*command) : std::string();
        if (commandTemplate.empty()) {
            throw ValidationError("--command is required for cli provider (e.g. 'claude -p')");
        }
        context.providerConfig = LLMProviderConfig::localCLI();
        context.localCLIConfig = LocalCLIConfig{commandTemplate, 300};
        break;
    }
    case appleIntelligence:
        context.providerConfig =
            LLMProviderConfig::appleIntelligence(std::string(descriptor(appleIntelligence).defaultModelName));
        break;
    case inProcessLocal: break;  // refused by providerID()
    }
    if (local) context.providerConfig.isLocal = true;
    if (options.emitWarnings && allowInsecureHTTP && url && usesNonLoopbackHTTP(*url, id)) {
        auto warning = insecureHTTPWarning(*url, id);
        warning.pop_back();
        printErr(warning);
    }
    return context;
}

InlineLLMExecutionContext LLMInlineOptions::buildExecutionContext(const ProcessEnvironment& environment,
                                                                  BuildOptions options) const {
    auto context = buildContext(environment, options);
    return {std::move(context), makeDefaultLLMClient()};
}

}  // namespace tolvane
