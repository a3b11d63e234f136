#include "cli/contract/CLIContractCatalogEntry.hpp"

// The catalogue entries of the experimental `ask` commands.

namespace tolvane::catalog {

namespace {

// Every Ask entry opens its options with the database option and the opt-in flag.
constexpr Parameter askPair[] = {
    databaseOption,
    flag("--enable-ask-workspace",
         "Opt in to experimental Ask in a Debug build. Release builds always reject Ask."),
};

constexpr Entry askListEntry{
    .path = {"ask", "list"},
    .summary = "List independent saved Ask conversations.",
    .askNotice = true,
    .access = Access::read,
    .jsonMode = "default",
    .options = {askPair},
    .output = "Array of AskConversation objects, including revision, sections, messages and draft.",
};

constexpr Parameter askNewOptions[] = {
    option("--source", "UUID...", "Full recording UUIDs."),
};
constexpr Entry askNewEntry{
    .path = {"ask", "new"},
    .summary = "Create a conversation with up to 32 explicitly selected recordings.",
    .askNotice = true,
    .access = Access::write,
    .jsonMode = "default",
    .options = {askPair, askNewOptions},
    .output = "AskConversation object.",
};

constexpr Parameter askShowArguments[] = {
    requiredArgument("id", "Full conversation UUID."),
};
constexpr Entry askShowEntry{
    .path = {"ask", "show"},
    .summary = "Read a saved conversation.",
    .askNotice = true,
    .access = Access::read,
    .jsonMode = "default",
    .arguments = {askShowArguments},
    .options = {askPair},
    .output = "AskConversation object.",
};

constexpr Parameter askRenameArguments[] = {
    requiredArgument("id", "Full UUID."),
    requiredArgument("title", "New title."),
};
constexpr Parameter askRenameOptions[] = {
    requiredOption("--revision", "N", "Expected revision."),
};
constexpr Entry askRenameEntry{
    .path = {"ask", "rename"},
    .summary = "Rename a conversation with optimistic concurrency.",
    .askNotice = true,
    .access = Access::write,
    .jsonMode = "default",
    .arguments = {askRenameArguments},
    .options = {askPair, askRenameOptions},
    .output = "Updated AskConversation object.",
};

constexpr Parameter askDeleteArguments[] = {
    requiredArgument("id", "Full UUID."),
};
constexpr Entry askDeleteEntry{
    .path = {"ask", "delete"},
    .summary = "Delete an Ask conversation while preserving recordings.",
    .askNotice = true,
    .access = Access::write,
    .jsonMode = "default",
    .arguments = {askDeleteArguments},
    .options = {askPair},
    .output = "Object containing deleted UUID.",
};

constexpr Parameter askSourcesOptions[] = {
    option("--search", "TEXT", "Title search."),
    option("--type", "KIND", "meeting, file, youtube, podcast."),
    option("--since", "DATE", "Inclusive start date."),
    option("--until", "DATE", "Inclusive end date."),
    option("--label", "UUID...", "Match any selected label."),
    option("--limit", "N", "1...100; defaults to 50."),
    option("--offset", "N", "Page offset, defaults to zero."),
    flag("--labels", "List labels instead of recordings."),
};
constexpr Entry askSourcesEntry{
    .path = {"ask", "sources"},
    .summary = "Search/filter recording metadata or list labels.",
    .askNotice = true,
    .access = Access::read,
    .jsonMode = "default",
    .options = {askPair, askSourcesOptions},
    .output = "Array of AskSourceDescriptor or MeetingLabel objects.",
};

constexpr Parameter askSelectArguments[] = {
    requiredArgument("id", "Full conversation UUID."),
};
constexpr Parameter askSelectOptions[] = {
    requiredOption("--revision", "N", "Expected revision."),
    option("--source", "UUID...", "Full recording UUIDs; omission clears selection."),
};
constexpr Entry askSelectEntry{
    .path = {"ask", "select"},
    .summary = "Replace the selected sources; starts a fresh context section.",
    .askNotice = true,
    .access = Access::write,
    .jsonMode = "default",
    .arguments = {askSelectArguments},
    .options = {askPair, askSelectOptions},
    .output = "Updated AskConversation object.",
};

constexpr Parameter askDraftArguments[] = {
    requiredArgument("id", "Full UUID."),
    requiredArgument("text", "Draft text."),
};
constexpr Parameter askDraftOptions[] = {
    requiredOption("--revision", "N", "Expected revision."),
};
constexpr Entry askDraftEntry{
    .path = {"ask", "draft"},
    .summary = "Persist an unsent question.",
    .askNotice = true,
    .access = Access::write,
    .jsonMode = "default",
    .arguments = {askDraftArguments},
    .options = {askPair, askDraftOptions},
    .output = "Updated AskConversation object.",
};

constexpr Parameter askSendArguments[] = {
    requiredArgument("id", "Full UUID."),
};
constexpr Parameter askSendOptions[] = {
    requiredOption("--revision", "N", "Expected revision."),
    requiredOption("--question", "TEXT", "Question to investigate."),
    flag("--allow-remote", "Permit sending selected context to this remote provider."),
    flag("--stream", "Emit activity/phase/step/text/final conversation events as NDJSON. Ignore unknown event types."),
};
constexpr Entry askSendEntry{
    .path = {"ask", "send"},
    .summary = "Investigate selected recordings through Pi and an explicit direct model provider. The cli provider is unsupported.",
    .askNotice = true,
    .access = Access::write,
    .jsonMode = "default; --stream for NDJSON",
    .arguments = {askSendArguments},
    .options = {askPair, askSendOptions, providerBlock},
    .output = "Updated AskConversation; terminal message status complete, failed, cancelled, or incomplete. Any non-complete answer exits 1.",
};

constexpr Parameter askEvidenceArguments[] = {
    requiredArgument("source", "Full recording UUID."),
};
constexpr Parameter askEvidenceOptions[] = {
    requiredOption("--source-revision", "HASH", "Revision from citation."),
    requiredOption("--segment", "N", "Zero-based passage index."),
};
constexpr Entry askEvidenceEntry{
    .path = {"ask", "evidence"},
    .summary = "Resolve a citation against the current transcript revision.",
    .askNotice = true,
    .access = Access::read,
    .jsonMode = "default",
    .arguments = {askEvidenceArguments},
    .options = {askPair, askEvidenceOptions},
    .output = "AskEvidence object: status plus available source/passage; missing optional fields are omitted.",
};

constexpr const Entry* entries[] = {
    &askListEntry,
    &askNewEntry,
    &askShowEntry,
    &askRenameEntry,
    &askDeleteEntry,
    &askSourcesEntry,
    &askSelectEntry,
    &askDraftEntry,
    &askSendEntry,
    &askEvidenceEntry,
};

}  // namespace

Family askEntries() { return entries; }

}  // namespace tolvane::catalog
