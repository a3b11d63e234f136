#include "cli/commands/llm/LLMRoutesCommands.hpp"

#include "cli/commands/llm/LLMCommandFrame.hpp"
#include "cli/contract/ArgumentParserError.hpp"
#include "cli/contract/CLIEnvelope.hpp"
#include "cli/contract/CLIJSON.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/keychain/KeychainKeyValueStore.hpp"
#include "platform/net/URL.hpp"
#include "platform/text/Text.hpp"

#include <nlohmann/json.hpp>

#include <memory>

namespace tolvane {

namespace {

constexpr const char* llmRoutesJSONHelp = "Emit a structured JSON envelope.";
constexpr const char* llmRouteTaskHelp = "Task route: cleanup or analysis.";
constexpr std::string_view llmDefaultRouteName = "default";

LLMTaskGroup overridableTaskGroup(std::string_view task) {
    if (task == rawValue(LLMTaskGroup::cleanup)) return LLMTaskGroup::cleanup;
    if (task == rawValue(LLMTaskGroup::analysis)) return LLMTaskGroup::analysis;
    throw ValidationError("Task route must be cleanup or analysis.");
}

LLMConfigStore makeRoutesConfigStore() {
    return LLMConfigStore(std::make_shared<KeychainKeyValueStore>(std::string(LLMConfigStore::keychainServiceName)));
}


void printRouteMutation(std::string_view task, const std::optional<LLMModelSelectionRoute>& route, bool json) {
    const auto description = describeLLMRoute(task, route);
    if (json) {
        printJSON({{"ok", true}, {"route", description.toJSON()}});
    } else {
        printOut(description.textLine());
    }
}

}  // namespace

// ---------------------------------------------------------------- describing

nlohmann::json LLMRouteDescription::toJSON() const {
    nlohmann::json object{{"task", task}, {"inherited", inherited}, {"configured", configured}};
    if (provider) object["provider"] = *provider;
    if (model) object["model"] = *model;
    if (isLocal) object["isLocal"] = *isLocal;
    if (endpoint) object["endpoint"] = *endpoint;
    return object;
}

std::string LLMRouteDescription::textLine() const {
    std::string line = task + ": ";
    line += provider && model ? *provider + " / " + *model : std::string("unconfigured");
    if (inherited) line += " (inherits default)";
    return line;
}

std::optional<std::string> endpointOrigin(std::string_view url) {
    const auto parsed = platform::URL::parse(url);
    if (!parsed || parsed->host().empty()) return std::nullopt;
    std::string origin = parsed->scheme() + "://" + platform::hostInURL(parsed->host());
    if (const auto port = parsed->port()) {
        origin.push_back(':');
        origin.append(std::to_string(*port));
    }
    return origin;
}

LLMRouteDescription describeLLMRoute(std::string_view name, const std::optional<LLMModelSelectionRoute>& snapshot) {
    LLMRouteDescription description;
    description.task = std::string(name);
    description.inherited = name != llmDefaultRouteName && (!snapshot || !snapshot->isOverride);
    description.configured = snapshot.has_value();
    if (snapshot) {
        description.provider = std::string(rawValue(snapshot->config.id));
        description.model = snapshot->config.modelName;
        description.isLocal = snapshot->config.isLocal;
        description.endpoint = endpointOrigin(snapshot->config.baseURL);
    }
    return description;
}

std::vector<LLMRouteDescription> listLLMRoutes(LLMConfigStoreProtocol& store) {
    std::vector<LLMRouteDescription> routes;
    std::optional<LLMModelSelectionRoute> defaultRoute;
    if (auto config = store.loadConfigMetadata()) defaultRoute = LLMModelSelectionRoute{config->withoutAPIKey(), false};
    routes.push_back(describeLLMRoute(llmDefaultRouteName, defaultRoute));
    for (const auto group : allCases<LLMTaskGroup>) {
        routes.push_back(describeLLMRoute(rawValue(group), store.loadRouteMetadata(group)));
    }
    return routes;
}

// ---------------------------------------------------------------- changing

std::optional<LLMModelSelectionRoute> setLLMRoute(std::string_view task, LLMInlineOptions options,
                                                  LLMConfigStoreProtocol& store, LocalCLIConfigStore& cliStore,
                                                  const ProcessEnvironment& environment) {
    const LLMTaskGroup group = overridableTaskGroup(task);
    const LLMProviderID provider = options.providerID();
    if (!canServe(provider, group)) {
        throw ValidationError(std::string(descriptor(provider).displayName) +
                              " can serve only the cleanup route; its context window is too small for " +
                              std::string(task) + ".");
    }
    if (options.model) {
        auto trimmedModel = platform::trimmed(*options.model);
        if (trimmedModel.empty()) throw ValidationError("--model must not be empty");
        options.model = std::move(trimmedModel);
    }
    if (provider == LLMProviderID::localCLI) {
        const auto shared = cliStore.load();
        if (!shared || shared->commandTemplate.empty()) {
            throw ValidationError("Configure the shared CLI command in the app before selecting the cli route.");
        }
        if (options.command && platform::trimmed(*options.command) != shared->commandTemplate) {
            throw ValidationError(
                "--command must match the existing shared CLI command. Change it in the app's AI settings.");
        }
        options.command = shared->commandTemplate;
    } else if (options.command) {
        throw ValidationError("--command is only supported for the cli provider.");
    }
    if (!options.apiKey && !options.apiKeyEnv && provider != LLMProviderID::localCLI &&
        provider != LLMProviderID::appleIntelligence) {
        // The saved key, where it may go to the endpoint this route names.
        const std::string endpoint =
            options.baseURL ? *options.baseURL : std::string(descriptor(provider).defaultBaseURL);
        if (auto saved = store.loadAPIKeyForEndpoint(provider, endpoint)) options.apiKey = std::move(*saved);
    }
    const auto context = options.buildContext(environment, {.emitWarnings = false, .persistedRouteDefault = true});
    return store.saveTaskOverride(context.providerConfig, group);
}

std::optional<LLMModelSelectionRoute> resetLLMRoute(std::string_view task, LLMConfigStoreProtocol& store) {
    return store.saveTaskOverride(std::nullopt, overridableTaskGroup(task));
}

// ---------------------------------------------------------------- commands

CommandConfiguration LLMRoutesCommand::configuration() const {
    return {
        .commandName = "routes",
        .abstract = "Inspect or configure shared app AI task routes without contacting a provider.",
        .discussion = "Cleanup and analysis may override Default AI. Transforms always inherit Default AI.\n"
                      "Changes use the app's preferences and Keychain; a running app may need to reload settings.\n"
                      "API keys are shared by provider: supplying a replacement updates every route using that "
                      "provider.\n"
                      "Explicit --api-key/--api-key-env wins, then the saved provider key, then provider environment "
                      "variables.\n"
                      "The cli provider reuses the existing shared command configured in the app. --command may only\n"
                      "repeat that command; this command never replaces it. Default AI is configured in the app.\n"
                      "List output shows endpoint origins only, omitting credentials, paths, queries, and fragments.",
        .subcommands = {commandFactory<LLMRoutesListCommand>(), commandFactory<LLMRoutesSetCommand>(),
                        commandFactory<LLMRoutesResetCommand>()},
    };
}

CommandConfiguration LLMRoutesListCommand::configuration() const {
    return {.commandName = "list", .abstract = "List configured and inherited AI routes."};
}

void LLMRoutesListCommand::defineArguments(ArgumentSet& arguments) {
    arguments.flag("--json", json_, {.help = llmRoutesJSONHelp});
}

void LLMRoutesListCommand::run() {
    runInLLMCommandFrame(json_, [&] {
        auto store = makeRoutesConfigStore();
        const auto routes = listLLMRoutes(store);
        if (json_) {
            auto list = nlohmann::json::array();
            for (const auto& route : routes) list.push_back(route.toJSON());
            printJSON({{"ok", true}, {"routes", list}});
            return;
        }
        for (const auto& route : routes) printOut(route.textLine());
    });
}

CommandConfiguration LLMRoutesSetCommand::configuration() const {
    return {.commandName = "set", .abstract = "Set a cleanup or analysis override."};
}

void LLMRoutesSetCommand::defineArguments(ArgumentSet& arguments) {
    arguments.argument("task", task_, {.help = llmRouteTaskHelp});
    llm_.defineArguments(arguments);
    arguments.flag("--json", json_, {.help = llmRoutesJSONHelp});
}

void LLMRoutesSetCommand::run() {
    runInLLMCommandFrame(json_, [&] {
        const auto environment = currentProcessEnvironment();
        auto store = makeRoutesConfigStore();
        LocalCLIConfigStore cliStore(AppPaths::appDefaults(std::nullopt));
        const auto route = setLLMRoute(task_, llm_, store, cliStore, environment);
        printRouteMutation(task_, route, json_);
    });
}

CommandConfiguration LLMRoutesResetCommand::configuration() const {
    return {.commandName = "reset", .abstract = "Restore inheritance from Default AI; retain saved credentials."};
}

void LLMRoutesResetCommand::defineArguments(ArgumentSet& arguments) {
    arguments.argument("task", task_, {.help = llmRouteTaskHelp});
    arguments.flag("--json", json_, {.help = llmRoutesJSONHelp});
}

void LLMRoutesResetCommand::run() {
    runInLLMCommandFrame(json_, [&] {
        auto store = makeRoutesConfigStore();
        const auto route = resetLLMRoute(task_, store);
        printRouteMutation(task_, route, json_);
    });
}

}  // namespace tolvane
