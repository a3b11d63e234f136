#include "cli/contract/CLIContractCatalogEntry.hpp"

// The catalogue entries of the `prompts` commands.

namespace tolvane::catalog {

namespace {

constexpr Parameter promptsListOptions[] = {
    option("--filter", "all|visible|auto-run", "Which prompts to list."),
    databaseOption,
};
constexpr Entry promptsListEntry{
    .path = {"prompts", "list"},
    .summary = "List result prompts in the prompt library.",
    .access = Access::read,
    .jsonMode = "--json",
    .options = {promptsListOptions},
    .output = "Array of Prompt objects.",
};

constexpr Parameter promptsShowArguments[] = {
    requiredArgument("prompt", "Prompt ID, UUID prefix, or exact name."),
};
constexpr Parameter promptsShowOptions[] = {
    option("--version", "N", "Show one immutable version."),
    databaseOption,
};
constexpr Entry promptsShowEntry{
    .path = {"prompts", "show"},
    .summary = "Show one result or Transform prompt, optionally at an immutable version.",
    .access = Access::read,
    .jsonMode = "--json",
    .arguments = {promptsShowArguments},
    .options = {promptsShowOptions},
    .output = "Prompt object, or PromptVersion object with --version, when --json is used.",
};

constexpr Entry promptsCollectionsListEntry{
    .path = {"prompts", "collections", "list"},
    .summary = "List prompt collections in display order.",
    .access = Access::read,
    .jsonMode = "--json",
    .options = {databaseOnly},
    .output = "Array of PromptCollection objects.",
};

constexpr Parameter promptsCollectionsAddOptions[] = {
    requiredOption("--name", "NAME", "Collection display name."),
    databaseOption,
};
constexpr Entry promptsCollectionsAddEntry{
    .path = {"prompts", "collections", "add"},
    .summary = "Add a prompt collection.",
    .access = Access::write,
    .jsonMode = "--json",
    .options = {promptsCollectionsAddOptions},
    .output = "Saved PromptCollection object when --json is used.",
};

constexpr Parameter promptsCollectionsRenameArguments[] = {
    requiredArgument("id", "Full prompt collection UUID."),
};
constexpr Parameter promptsCollectionsRenameOptions[] = {
    requiredOption("--name", "NAME", "New collection display name."),
    databaseOption,
};
constexpr Entry promptsCollectionsRenameEntry{
    .path = {"prompts", "collections", "rename"},
    .summary = "Rename a prompt collection.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {promptsCollectionsRenameArguments},
    .options = {promptsCollectionsRenameOptions},
    .output = "Saved PromptCollection object when --json is used.",
};

constexpr Parameter promptsCollectionsDeleteArguments[] = {
    requiredArgument("id", "Full prompt collection UUID."),
};
constexpr Entry promptsCollectionsDeleteEntry{
    .path = {"prompts", "collections", "delete"},
    .summary = "Delete a prompt collection and leave its prompts unfiled.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {promptsCollectionsDeleteArguments},
    .options = {databaseOnly},
    .output = "Deletion result with collection ID and name when --json is used.",
};

constexpr Parameter promptsCollectionsReorderArguments[] = {
    argument("ids", "Full collection UUIDs in final order. Include every current collection exactly once; pass none only when there are no collections."),
};
constexpr Entry promptsCollectionsReorderEntry{
    .path = {"prompts", "collections", "reorder"},
    .summary = "Replace the complete prompt collection display order.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {promptsCollectionsReorderArguments},
    .options = {databaseOnly},
    .output = "PromptCollection objects in saved display order when --json is used.",
};

constexpr Parameter promptsHistoryArguments[] = {
    requiredArgument("prompt", "Prompt ID, UUID prefix, or exact name."),
};
constexpr Entry promptsHistoryEntry{
    .path = {"prompts", "history"},
    .summary = "List immutable versions for one prompt.",
    .access = Access::read,
    .jsonMode = "--json",
    .arguments = {promptsHistoryArguments},
    .options = {databaseOnly},
    .output = "Array of PromptVersion objects.",
};

constexpr Parameter promptsDiffArguments[] = {
    requiredArgument("prompt", "Prompt ID, UUID prefix, or exact name."),
};
constexpr Parameter promptsDiffOptions[] = {
    requiredOption("--from", "N", "Older version."),
    requiredOption("--to", "N", "Newer version."),
    databaseOption,
};
constexpr Entry promptsDiffEntry{
    .path = {"prompts", "diff"},
    .summary = "Compare Markdown, settings, and model across two prompt versions.",
    .access = Access::read,
    .jsonMode = "--json",
    .arguments = {promptsDiffArguments},
    .options = {promptsDiffOptions},
    .output = "PromptDiffRecord object.",
};

constexpr Parameter promptsRestoreArguments[] = {
    requiredArgument("prompt", "Prompt ID, UUID prefix, or exact name."),
};
constexpr Parameter promptsRestoreOptions[] = {
    requiredOption("--version", "N", "Version to restore."),
    option("--note", "TEXT", "Optional history note."),
    databaseOption,
};
constexpr Entry promptsRestoreEntry{
    .path = {"prompts", "restore"},
    .summary = "Copy a historical version into a new active version.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {promptsRestoreArguments},
    .options = {promptsRestoreOptions},
    .output = "Resolved Prompt object.",
};

constexpr Parameter promptsAddOptions[] = {
    requiredOption("--name", "NAME", "Prompt display name."),
    option("--content", "TEXT", "Prompt body text."),
    option("--from-file", "PATH", "Read prompt body from a file."),
    flag("--auto-run", "Mark as auto-run for completed transcriptions."),
    option("--collection", "UUID", "Assign to a prompt collection."),
    databaseOption,
};
constexpr Entry promptsAddEntry{
    .path = {"prompts", "add"},
    .summary = "Add a custom result prompt.",
    .access = Access::write,
    .jsonMode = "--json",
    .options = {promptsAddOptions},
    .output = "Saved Prompt object when --json is used.",
};

constexpr Parameter promptsSetArguments[] = {
    requiredArgument("prompt", "Prompt ID, UUID prefix, or exact name."),
};
constexpr Parameter promptsSetOptions[] = {
    flag("--visible", "Make the prompt visible."),
    flag("--hidden", "Hide the prompt and disable auto-run."),
    flag("--auto-run", "Enable global auto-run."),
    flag("--no-auto-run", "Disable auto-run."),
    flag("--include-meeting-notes", "Include meeting notes as additional context for this result prompt."),
    flag("--no-include-meeting-notes", "Disable automatic meeting-note context for this result prompt."),
    option("--source", "file|youtube|podcast|meeting", "Scope --auto-run/--no-auto-run to one source; omit for global all-source behavior."),
    option("--model", "MODEL", "Set a versioned active-provider model override."),
    flag("--active-model", "Clear the versioned model override."),
    option("--temperature", "N", "Set versioned sampling temperature."),
    option("--top-p", "N", "Set versioned nucleus sampling."),
    option("--top-k", "N", "Set versioned top-k sampling."),
    option("--max-tokens", "N", "Set versioned output token limit."),
    option("--thinking-mode", "MODE", "Set versioned thinking mode."),
    option("--reasoning-effort", "LEVEL", "Set versioned reasoning effort."),
    flag("--provider-default-settings", "Clear all versioned inference overrides."),
    option("--collection", "UUID", "Assign to a prompt collection without creating a version by itself."),
    flag("--no-collection", "Remove collection membership without creating a version by itself."),
    option("--label", "LABEL", "Target one label availability rule across transcription sources."),
    flag("--all-labels", "Target the fallback when no explicit label rule matches."),
    flag("--available", "Make the targeted policy manually available."),
    flag("--unavailable", "Make the targeted label policy unavailable; source auto-run settings are unchanged."),
    databaseOption,
};
constexpr Entry promptsSetEntry{
    .path = {"prompts", "set"},
    .summary = "Update a result or Transform prompt; meeting-note context and label availability apply only to results.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {promptsSetArguments},
    .options = {promptsSetOptions},
    .output = "Updated Prompt or PromptLabelPolicy object when --json is used.",
};

constexpr Parameter promptsDeleteArguments[] = {
    requiredArgument("prompt", "Prompt ID, UUID prefix, or exact name."),
};
constexpr Entry promptsDeleteEntry{
    .path = {"prompts", "delete"},
    .summary = "Soft-delete a result or Transform prompt, including a built-in.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {promptsDeleteArguments},
    .options = {databaseOnly},
    .output = "Affected Prompt object.",
};

constexpr Parameter promptsRestoreDeletedArguments[] = {
    requiredArgument("prompt", "Deleted prompt ID, UUID prefix, or exact name."),
};
constexpr Entry promptsRestoreDeletedEntry{
    .path = {"prompts", "restore-deleted"},
    .summary = "Restore a soft-deleted result or Transform prompt.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {promptsRestoreDeletedArguments},
    .options = {databaseOnly},
    .output = "Resolved Prompt object.",
};

constexpr Entry promptsRestoreDefaultsEntry{
    .path = {"prompts", "restore-defaults"},
    .summary = "Re-show built-in result prompts and hidden built-in Transforms without changing custom prompts.",
    .access = Access::write,
    .jsonMode = "none",
    .options = {databaseOnly},
    .output = "Human-readable restore confirmation.",
};

constexpr Parameter promptsRunArguments[] = {
    requiredArgument("prompt", "Prompt ID, UUID prefix, or exact name."),
};
constexpr Parameter promptsRunOptions[] = {
    requiredOption("--transcription", "ID", "Saved transcription ID or prefix."),
    flag("--no-store", "Do not save a PromptResult."),
    flag("--stream", "Stream tokens; incompatible with --json."),
    option("--extra", "TEXT", "Append extra instructions for this run."),
    databaseOption,
};
constexpr Entry promptsRunEntry{
    .path = {"prompts", "run"},
    .summary = "Run a saved result prompt against a saved transcription.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {promptsRunArguments},
    .options = {providerBlock, promptsRunOptions},
    .output = "LLMResult envelope when --json is used.",
};

constexpr const Entry* entries[] = {
    &promptsListEntry,
    &promptsShowEntry,
    &promptsCollectionsListEntry,
    &promptsCollectionsAddEntry,
    &promptsCollectionsRenameEntry,
    &promptsCollectionsDeleteEntry,
    &promptsCollectionsReorderEntry,
    &promptsHistoryEntry,
    &promptsDiffEntry,
    &promptsRestoreEntry,
    &promptsAddEntry,
    &promptsSetEntry,
    &promptsDeleteEntry,
    &promptsRestoreDeletedEntry,
    &promptsRestoreDefaultsEntry,
    &promptsRunEntry,
};

}  // namespace

Family promptsEntries() { return entries; }

}  // namespace tolvane::catalog
