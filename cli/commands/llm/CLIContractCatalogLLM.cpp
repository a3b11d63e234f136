#include "cli/contract/CLIContractCatalogEntry.hpp"

// The catalogue entries of the `llm` commands.

namespace tolvane::catalog {

namespace {

constexpr Entry llmRoutesListEntry{
    .path = {"llm", "routes", "list"},
    .summary = "Inspect effective AI routes and inheritance without exposing credentials or contacting a provider.",
    .access = Access::read,
    .jsonMode = "--json",
    .output = "Object with ok and routes; each route includes task, inherited, configured and optional provider, model, isLocal and endpoint origin.",
};

constexpr Parameter llmRoutesSetArguments[] = {
    requiredArgument("task", "cleanup or analysis."),
};
constexpr Entry llmRoutesSetEntry{
    .path = {"llm", "routes", "set"},
    .summary = "Save one cleanup or analysis override using shared app preferences and provider credentials.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {llmRoutesSetArguments},
    .options = {providerBlock},
    .output = "Object with ok and the effective route. Makes no LLM request; local CLI reuses the existing shared template.",
};

constexpr Parameter llmRoutesResetArguments[] = {
    requiredArgument("task", "cleanup or analysis."),
};
constexpr Entry llmRoutesResetEntry{
    .path = {"llm", "routes", "reset"},
    .summary = "Remove a task override and restore Default AI inheritance without deleting credentials.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {llmRoutesResetArguments},
    .output = "Object with ok and the effective route.",
};

constexpr Entry llmTestConnectionEntry{
    .path = {"llm", "test-connection"},
    .summary = "Test connectivity to an LLM provider.",
    .access = Access::write,
    .jsonMode = "--json",
    .options = {providerBlock},
    .output = "LLM test-connection result envelope when --json is used.",
};

constexpr Parameter llmSummarizeArguments[] = {
    requiredArgument("input", "Path to text file; use '-' for stdin."),
};
constexpr Parameter llmSummarizeOptions[] = {
    flag("--stream", "Stream tokens; incompatible with --json."),
};
constexpr Entry llmSummarizeEntry{
    .path = {"llm", "summarize"},
    .summary = "Summarize text from a file or stdin using an LLM provider.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {llmSummarizeArguments},
    .options = {providerBlock, llmSummarizeOptions},
    .output = "LLMResult envelope when --json is used.",
};

constexpr Parameter llmChatArguments[] = {
    requiredArgument("input", "Path to transcript text file; use '-' for stdin."),
};
constexpr Parameter llmChatOptions[] = {
    requiredOption("--question", "TEXT", "Question to ask about the transcript."),
    flag("--stream", "Stream tokens; incompatible with --json."),
};
constexpr Entry llmChatEntry{
    .path = {"llm", "chat"},
    .summary = "Ask a question about transcript text using an LLM provider.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {llmChatArguments},
    .options = {providerBlock, llmChatOptions},
    .output = "LLMResult envelope when --json is used.",
};

constexpr Parameter llmTransformArguments[] = {
    requiredArgument("input", "Path to text file; use '-' for stdin."),
};
constexpr Parameter llmTransformOptions[] = {
    requiredOption("--prompt", "TEXT", "Transform instruction."),
    flag("--stream", "Stream tokens; incompatible with --json."),
};
constexpr Entry llmTransformEntry{
    .path = {"llm", "transform"},
    .summary = "Apply an ad-hoc LLM transform to text from a file or stdin.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {llmTransformArguments},
    .options = {providerBlock, llmTransformOptions},
    .output = "LLMResult envelope when --json is used.",
};

constexpr const Entry* entries[] = {
    &llmRoutesListEntry,
    &llmRoutesSetEntry,
    &llmRoutesResetEntry,
    &llmTestConnectionEntry,
    &llmSummarizeEntry,
    &llmChatEntry,
    &llmTransformEntry,
};

}  // namespace

Family llmEntries() { return entries; }

}  // namespace tolvane::catalog
