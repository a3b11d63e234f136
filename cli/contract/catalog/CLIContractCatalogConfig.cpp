#include "cli/contract/CLIContractCatalogEntry.hpp"

// The catalogue entries of the `config` commands.

namespace tolvane::catalog {

namespace {

constexpr Entry configListEntry{
    .path = {"config", "list"},
    .summary = "List shared app/CLI configuration values.",
    .access = Access::read,
    .jsonMode = "--json",
    .output = "Dictionary of canonical configuration keys to values.",
};

constexpr Parameter configGetArguments[] = {
    requiredArgument("key", "Configuration key, such as speech-engine, parakeet-model, nemotron-model, nemotron-language, whisper-language, cohere-language, voice-return-enabled, voice-return-triggers, meeting-artifacts-folder, or meeting-hook-timeout."),
};
constexpr Entry configGetEntry{
    .path = {"config", "get"},
    .summary = "Read one shared app/CLI configuration value.",
    .access = Access::read,
    .jsonMode = "--json",
    .arguments = {configGetArguments},
    .output = "Configuration value.",
};

constexpr Parameter configSetArguments[] = {
    requiredArgument("key", "Configuration key."),
    requiredArgument("value", "Configuration value."),
};
constexpr Entry configSetEntry{
    .path = {"config", "set"},
    .summary = "Write one shared app/CLI configuration value.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {configSetArguments},
    .output = "Written canonical configuration value.",
};

constexpr const Entry* entries[] = {
    &configListEntry,
    &configGetEntry,
    &configSetEntry,
};

}  // namespace

Family configEntries() { return entries; }

}  // namespace tolvane::catalog
