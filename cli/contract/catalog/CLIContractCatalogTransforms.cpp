#include "cli/contract/CLIContractCatalogEntry.hpp"

// The catalogue entries of the `transforms` commands.

namespace tolvane::catalog {

namespace {

constexpr Entry transformsListEntry{
    .path = {"transforms", "list"},
    .summary = "List saved Transforms with their bound shortcuts.",
    .access = Access::read,
    .jsonMode = "--json",
    .options = {databaseOnly},
    .output = "Array of TransformDTO objects.",
};

constexpr Parameter transformsShowArguments[] = {
    requiredArgument("transform", "Transform ID, UUID prefix, or name."),
};
constexpr Entry transformsShowEntry{
    .path = {"transforms", "show"},
    .summary = "Show one Transform's prompt body and bound shortcut.",
    .access = Access::read,
    .jsonMode = "--json",
    .arguments = {transformsShowArguments},
    .options = {databaseOnly},
    .output = "TransformDTO object when --json is used.",
};

constexpr Parameter transformsRunArguments[] = {
    requiredArgument("transform", "Transform ID, UUID prefix, or name."),
};
constexpr Parameter transformsRunOptions[] = {
    requiredOption("--input", "PATH", "Path to text file; use '-' for stdin."),
    flag("--stream", "Stream tokens; incompatible with --json."),
    databaseOption,
};
constexpr Entry transformsRunEntry{
    .path = {"transforms", "run"},
    .summary = "Run a saved Transform against text from a file or stdin.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {transformsRunArguments},
    .options = {providerBlock, transformsRunOptions},
    .output = "LLMResult envelope when --json is used.",
};

constexpr Parameter transformsCreateOptions[] = {
    requiredOption("--name", "NAME", "Transform name."),
    option("--prompt", "TEXT", "Prompt body text."),
    option("--from-file", "PATH", "Read prompt body from a file."),
    option("--shortcut", "KEYS", "Keyboard shortcut such as opt+1."),
    databaseOption,
};
constexpr Entry transformsCreateEntry{
    .path = {"transforms", "create"},
    .summary = "Create a custom saved Transform with an optional shortcut.",
    .access = Access::write,
    .jsonMode = "--json",
    .options = {transformsCreateOptions},
    .output = "TransformDTO object when --json is used.",
};

constexpr Parameter transformsDeleteArguments[] = {
    requiredArgument("transform", "Transform ID, UUID prefix, or name."),
};
constexpr Entry transformsDeleteEntry{
    .path = {"transforms", "delete"},
    .summary = "Soft-delete a custom or built-in Transform.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {transformsDeleteArguments},
    .options = {databaseOnly},
    .output = "Delete result when --json is used.",
};

constexpr Parameter transformsRestoreDefaultsOptions[] = {
    option("--transform", "ID|NAME", "Reset one built-in Transform; omit to re-show hidden built-ins and re-seed missing built-ins without overwriting edits."),
    databaseOption,
};
constexpr Entry transformsRestoreDefaultsEntry{
    .path = {"transforms", "restore-defaults"},
    .summary = "Restore built-in Transform defaults.",
    .access = Access::write,
    .jsonMode = "--json",
    .options = {transformsRestoreDefaultsOptions},
    .output = "Restore result when --json is used.",
};

constexpr Parameter transformsHistoryListOptions[] = {
    option("--limit", "N", "Maximum number of history rows."),
    databaseOption,
};
constexpr Entry transformsHistoryListEntry{
    .path = {"transforms", "history", "list"},
    .summary = "List saved Transform runs.",
    .access = Access::read,
    .jsonMode = "--json",
    .options = {transformsHistoryListOptions},
    .output = "Array of TransformHistoryDTO objects.",
};

constexpr Parameter transformsHistoryShowArguments[] = {
    requiredArgument("history-id", "History item UUID or UUID prefix."),
};
constexpr Entry transformsHistoryShowEntry{
    .path = {"transforms", "history", "show"},
    .summary = "Show one saved Transform run.",
    .access = Access::read,
    .jsonMode = "--json",
    .arguments = {transformsHistoryShowArguments},
    .options = {databaseOnly},
    .output = "TransformHistoryDTO object when --json is used.",
};

constexpr Parameter transformsHistoryDeleteArguments[] = {
    requiredArgument("history-id", "History item UUID or UUID prefix."),
};
constexpr Entry transformsHistoryDeleteEntry{
    .path = {"transforms", "history", "delete"},
    .summary = "Delete one saved Transform history item.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {transformsHistoryDeleteArguments},
    .options = {databaseOnly},
    .output = "Delete result when --json is used.",
};

constexpr Entry transformsHistoryClearEntry{
    .path = {"transforms", "history", "clear"},
    .summary = "Clear all local Transform history.",
    .access = Access::write,
    .jsonMode = "--json",
    .options = {databaseOnly},
    .output = "Clear result when --json is used.",
};

constexpr const Entry* entries[] = {
    &transformsListEntry,
    &transformsShowEntry,
    &transformsRunEntry,
    &transformsCreateEntry,
    &transformsDeleteEntry,
    &transformsRestoreDefaultsEntry,
    &transformsHistoryListEntry,
    &transformsHistoryShowEntry,
    &transformsHistoryDeleteEntry,
    &transformsHistoryClearEntry,
};

}  // namespace

Family transformsEntries() { return entries; }

}  // namespace tolvane::catalog
