#include "cli/contract/CLIContractCatalogEntry.hpp"

// The catalogue entries of `export`.

namespace tolvane::catalog {

namespace {

constexpr Parameter exportArguments[] = {
    requiredArgument("id", "Transcription UUID or UUID prefix."),
};
constexpr Parameter exportOptions[] = {
    option("--format", "txt|markdown|srt|vtt|dapt|json", "Export format."),
    option("--output", "PATH", "Output file path."),
    flag("--stdout", "Print to stdout instead of writing a file."),
    databaseOption,
};
constexpr Entry exportEntry{
    .path = {"export"},
    .summary = "Export a saved transcription to a file or stdout.",
    .access = Access::write,
    .jsonMode = "--stdout --format json",
    .arguments = {exportArguments},
    .options = {exportOptions},
    .output = "Written file path or exported content.",
};

constexpr const Entry* entries[] = {&exportEntry};

}  // namespace

Family exportEntries() { return entries; }

}  // namespace tolvane::catalog
