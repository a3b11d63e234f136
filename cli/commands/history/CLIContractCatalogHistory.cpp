#include "cli/contract/CLIContractCatalogEntry.hpp"

// The catalogue entries of the `history` commands.

namespace tolvane::catalog {

namespace {

constexpr Parameter historyDictationsOptions[] = {
    option("--limit", "N", "Maximum number of dictations."),
    databaseOption,
};
constexpr Entry historyDictationsEntry{
    .path = {"history", "dictations"},
    .summary = "List saved dictations.",
    .access = Access::read,
    .jsonMode = "--json",
    .options = {historyDictationsOptions},
    .output = "Array of saved dictation objects.",
};

constexpr Parameter historySearchArguments[] = {
    requiredArgument("query", "Search query."),
};
constexpr Parameter historySearchOptions[] = {
    option("--limit", "N", "Maximum number of matches."),
    databaseOption,
};
constexpr Entry historySearchEntry{
    .path = {"history", "search"},
    .summary = "Search saved dictations by transcript text.",
    .access = Access::read,
    .jsonMode = "--json",
    .arguments = {historySearchArguments},
    .options = {historySearchOptions},
    .output = "Array of matching dictation objects.",
};

constexpr Parameter historyTranscriptionsOptions[] = {
    option("--limit", "N", "Maximum number of transcriptions."),
    databaseOption,
};
constexpr Entry historyTranscriptionsEntry{
    .path = {"history", "transcriptions"},
    .summary = "List saved file, URL, and meeting transcriptions.",
    .access = Access::read,
    .jsonMode = "--json",
    .options = {historyTranscriptionsOptions},
    .output = "Array of saved transcription objects.",
};

constexpr Parameter historySearchTranscriptionsArguments[] = {
    requiredArgument("query", "Search query."),
};
constexpr Parameter historySearchTranscriptionsOptions[] = {
    option("--limit", "N", "Maximum number of matches."),
    databaseOption,
};
constexpr Entry historySearchTranscriptionsEntry{
    .path = {"history", "search-transcriptions"},
    .summary = "Search saved transcriptions by title and transcript text.",
    .access = Access::read,
    .jsonMode = "--json",
    .arguments = {historySearchTranscriptionsArguments},
    .options = {historySearchTranscriptionsOptions},
    .output = "Array of matching transcription objects.",
};

constexpr Parameter historyDeleteDictationArguments[] = {
    requiredArgument("id", "Dictation UUID or UUID prefix."),
};
constexpr Entry historyDeleteDictationEntry{
    .path = {"history", "delete-dictation"},
    .summary = "Delete one saved dictation and its owned dictation audio.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {historyDeleteDictationArguments},
    .options = {databaseOnly},
    .output = "Delete result with kind and id for --json; human-readable deletion confirmation otherwise.",
};

constexpr Parameter historyDeleteTranscriptionArguments[] = {
    requiredArgument("id", "Transcription UUID or UUID prefix."),
};
constexpr Entry historyDeleteTranscriptionEntry{
    .path = {"history", "delete-transcription"},
    .summary = "Delete one saved transcription and owned local assets.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {historyDeleteTranscriptionArguments},
    .options = {databaseOnly},
    .output = "Delete result with kind and id for --json; human-readable deletion confirmation otherwise.",
};

constexpr Parameter historyDeleteMeetingAudioArguments[] = {
    requiredArgument("id", "Meeting transcription UUID, UUID prefix, or file name."),
};
constexpr Entry historyDeleteMeetingAudioEntry{
    .path = {"history", "delete-meeting-audio"},
    .summary = "Detach and delete stored audio for one meeting transcript while keeping the transcript row; removed audio cannot be used for re-transcription or speaker detection/backfill.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {historyDeleteMeetingAudioArguments},
    .options = {databaseOnly},
    .output = "Meeting audio delete result for --json; human-readable deletion or no-op confirmation otherwise.",
};

constexpr Entry historyClearMeetingAudioEntry{
    .path = {"history", "clear-meeting-audio"},
    .summary = "Delete all managed meeting audio while keeping saved meeting transcripts.",
    .access = Access::write,
    .jsonMode = "--json",
    .options = {databaseOnly},
    .output = "Meeting audio clear result with deletedCount and ids for --json; human-readable deletion confirmation otherwise.",
};

constexpr Entry historyFavoritesEntry{
    .path = {"history", "favorites"},
    .summary = "List favorite transcriptions.",
    .access = Access::read,
    .jsonMode = "--json",
    .options = {databaseOnly},
    .output = "Array of favorite transcription objects.",
};

constexpr Parameter historyFavoriteArguments[] = {
    requiredArgument("id", "Transcription UUID or UUID prefix."),
};
constexpr Entry historyFavoriteEntry{
    .path = {"history", "favorite"},
    .summary = "Mark a transcription as favorite.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {historyFavoriteArguments},
    .options = {databaseOnly},
    .output = "Favorite result with id and isFavorite for --json; human-readable confirmation otherwise.",
};

constexpr Parameter historyUnfavoriteArguments[] = {
    requiredArgument("id", "Transcription UUID or UUID prefix."),
};
constexpr Entry historyUnfavoriteEntry{
    .path = {"history", "unfavorite"},
    .summary = "Remove a transcription from favorites.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {historyUnfavoriteArguments},
    .options = {databaseOnly},
    .output = "Favorite result with id and isFavorite for --json; human-readable confirmation otherwise.",
};

constexpr Parameter historyRenameArguments[] = {
    requiredArgument("id", "Transcription UUID or UUID prefix."),
};
constexpr Parameter historyRenameOptions[] = {
    requiredOption("--title", "TITLE", "New display title."),
    databaseOption,
};
constexpr Entry historyRenameEntry{
    .path = {"history", "rename"},
    .summary = "Rename a meeting title or a local file transcription display title.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {historyRenameArguments},
    .options = {historyRenameOptions},
    .output = "Rename result with kind, id, and title for --json; human-readable confirmation otherwise.",
};

constexpr const Entry* entries[] = {
    &historyDictationsEntry,
    &historySearchEntry,
    &historyTranscriptionsEntry,
    &historySearchTranscriptionsEntry,
    &historyDeleteDictationEntry,
    &historyDeleteTranscriptionEntry,
    &historyDeleteMeetingAudioEntry,
    &historyClearMeetingAudioEntry,
    &historyFavoritesEntry,
    &historyFavoriteEntry,
    &historyUnfavoriteEntry,
    &historyRenameEntry,
};

}  // namespace

Family historyEntries() { return entries; }

}  // namespace tolvane::catalog
