#include "cli/contract/CLIContractCatalogEntry.hpp"

// The catalogue entries of `search` and `search-reindex`.

namespace tolvane::catalog {

namespace {

constexpr Parameter searchArguments[] = {
    requiredArgument("query", "FTS5 query; supports phrases, prefixes, and AND/OR."),
};
constexpr Parameter searchOptions[] = {
    option("--since", "ISO-8601", "Minimum recording time; date-only values use local start of day."),
    option("--until", "ISO-8601", "Maximum recording time; date-only values use local end of day."),
    option("--source", "meeting|file|url", "Recording source filter."),
    option("--speaker", "NAME", "Speaker-label substring filter."),
    option("--limit", "N", "Maximum segment hits."),
    envelopeOption,
    databaseOption,
};
constexpr Entry searchEntry{
    .path = {"search"},
    .summary = "Search indexed meeting and file/URL transcript segments with FTS5 query syntax.",
    .access = Access::read,
    .jsonMode = "--json",
    .arguments = {searchArguments},
    .options = {searchOptions},
    .output = "Array of segment hits with transcriptionId, title, recordedAt, source, seq, optional startMs/speaker, snippet, and optional rank.",
};

constexpr Entry searchReindexEntry{
    .path = {"search-reindex"},
    .summary = "Deterministically rebuild derived segments and the FTS index from saved transcripts.",
    .access = Access::write,
    .jsonMode = "--json",
    .options = {envelopeAndDatabase},
    .output = "SegmentReindexResult with transcriptionsIndexed and segmentsIndexed.",
};

constexpr const Entry* entries[] = {
    &searchEntry,
    &searchReindexEntry,
};

}  // namespace

Family searchEntries() { return entries; }

}  // namespace tolvane::catalog
