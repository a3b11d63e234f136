#include "cli/contract/CLIContractCatalogEntry.hpp"

// The catalogue entries of the `cards` commands.

namespace tolvane::catalog {

namespace {

constexpr Parameter cardsListOptions[] = {
    option("--since", "ISO-8601", "Minimum recording time; date-only values use local start of day."),
    option("--until", "ISO-8601", "Maximum recording time; date-only values use local end of day."),
    option("--source", "meeting|file|url", "Recording source filter."),
    option("--limit", "N", "Maximum cards."),
    flag("--ndjson", "Emit one compact card object per line."),
    databaseOption,
};
constexpr Entry cardsListEntry{
    .path = {"cards", "list"},
    .summary = "List current knowledge cards with joined recording metadata.",
    .access = Access::read,
    .jsonMode = "--json|--ndjson",
    .options = {cardsListOptions},
    .output = "Array or NDJSON stream of current, non-stale cards with provenance, extracted fields, and joined title/date/duration/source/attendees.",
};

constexpr Parameter cardsGenerateArguments[] = {
    argument("id", "One transcription UUID, UUID prefix, or exact title to regenerate."),
};
constexpr Parameter cardsGenerateOptions[] = {
    flag("--all", "Regenerate every completed recording."),
    flag("--stale", "Generate only the SQL-prefiltered missing or stale subset."),
    databaseOption,
};
constexpr Entry cardsGenerateEntry{
    .path = {"cards", "generate"},
    .summary = "Generate or backfill cards with the configured opted-in LLM provider.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {cardsGenerateArguments},
    .options = {cardsGenerateOptions},
    .output = "Generation report with selected/processed/generated/skipped/failed counts, token usage, nullable estimatedCostUSD, and failures.",
};

constexpr const Entry* entries[] = {
    &cardsListEntry,
    &cardsGenerateEntry,
};

}  // namespace

Family cardsEntries() { return entries; }

}  // namespace tolvane::catalog
