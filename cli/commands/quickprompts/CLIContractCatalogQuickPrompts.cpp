#include "cli/contract/CLIContractCatalogEntry.hpp"

// The catalogue entries of the `quick-prompts` commands.

namespace tolvane::catalog {

namespace {

constexpr Parameter quickPromptsListOptions[] = {
    option("--pinned", "true|false", "Filter by pin state."),
    flag("--visible-only", "Only visible prompts."),
    databaseOption,
};
constexpr Entry quickPromptsListEntry{
    .path = {"quick-prompts", "list"},
    .summary = "List live Meeting Ask quick prompts.",
    .access = Access::read,
    .jsonMode = "--json",
    .options = {quickPromptsListOptions},
    .output = "Array of QuickPrompt objects.",
};

constexpr Parameter quickPromptsShowArguments[] = {
    requiredArgument("quick-prompt", "Quick prompt ID, UUID prefix, or label."),
};
constexpr Entry quickPromptsShowEntry{
    .path = {"quick-prompts", "show"},
    .summary = "Show one quick prompt's full content.",
    .access = Access::read,
    .jsonMode = "--json",
    .arguments = {quickPromptsShowArguments},
    .options = {databaseOnly},
    .output = "QuickPrompt object when --json is used.",
};

constexpr Parameter quickPromptsAddOptions[] = {
    requiredOption("--label", "LABEL", "Display label shown on the pill."),
    option("--prompt", "TEXT", "Prompt body text."),
    option("--from-file", "PATH", "Read prompt body from a file."),
    option("--group", "LABEL", "Optional group label."),
    flag("--hidden", "Insert as hidden."),
    flag("--pinned", "Pin immediately."),
    databaseOption,
};
constexpr Entry quickPromptsAddEntry{
    .path = {"quick-prompts", "add"},
    .summary = "Add a custom Meeting Ask quick prompt.",
    .access = Access::write,
    .jsonMode = "--json",
    .options = {quickPromptsAddOptions},
    .output = "QuickPrompt write result when --json is used.",
};

constexpr Parameter quickPromptsSetArguments[] = {
    requiredArgument("quick-prompt", "Quick prompt ID, UUID prefix, or label."),
};
constexpr Parameter quickPromptsSetOptions[] = {
    option("--label", "LABEL", "Replace the display label."),
    option("--prompt", "TEXT", "Replace the prompt body."),
    option("--group", "LABEL", "Replace or clear the group label."),
    option("--sort-order", "N", "Replace sort order."),
    flag("--visible", "Make visible."),
    flag("--hidden", "Hide."),
    databaseOption,
};
constexpr Entry quickPromptsSetEntry{
    .path = {"quick-prompts", "set"},
    .summary = "Update a quick prompt's fields or visibility.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {quickPromptsSetArguments},
    .options = {quickPromptsSetOptions},
    .output = "QuickPrompt write result when --json is used.",
};

constexpr Parameter quickPromptsDeleteArguments[] = {
    requiredArgument("quick-prompt", "Quick prompt ID, UUID prefix, or label."),
};
constexpr Entry quickPromptsDeleteEntry{
    .path = {"quick-prompts", "delete"},
    .summary = "Delete a custom quick prompt; built-ins are protected.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {quickPromptsDeleteArguments},
    .options = {databaseOnly},
    .output = "Delete result when --json is used.",
};

constexpr Parameter quickPromptsPinArguments[] = {
    requiredArgument("quick-prompt", "Quick prompt ID, UUID prefix, or label."),
};
constexpr Entry quickPromptsPinEntry{
    .path = {"quick-prompts", "pin"},
    .summary = "Pin a quick prompt to the after-response strip.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {quickPromptsPinArguments},
    .options = {databaseOnly},
    .output = "QuickPrompt write result when --json is used.",
};

constexpr Parameter quickPromptsUnpinArguments[] = {
    requiredArgument("quick-prompt", "Quick prompt ID, UUID prefix, or label."),
};
constexpr Entry quickPromptsUnpinEntry{
    .path = {"quick-prompts", "unpin"},
    .summary = "Unpin a quick prompt from the after-response strip.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {quickPromptsUnpinArguments},
    .options = {databaseOnly},
    .output = "QuickPrompt write result when --json is used.",
};

constexpr Parameter quickPromptsRestoreDefaultsOptions[] = {
    option("--id", "ID", "Limit restore to one built-in quick prompt."),
    databaseOption,
};
constexpr Entry quickPromptsRestoreDefaultsEntry{
    .path = {"quick-prompts", "restore-defaults"},
    .summary = "Reset built-in quick prompts to canonical values.",
    .access = Access::write,
    .jsonMode = "--json",
    .options = {quickPromptsRestoreDefaultsOptions},
    .output = "Restore result when --json is used.",
};

constexpr Parameter quickPromptsExportOptions[] = {
    option("--out", "PATH", "Write bundle to a file; stdout if omitted."),
    option("--pinned", "true|false", "Filter by pin state."),
    flag("--include-builtins", "Include built-in prompts."),
    databaseOption,
};
constexpr Entry quickPromptsExportEntry{
    .path = {"quick-prompts", "export"},
    .summary = "Export quick prompts as a versioned JSON bundle.",
    .access = Access::read,
    .jsonMode = "--json for failure envelopes only",
    .options = {quickPromptsExportOptions},
    .output = "QuickPromptBundle JSON.",
};

constexpr Parameter quickPromptsImportArguments[] = {
    requiredArgument("path", "Path to the bundle JSON file."),
};
constexpr Parameter quickPromptsImportOptions[] = {
    option("--mode", "merge|replace", "Import mode."),
    flag("--dry-run", "Show planned changes without writing."),
    flag("--yes", "Skip replace confirmation."),
    databaseOption,
};
constexpr Entry quickPromptsImportEntry{
    .path = {"quick-prompts", "import"},
    .summary = "Import a quick-prompts bundle from JSON.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {quickPromptsImportArguments},
    .options = {quickPromptsImportOptions},
    .output = "QuickPrompt import summary when --json is used.",
};

constexpr const Entry* entries[] = {
    &quickPromptsListEntry,
    &quickPromptsShowEntry,
    &quickPromptsAddEntry,
    &quickPromptsSetEntry,
    &quickPromptsDeleteEntry,
    &quickPromptsPinEntry,
    &quickPromptsUnpinEntry,
    &quickPromptsRestoreDefaultsEntry,
    &quickPromptsExportEntry,
    &quickPromptsImportEntry,
};

}  // namespace

Family quickPromptsEntries() { return entries; }

}  // namespace tolvane::catalog
