#pragma once
// `tolvane-cli llm routes`: list, set or reset the shared AI task routes
// (which provider and model serve cleanup and analysis work) in the settings
// the desktop application shares. Nothing here contacts a provider or shows a
// key; endpoints appear as origins only.

#include "cli/runner/ParsableCommand.hpp"
#include "cli/services/LLMInlineOptions.hpp"
#include "core/llm/LLMConfigStore.hpp"
#include "core/llm/LocalCLIConfigStore.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// The printed form of one route; never a key, a path, a query or user
// information.
struct LLMRouteDescription {
    std::string task;
    bool inherited = false;
    bool configured = false;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<bool> isLocal;
    std::optional<std::string> endpoint;

    bool operator==(const LLMRouteDescription&) const = default;

    // Absent members are left out.
    [[nodiscard]] nlohmann::json toJSON() const;
    // "cleanup: ollama / qwen3.5:4b", "analysis: unconfigured", each followed
    // by " (inherits default)" when inherited.
    [[nodiscard]] std::string textLine() const;
};

// "scheme://host" with ":port" when the URL writes one (an IPv6 host in
// brackets); none for a text that is no URL.
[[nodiscard]] std::optional<std::string> endpointOrigin(std::string_view url);

[[nodiscard]] LLMRouteDescription describeLLMRoute(std::string_view name,
                                                   const std::optional<LLMModelSelectionRoute>& snapshot);
// default, cleanup, analysis, transform.
[[nodiscard]] std::vector<LLMRouteDescription> listLLMRoutes(LLMConfigStoreProtocol& store);
// Validates everything before anything is written, then saves the override.
std::optional<LLMModelSelectionRoute> setLLMRoute(std::string_view task, LLMInlineOptions options,
                                                  LLMConfigStoreProtocol& store, LocalCLIConfigStore& cliStore,
                                                  const ProcessEnvironment& environment);
std::optional<LLMModelSelectionRoute> resetLLMRoute(std::string_view task, LLMConfigStoreProtocol& store);

class LLMRoutesCommand final : public ParsableCommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
};

class LLMRoutesListCommand final : public ParsableCommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;
    void run() override;

private:
    bool json_ = false;
};

class LLMRoutesSetCommand final : public ParsableCommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;
    void run() override;

private:
    std::string task_;
    LLMInlineOptions llm_;
    bool json_ = false;
};

class LLMRoutesResetCommand final : public ParsableCommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;
    void run() override;

private:
    std::string task_;
    bool json_ = false;
};

}  // namespace tolvane
