#include "cli/contract/CLIContractCatalogEntry.hpp"

// The catalogue entries of the `vocab` commands.

namespace tolvane::catalog {

namespace {

constexpr Parameter vocabProcessArguments[] = {
    requiredArgument("text", "Text to process."),
};
constexpr Parameter vocabProcessOptions[] = {
    flag("--copy", "Copy result to clipboard."),
    databaseOption,
};
constexpr Entry vocabProcessEntry{
    .path = {"vocab", "process"},
    .summary = "Run deterministic clean text processing on input text.",
    .access = Access::write,
    .jsonMode = "none",
    .arguments = {vocabProcessArguments},
    .options = {vocabProcessOptions},
    .output = "Processed text.",
};

constexpr Parameter vocabWordsListOptions[] = {
    option("--source", "all|manual|learned", "Filter by source."),
    databaseOption,
};
constexpr Entry vocabWordsListEntry{
    .path = {"vocab", "words", "list"},
    .summary = "List custom words.",
    .access = Access::read,
    .jsonMode = "--json",
    .options = {vocabWordsListOptions},
    .output = "Array of CustomWord objects for --json; human output also reports recognition-boosting support for the current app-default engine.",
};

constexpr Parameter vocabWordsAddArguments[] = {
    requiredArgument("word", "Word or phrase to match."),
    argument("replacement", "Replacement text; omit for a vocabulary anchor that can boost supported Parakeet TDT recognition."),
};
constexpr Entry vocabWordsAddEntry{
    .path = {"vocab", "words", "add"},
    .summary = "Add a custom word or correction.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {vocabWordsAddArguments},
    .options = {databaseOnly},
    .output = "Write result with the saved CustomWord, including id, when --json is used.",
};

constexpr Parameter vocabWordsSetArguments[] = {
    requiredArgument("id", "Word UUID or UUID prefix."),
};
constexpr Parameter vocabWordsSetOptions[] = {
    flag("--enabled", "Enable the word or correction."),
    flag("--disabled", "Disable the word or correction."),
    databaseOption,
};
constexpr Entry vocabWordsSetEntry{
    .path = {"vocab", "words", "set"},
    .summary = "Update a custom word's enabled state.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {vocabWordsSetArguments},
    .options = {vocabWordsSetOptions},
    .output = "Write result when --json is used.",
};

constexpr Parameter vocabWordsDeleteArguments[] = {
    requiredArgument("id", "Word UUID or UUID prefix."),
};
constexpr Entry vocabWordsDeleteEntry{
    .path = {"vocab", "words", "delete"},
    .summary = "Delete a custom word by UUID prefix.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {vocabWordsDeleteArguments},
    .options = {databaseOnly},
    .output = "Delete result with id and label for --json; human-readable delete confirmation otherwise.",
};

constexpr Entry vocabSnippetsListEntry{
    .path = {"vocab", "snippets", "list"},
    .summary = "List text snippets.",
    .access = Access::read,
    .jsonMode = "--json",
    .options = {databaseOnly},
    .output = "Array of TextSnippet objects.",
};

constexpr Parameter vocabSnippetsAddArguments[] = {
    requiredArgument("trigger", "Natural-language trigger phrase."),
    requiredArgument("expansion", "Expansion text."),
};
constexpr Entry vocabSnippetsAddEntry{
    .path = {"vocab", "snippets", "add"},
    .summary = "Add a text snippet.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {vocabSnippetsAddArguments},
    .options = {databaseOnly},
    .output = "Write result with the saved TextSnippet, including id, when --json is used.",
};

constexpr Parameter vocabSnippetsEditArguments[] = {
    requiredArgument("id", "Snippet UUID or UUID prefix."),
};
constexpr Parameter vocabSnippetsEditOptions[] = {
    option("--trigger", "TEXT", "Replacement trigger."),
    option("--expansion", "TEXT", "Replacement expansion."),
    flag("--enabled", "Enable the snippet."),
    flag("--disabled", "Disable the snippet."),
    databaseOption,
};
constexpr Entry vocabSnippetsEditEntry{
    .path = {"vocab", "snippets", "edit"},
    .summary = "Edit a text snippet by UUID prefix.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {vocabSnippetsEditArguments},
    .options = {vocabSnippetsEditOptions},
    .output = "Write result when --json is used.",
};

constexpr Parameter vocabSnippetsDeleteArguments[] = {
    requiredArgument("id", "Snippet UUID or UUID prefix."),
};
constexpr Entry vocabSnippetsDeleteEntry{
    .path = {"vocab", "snippets", "delete"},
    .summary = "Delete a text snippet by UUID prefix.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {vocabSnippetsDeleteArguments},
    .options = {databaseOnly},
    .output = "Delete result with id and label for --json; human-readable delete confirmation otherwise.",
};

constexpr Parameter vocabExportOptions[] = {
    option("--output", "PATH", "Write bundle to a file; stdout if omitted."),
    databaseOption,
};
constexpr Entry vocabExportEntry{
    .path = {"vocab", "export"},
    .summary = "Export custom words and snippets as a vocabulary bundle.",
    .access = Access::read,
    .jsonMode = "bundle JSON",
    .options = {vocabExportOptions},
    .output = "VocabularyBundle JSON.",
};

constexpr Parameter vocabImportOptions[] = {
    option("--input", "PATH", "Read bundle from a file; stdin if omitted."),
    option("--policy", "skip|replace|replace-all", "Skip or replace matching entries, or reset manual vocabulary before import."),
    flag("--dry-run", "Decode and report without writing."),
    databaseOption,
};
constexpr Entry vocabImportEntry{
    .path = {"vocab", "import"},
    .summary = "Import a vocabulary bundle.",
    .access = Access::write,
    .jsonMode = "--json",
    .options = {vocabImportOptions},
    .output = "Vocabulary import report when --json is used.",
};

constexpr Entry vocabSchemaEntry{
    .path = {"vocab", "schema"},
    .summary = "Print the vocabulary bundle JSON schema and example.",
    .access = Access::read,
    .jsonMode = "--json",
    .output = "VocabularyBundleSpec object when --json is used.",
};

constexpr const Entry* entries[] = {
    &vocabProcessEntry,
    &vocabWordsListEntry,
    &vocabWordsAddEntry,
    &vocabWordsSetEntry,
    &vocabWordsDeleteEntry,
    &vocabSnippetsListEntry,
    &vocabSnippetsAddEntry,
    &vocabSnippetsEditEntry,
    &vocabSnippetsDeleteEntry,
    &vocabExportEntry,
    &vocabImportEntry,
    &vocabSchemaEntry,
};

}  // namespace

Family vocabEntries() { return entries; }

}  // namespace tolvane::catalog
