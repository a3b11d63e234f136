#pragma once
// The building blocks of the command catalogue: the constant record of one
// catalogue entry, the parameter records that several command families share,
// and the entries of each family (one CLIContractCatalog<Family>.cpp each,
// in cli/commands/<family>/ or cli/contract/catalog/). Included only by the catalogue's own files; everything else reads
// `CLISpecCommand::catalog()` (cli/contract/CLIContract.hpp).

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace tolvane::catalog {

struct Parameter {
    std::string_view name;
    std::optional<std::string_view> valueName;
    bool required = false;
    std::string_view summary;
};

constexpr Parameter argument(std::string_view name, std::string_view summary) {
    return {name, std::nullopt, false, summary};
}
constexpr Parameter requiredArgument(std::string_view name, std::string_view summary) {
    return {name, std::nullopt, true, summary};
}
// An option without a value. No flag is ever required.
constexpr Parameter flag(std::string_view name, std::string_view summary) {
    return {name, std::nullopt, false, summary};
}
constexpr Parameter option(std::string_view name, std::string_view valueName, std::string_view summary) {
    return {name, valueName, false, summary};
}
constexpr Parameter requiredOption(std::string_view name, std::string_view valueName, std::string_view summary) {
    return {name, valueName, true, summary};
}

// A parameter list is up to three runs of records joined in order, so that a
// shared block (the Ask pair, the provider block) is one constant list that
// every entry using it points at.
using Run = std::span<const Parameter>;
using Runs = std::array<Run, 3>;

enum class Access : bool { write = false, read = true };

struct Entry {
    std::array<std::string_view, 3> path;  // one to three words; unused words are empty
    std::string_view summary;
    bool askNotice = false;  // the summary is followed by the Ask notice
    Access access = Access::read;
    std::string_view jsonMode;
    Runs arguments{};
    Runs options{};
    std::string_view output;
};

// The entries of one command family, in catalogue order.
using Family = std::span<const Entry* const>;

// Records that entries of several families share.

inline constexpr Parameter databaseOption =
    option("--database", "PATH", "Use a specific Tolvane SQLite database instead of the app default.");

inline constexpr Parameter envelopeOption =
    flag("--envelope", "Wrap JSON output in an ok/data/meta success envelope.");

inline constexpr Parameter databaseOnly[] = {databaseOption};
inline constexpr Parameter envelopeAndDatabase[] = {envelopeOption, databaseOption};

inline constexpr Parameter providerBlock[] = {
    requiredOption("--provider", "ID",
                   "LLM provider: anthropic, openai, openaiCompatible, gemini, openrouter, moonshot, "
                   "deepseek, qwen, zai, minimax, ollama, lmstudio, appleIntelligence, or cli."),
    option("--api-key", "KEY", "API key literal; prefer --api-key-env for scripts."),
    option("--api-key-env", "ENV", "Environment variable containing the API key."),
    option("--model", "MODEL", "Provider model name."),
    option("--base-url", "URL", "Provider base URL override."),
    flag("--allow-insecure-http", "Allow non-loopback http:// base URLs intentionally."),
    option("--command", "COMMAND", "CLI command for the cli provider."),
    flag("--local", "Mark provider as local for context budgeting."),
};

// The families; cli/contract/CLIContractCatalog.cpp joins them in catalogue order.
Family askEntries();
Family specEntries();
Family voiceControlEntries();
Family healthEntries();
Family transcribeEntries();
Family searchEntries();
Family transcriptEntries();
Family cardsEntries();
Family configEntries();
Family modelsEntries();
Family historyEntries();
Family promptsEntries();
Family llmEntries();
Family quickPromptsEntries();
Family transformsEntries();
Family vocabEntries();
Family statsEntries();
Family exportEntries();
Family calendarEntries();
Family feedbackEntries();
Family meetingsEntries();

}  // namespace tolvane::catalog
