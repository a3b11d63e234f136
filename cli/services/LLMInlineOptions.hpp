#pragma once
// The per-call provider options of the commands that call a language model
// (`llm`, `prompts run`, `transforms run`, `ask send`) and of `llm routes
// set`: `--provider`, `--api-key`, `--api-key-env`, `--model`, `--base-url`,
// `--allow-insecure-http`, `--command`, `--local`.
//
// `buildExecutionContext` turns them into the configuration of one call plus a
// client able to reach any provider. Every refusal is a `ValidationError`
// (exit code 2); the first failing step ends the build. It sends nothing,
// never touches the key store, and never prints, logs or writes a key: the
// key goes only into the returned configuration. The only text it writes is
// the warning about cleartext HTTP (with `emitWarnings`).
//
//     const auto environment = currentProcessEnvironment();
//     const auto call = llm.buildExecutionContext(environment, {.emitWarnings = true});
//     LLMService service(call.client, std::make_shared<StaticLLMExecutionContextResolver>(call.context));

#include "cli/runner/ParsableCommand.hpp"
#include "core/llm/LLMProviderConfig.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class LLMClientProtocol;

// Variable name to value.
using ProcessEnvironment = std::map<std::string, std::string, std::less<>>;

// This process's environment, read once.
[[nodiscard]] ProcessEnvironment currentProcessEnvironment();

struct InlineLLMExecutionContext {
    LLMExecutionContext context;
    // A new client stack for this call (`makeDefaultLLMClient`).
    std::shared_ptr<LLMClientProtocol> client;
};

class LLMInlineOptions {
public:
    struct BuildOptions {
        // Write the cleartext-HTTP warning to standard error when it is due.
        bool emitWarnings = false;
        // A missing `--model` takes the catalogue's default model (a saved
        // route) instead of the per-call default.
        bool persistedRouteDefault = false;
    };

    std::string provider;
    std::optional<std::string> apiKey;
    std::optional<std::string> apiKeyEnv;
    std::optional<std::string> model;
    std::optional<std::string> baseURL;
    bool allowInsecureHTTP = false;
    std::optional<std::string> command;
    bool local = false;

    // Binds the eight options, `--provider` required.
    void defineArguments(ArgumentSet& arguments);

    // The provider `--provider` names: the canonical ids exactly, the aliases
    // ("cli", "kimi", "z.ai", ...) in any case.
    [[nodiscard]] LLMProviderID providerID() const;

    [[nodiscard]] InlineLLMExecutionContext buildExecutionContext(const ProcessEnvironment& environment,
                                                                  BuildOptions options) const;
    // The same without the client.
    [[nodiscard]] LLMExecutionContext buildContext(const ProcessEnvironment& environment, BuildOptions options) const;

    // The key of the first applicable source: `--api-key`, the variable named
    // by `--api-key-env`, the first non-blank variable of `defaultEnvNames`.
    [[nodiscard]] std::optional<std::string> optionalAPIKey(const std::vector<std::string_view>& defaultEnvNames,
                                                            const ProcessEnvironment& environment) const;
    [[nodiscard]] std::string requiredAPIKey(std::string_view providerName,
                                             const std::vector<std::string_view>& defaultEnvNames,
                                             const ProcessEnvironment& environment) const;
    void validateAppleIntelligenceFlags() const;

    // Text of an absolute http or https URL with a host, as the transport
    // writes it.
    [[nodiscard]] static std::string validateBaseURL(std::string_view text);
    // The same, refusing plain http to another machine for a hosted provider
    // unless `allowInsecureHTTP`.
    [[nodiscard]] static std::string validateBaseURL(std::string_view text, LLMProviderID provider,
                                                     bool allowInsecureHTTP);
    // Plain http to a host that is not this machine, for a hosted provider.
    [[nodiscard]] static bool usesNonLoopbackHTTP(std::string_view url, LLMProviderID provider);
    // "Warning: --allow-insecure-http is sending <name> LLM traffic to <url>
    // without TLS. ..." and a line feed.
    [[nodiscard]] static std::string insecureHTTPWarning(std::string_view url, LLMProviderID provider);
};

}  // namespace tolvane
