#include "cli/CLIContract.hpp"

#include <array>
#include <cstddef>
#include <span>

// The command catalogue of the contract: one entry per leaf command path, in
// catalogue order. This is literal data describing what each command
// promises to agents and scripts; it is not derived from the commands'
// parsers, whose defaults, ranges and validations live with each command.

namespace tolvane {

namespace {

struct Parameter {
    std::string_view name;
    std::optional<std::string_view> valueName;
    bool required = false;
    std::string_view summary;
};

constexpr Parameter argument(std::string_view name, std::string_view summary) {
    return {name, std::nullopt, false, summary};
}
constexpr Parameter requiredArgument(std::string_view name, std::string_view summary) {
    return {name, std::nullopt, true, summary};
}
// An option without a value. No flag is ever required.
constexpr Parameter flag(std::string_view name, std::string_view summary) {
    return {name, std::nullopt, false, summary};
}
constexpr Parameter option(std::string_view name, std::string_view valueName,
                           std::string_view summary) {
    return {name, valueName, false, summary};
}
constexpr Parameter requiredOption(std::string_view name, std::string_view valueName,
                                   std::string_view summary) {
    return {name, valueName, true, summary};
}

// A parameter list is up to three runs of records joined in order, so that a
// shared block (the Ask pair, the provider block) is one constant list that
// every entry using it points at.
using Run = std::span<const Parameter>;
using Runs = std::array<Run, 3>;

enum class Access : bool { write = false, read = true };

struct Entry {
    std::array<std::string_view, 3> path;  // one to three words; unused words are empty
    std::string_view summary;
    bool askNotice = false;  // the summary is followed by the Ask notice
    Access access = Access::read;
    std::string_view jsonMode;
    Runs arguments{};
    Runs options{};
    std::string_view output;
};

// Every Ask summary ends with this notice, after one space.
constexpr std::string_view askNotice =
    "Experimental Ask is disabled by default. Debug builds require --enable-ask-workspace; Release "
    "builds reject Ask even with that flag, before database or provider access.";

// Records that many entries share.

constexpr Parameter databaseOption = option(
    "--database", "PATH", "Use a specific Tolvane SQLite database instead of the app default.");

constexpr Parameter envelopeOption =
    flag("--envelope", "Wrap JSON output in an ok/data/meta success envelope.");

constexpr Parameter meetingArgument =
    requiredArgument("meeting", "Meeting UUID, UUID prefix, or exact title.");

constexpr Parameter databaseOnly[] = {databaseOption};
constexpr Parameter envelopeAndDatabase[] = {envelopeOption, databaseOption};
constexpr Parameter meetingOnly[] = {meetingArgument};

constexpr Parameter askPair[] = {
    databaseOption,
    flag("--enable-ask-workspace",
         "Opt in to experimental Ask in a Debug build. Release builds always reject Ask."),
};

constexpr Parameter providerBlock[] = {
    requiredOption("--provider", "ID",
                   "LLM provider: anthropic, openai, openaiCompatible, gemini, openrouter, moonshot, "
                   "deepseek, qwen, zai, minimax, ollama, lmstudio, appleIntelligence, or cli."),
    option("--api-key", "KEY", "API key literal; prefer --api-key-env for scripts."),
    option("--api-key-env", "ENV", "Environment variable containing the API key."),
    option("--model", "MODEL", "Provider model name."),
    option("--base-url", "URL", "Provider base URL override."),
    flag("--allow-insecure-http", "Allow non-loopback http:// base URLs intentionally."),
    option("--command", "COMMAND", "CLI command for the cli provider."),
    flag("--local", "Mark provider as local for context budgeting."),
};

// The entries, in catalogue order.

// 1. ask list
constexpr Entry askListEntry{
    .path = {"ask", "list"},
    .summary = "List independent saved Ask conversations.",
    .askNotice = true,
    .access = Access::read,
    .jsonMode = "default",
    .options = {askPair},
    .output = "Array of AskConversation objects, including revision, sections, messages and draft.",
};

// 2. ask new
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

// 3. ask show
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

// 4. ask rename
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

// 5. ask delete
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

// 6. ask sources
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

// 7. ask select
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

// 8. ask draft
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

// 9. ask send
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

// 10. ask evidence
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

// 11. spec
constexpr Entry specEntry{
    .path = {"spec"},
    .summary = "Print this machine-readable CLI contract.",
    .access = Access::read,
    .jsonMode = "--json",
    .output = "CLISpec object.",
};

// 12. voice-control replay
constexpr Parameter voiceControlReplayArguments[] = {
    requiredArgument("session", "Path to latest.json or sessions/*.json."),
};
constexpr Parameter voiceControlReplayOptions[] = {
    option("--goal", "TEXT", "Instruction to route; defaults to the recorded one."),
    option("--observation", "N", "0-based observation index; defaults to the last."),
    option("--history", "LIST", "Comma-separated op:targetID[:receipt] executed history."),
    flag("--vaskel", "Call Vaskel on router fall-through; requires VASKEL_API_KEY."),
};
constexpr Entry voiceControlReplayEntry{
    .path = {"voice-control", "replay"},
    .summary = "Experimental: route an instruction against a saved Voice Control observation offline; executes nothing.",
    .access = Access::read,
    .jsonMode = "--json",
    .arguments = {voiceControlReplayArguments},
    .options = {voiceControlReplayOptions},
    .output = "VoiceControlReplayReport object: decision, vaskelRequest, vaskelDecision.",
};

// 13. health
constexpr Parameter healthOptions[] = {
    flag("--repair-models", "Mutating: attempt to prepare local speech models."),
    option("--repair-attempts", "N", "Maximum repair attempts when --repair-models is set."),
    flag("--repair-binaries", "Mutating: install or update helper binaries such as yt-dlp."),
};
constexpr Entry healthEntry{
    .path = {"health"},
    .summary = "Check database, speech stack, helper binaries, and local runtime readiness; repair flags mutate local caches.",
    .access = Access::write,
    .jsonMode = "--json",
    .options = {healthOptions},
    .output = "HealthReport object.",
};

// 14. transcribe
constexpr Parameter transcribeArguments[] = {
    argument("input...", "Zero or more file paths, folders, Apple Podcasts links, or HTTP(S) media URLs supported by yt-dlp. Omit when using --podcast."),
};
constexpr Parameter transcribeOptions[] = {
    option("--podcast", "QUERY", "Search Apple Podcasts by show/episode text and transcribe the selected episode."),
    option("--audio-track", "N", "Select a one-based embedded audio track for local files and folders."),
    option("--output-dir", "DIR", "Write one transcript file per input to this directory; implies batch mode."),
    option("--format", "text|transcript|json|srt|vtt|dapt", "Output format for stdout or written transcript files."),
    option("--mode", "raw|clean|app-default", "Text processing mode for this run."),
    option("--engine", "parakeet|nemotron|whisper|cohere|app-default", "Speech engine for this run."),
    option("--language", "CODE", "Language hint for Nemotron, Whisper, or Cohere; Cohere has no auto-detect."),
    option("--parakeet-model", "app-default|v3|v2|unified|vimbrel", "Parakeet build: v3 supported languages, v2 English timestamps, Unified readable English timestamps, or vimbrel (multilingual preview)."),
    option("--nemotron-model", "app-default|multilingual-1120ms|english-1120ms", "Nemotron Beta build for this run; ignored for Parakeet, Cohere, and Whisper."),
    option("--downloaded-audio", "app-default|keep|delete", "Downloaded media retention policy."),
    option("--speaker-detection", "app-default|on|off", "Speaker detection behavior for this run."),
    option("--speaker-count", "N", "Exact known speaker count; implies speaker detection unless explicitly disabled."),
    option("--speaker-min", "N", "Minimum speaker count bound for diarization."),
    option("--speaker-max", "N", "Maximum speaker count bound for diarization."),
    flag("--no-diarize", "Compatibility alias for --speaker-detection off."),
    option("--media-audio-quality", "app-default|m4a|best-available", "Downloaded media audio quality."),
    flag("--no-history", "Do not persist the completed transcription."),
    databaseOption,
};
constexpr Entry transcribeEntry{
    .path = {"transcribe"},
    .summary = "Transcribe audio/video files, folders, Apple Podcasts links/searches, or media URLs.",
    .access = Access::write,
    .jsonMode = "--format json",
    .arguments = {transcribeArguments},
    .options = {transcribeOptions},
    .output = "Single Transcription object for stdout mode; one transcript file per input in batch/output-dir mode.",
};

// 15. retranscribe
constexpr Parameter retranscribeArguments[] = {
    requiredArgument("record", "Saved record UUID, UUID prefix, or exact transcription/meeting title."),
};
constexpr Parameter retranscribeOptions[] = {
    option("--kind", "auto|dictation|transcription|meeting", "Constrain record resolution; auto fails on ambiguous matches."),
    flag("--update", "Required confirmation that the command updates the existing saved record in place."),
    flag("--json", "Emit the updated record payload as JSON."),
    flag("--envelope", "Emit a success/failure envelope."),
    option("--mode", "raw|clean|app-default", "Text processing mode for this rerun."),
    option("--engine", "parakeet|nemotron|whisper|cohere|app-default", "Speech engine for this rerun."),
    option("--language", "CODE", "Language hint for Nemotron, Whisper, or Cohere; Cohere has no auto-detect."),
    option("--parakeet-model", "app-default|v3|v2|unified|vimbrel", "Parakeet build: v3 supported languages, v2 English timestamps, Unified readable English timestamps, or vimbrel (multilingual preview)."),
    option("--nemotron-model", "app-default|multilingual-1120ms|english-1120ms", "Nemotron Beta build for this rerun; ignored for Parakeet, Cohere, and Whisper."),
    option("--speaker-detection", "app-default|on|off", "Speaker detection for saved transcriptions and meetings; app-default follows the record type's saved preference."),
    option("--speaker-count", "N", "Exact known speaker count for saved transcriptions and meetings."),
    option("--speaker-min", "N", "Minimum speaker count bound for saved transcriptions and meetings."),
    option("--speaker-max", "N", "Maximum speaker count bound for saved transcriptions and meetings."),
    flag("--no-diarize", "Compatibility alias for --speaker-detection off."),
    databaseOption,
};
constexpr Entry retranscribeEntry{
    .path = {"retranscribe"},
    .summary = "Retranscribe retained source audio for an existing saved dictation, transcription, or meeting in place.",
    .access = Access::write,
    .jsonMode = "--json|--envelope",
    .arguments = {retranscribeArguments},
    .options = {retranscribeOptions},
    .output = "RetranscribeResult with kind, id, sourcePath, updatedAt, and the updated Dictation or Transcription record.",
};

// 16. search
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

// 17. search-reindex
constexpr Entry searchReindexEntry{
    .path = {"search-reindex"},
    .summary = "Deterministically rebuild derived segments and the FTS index from saved transcripts.",
    .access = Access::write,
    .jsonMode = "--json",
    .options = {envelopeAndDatabase},
    .output = "SegmentReindexResult with transcriptionsIndexed and segmentsIndexed.",
};

// 18. transcript
constexpr Parameter transcriptArguments[] = {
    requiredArgument("id", "Transcription UUID, UUID prefix, or exact title."),
};
constexpr Parameter transcriptOptions[] = {
    option("--around", "hh:mm:ss|ms", "Center timestamp."),
    option("--window", "DURATION", "Time on either side of --around."),
    option("--around-seq", "N", "Center segment sequence number."),
    option("--context", "K", "Segments on either side of --around-seq."),
    envelopeOption,
    databaseOption,
};
constexpr Entry transcriptEntry{
    .path = {"transcript"},
    .summary = "Read a segment slice from a saved meeting or file/URL transcript.",
    .access = Access::read,
    .jsonMode = "--json",
    .arguments = {transcriptArguments},
    .options = {transcriptOptions},
    .output = "TranscriptSliceRecord with transcription metadata and ordered segment objects.",
};

// 19. cards list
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

// 20. cards generate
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

// 21. config list
constexpr Entry configListEntry{
    .path = {"config", "list"},
    .summary = "List shared app/CLI configuration values.",
    .access = Access::read,
    .jsonMode = "--json",
    .output = "Dictionary of canonical configuration keys to values.",
};

// 22. config get
constexpr Parameter configGetArguments[] = {
    requiredArgument("key", "Configuration key, such as speech-engine, parakeet-model, nemotron-model, nemotron-language, whisper-language, cohere-language, voice-return-enabled, voice-return-triggers, meeting-artifacts-folder, or meeting-hook-timeout."),
};
constexpr Entry configGetEntry{
    .path = {"config", "get"},
    .summary = "Read one shared app/CLI configuration value.",
    .access = Access::read,
    .jsonMode = "--json",
    .arguments = {configGetArguments},
    .output = "Configuration value.",
};

// 23. config set
constexpr Parameter configSetArguments[] = {
    requiredArgument("key", "Configuration key."),
    requiredArgument("value", "Configuration value."),
};
constexpr Entry configSetEntry{
    .path = {"config", "set"},
    .summary = "Write one shared app/CLI configuration value.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {configSetArguments},
    .output = "Written canonical configuration value.",
};

// 24. models list
constexpr Entry modelsListEntry{
    .path = {"models", "list"},
    .summary = "List selectable local speech models.",
    .access = Access::read,
    .jsonMode = "--json",
    .output = "Array of selectable speech model objects.",
};

// 25. models select
constexpr Parameter modelsSelectArguments[] = {
    requiredArgument("model-id", "Model ID from models list."),
};
constexpr Entry modelsSelectEntry{
    .path = {"models", "select"},
    .summary = "Set the shared app/CLI default speech model.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {modelsSelectArguments},
    .output = "Selected speech model object.",
};

// 26. models status
constexpr Entry modelsStatusEntry{
    .path = {"models", "status"},
    .summary = "Show local speech and speaker model status without forcing downloads.",
    .access = Access::read,
    .jsonMode = "--json",
    .output = "SpeechStackPayload object.",
};

// 27. models download
constexpr Parameter modelsDownloadArguments[] = {
    requiredArgument("model-id", "Model ID from models list."),
};
constexpr Entry modelsDownloadEntry{
    .path = {"models", "download"},
    .summary = "Download a local speech model without selecting it.",
    .access = Access::write,
    .jsonMode = "none",
    .arguments = {modelsDownloadArguments},
    .output = "Human-readable progress and completion lines.",
};

// 28. models delete
constexpr Parameter modelsDeleteArguments[] = {
    requiredArgument("model-id", "Model ID from models list."),
};
constexpr Parameter modelsDeleteOptions[] = {
    flag("--force", "Delete even when the model is currently in use."),
};
constexpr Entry modelsDeleteEntry{
    .path = {"models", "delete"},
    .summary = "Delete one downloaded speech model.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {modelsDeleteArguments},
    .options = {modelsDeleteOptions},
    .output = "ModelDeleteResult for --json; human-readable deletion confirmation or no-op line otherwise.",
};

// 29. models warm-up
constexpr Parameter modelsWarmUpOptions[] = {
    option("--attempts", "N", "Maximum attempts."),
};
constexpr Entry modelsWarmUpEntry{
    .path = {"models", "warm-up"},
    .summary = "Warm up the selected local speech stack.",
    .access = Access::write,
    .jsonMode = "none",
    .options = {modelsWarmUpOptions},
    .output = "Human-readable warm-up progress.",
};

// 30. models repair
constexpr Parameter modelsRepairOptions[] = {
    option("--attempts", "N", "Maximum attempts."),
};
constexpr Entry modelsRepairEntry{
    .path = {"models", "repair"},
    .summary = "Best-effort retry for the selected local speech stack.",
    .access = Access::write,
    .jsonMode = "none",
    .options = {modelsRepairOptions},
    .output = "Human-readable repair progress.",
};

// 31. models clear
constexpr Entry modelsClearEntry{
    .path = {"models", "clear"},
    .summary = "Delete cached speech and speaker models.",
    .access = Access::write,
    .jsonMode = "--json",
    .output = "ModelCacheClearResult for --json; human-readable cache clear confirmation otherwise.",
};

// 32. history dictations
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

// 33. history search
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

// 34. history transcriptions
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

// 35. history search-transcriptions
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

// 36. history delete-dictation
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

// 37. history delete-transcription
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

// 38. history delete-meeting-audio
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

// 39. history clear-meeting-audio
constexpr Entry historyClearMeetingAudioEntry{
    .path = {"history", "clear-meeting-audio"},
    .summary = "Delete all managed meeting audio while keeping saved meeting transcripts.",
    .access = Access::write,
    .jsonMode = "--json",
    .options = {databaseOnly},
    .output = "Meeting audio clear result with deletedCount and ids for --json; human-readable deletion confirmation otherwise.",
};

// 40. history favorites
constexpr Entry historyFavoritesEntry{
    .path = {"history", "favorites"},
    .summary = "List favorite transcriptions.",
    .access = Access::read,
    .jsonMode = "--json",
    .options = {databaseOnly},
    .output = "Array of favorite transcription objects.",
};

// 41. history favorite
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

// 42. history unfavorite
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

// 43. history rename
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

// 44. prompts list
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

// 45. prompts show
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

// 46. prompts collections list
constexpr Entry promptsCollectionsListEntry{
    .path = {"prompts", "collections", "list"},
    .summary = "List prompt collections in display order.",
    .access = Access::read,
    .jsonMode = "--json",
    .options = {databaseOnly},
    .output = "Array of PromptCollection objects.",
};

// 47. prompts collections add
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

// 48. prompts collections rename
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

// 49. prompts collections delete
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

// 50. prompts collections reorder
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

// 51. prompts history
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

// 52. prompts diff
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

// 53. prompts restore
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

// 54. prompts add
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

// 55. prompts set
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

// 56. prompts delete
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

// 57. prompts restore-deleted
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

// 58. prompts restore-defaults
constexpr Entry promptsRestoreDefaultsEntry{
    .path = {"prompts", "restore-defaults"},
    .summary = "Re-show built-in result prompts and hidden built-in Transforms without changing custom prompts.",
    .access = Access::write,
    .jsonMode = "none",
    .options = {databaseOnly},
    .output = "Human-readable restore confirmation.",
};

// 59. prompts run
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

// 60. llm routes list
constexpr Entry llmRoutesListEntry{
    .path = {"llm", "routes", "list"},
    .summary = "Inspect effective AI routes and inheritance without exposing credentials or contacting a provider.",
    .access = Access::read,
    .jsonMode = "--json",
    .output = "Object with ok and routes; each route includes task, inherited, configured and optional provider, model, isLocal and endpoint origin.",
};

// 61. llm routes set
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

// 62. llm routes reset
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

// 63. llm test-connection
constexpr Entry llmTestConnectionEntry{
    .path = {"llm", "test-connection"},
    .summary = "Test connectivity to an LLM provider.",
    .access = Access::write,
    .jsonMode = "--json",
    .options = {providerBlock},
    .output = "LLM test-connection result envelope when --json is used.",
};

// 64. llm summarize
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

// 65. llm chat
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

// 66. llm transform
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

// 67. quick-prompts list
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

// 68. quick-prompts show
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

// 69. quick-prompts add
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

// 70. quick-prompts set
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

// 71. quick-prompts delete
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

// 72. quick-prompts pin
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

// 73. quick-prompts unpin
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

// 74. quick-prompts restore-defaults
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

// 75. quick-prompts export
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

// 76. quick-prompts import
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

// 77. transforms list
constexpr Entry transformsListEntry{
    .path = {"transforms", "list"},
    .summary = "List saved Transforms with their bound shortcuts.",
    .access = Access::read,
    .jsonMode = "--json",
    .options = {databaseOnly},
    .output = "Array of TransformDTO objects.",
};

// 78. transforms show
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

// 79. transforms run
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

// 80. transforms create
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

// 81. transforms delete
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

// 82. transforms restore-defaults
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

// 83. transforms history list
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

// 84. transforms history show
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

// 85. transforms history delete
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

// 86. transforms history clear
constexpr Entry transformsHistoryClearEntry{
    .path = {"transforms", "history", "clear"},
    .summary = "Clear all local Transform history.",
    .access = Access::write,
    .jsonMode = "--json",
    .options = {databaseOnly},
    .output = "Clear result when --json is used.",
};

// 87. vocab process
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

// 88. vocab words list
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

// 89. vocab words add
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

// 90. vocab words set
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

// 91. vocab words delete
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

// 92. vocab snippets list
constexpr Entry vocabSnippetsListEntry{
    .path = {"vocab", "snippets", "list"},
    .summary = "List text snippets.",
    .access = Access::read,
    .jsonMode = "--json",
    .options = {databaseOnly},
    .output = "Array of TextSnippet objects.",
};

// 93. vocab snippets add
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

// 94. vocab snippets edit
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

// 95. vocab snippets delete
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

// 96. vocab export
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

// 97. vocab import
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

// 98. vocab schema
constexpr Entry vocabSchemaEntry{
    .path = {"vocab", "schema"},
    .summary = "Print the vocabulary bundle JSON schema and example.",
    .access = Access::read,
    .jsonMode = "--json",
    .output = "VocabularyBundleSpec object when --json is used.",
};

// 99. stats
constexpr Entry statsEntry{
    .path = {"stats"},
    .summary = "Show voice stats dashboard.",
    .access = Access::read,
    .jsonMode = "--json",
    .options = {databaseOnly},
    .output = "StatsPayload object.",
};

// 100. export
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

// 101. calendar upcoming
constexpr Parameter calendarUpcomingOptions[] = {
    option("--days", "N", "Number of days to look ahead."),
    option("--filter", "link|participants|all", "Meeting trigger filter."),
};
constexpr Entry calendarUpcomingEntry{
    .path = {"calendar", "upcoming"},
    .summary = "List upcoming calendar events visible to Tolvane.",
    .access = Access::read,
    .jsonMode = "--json",
    .options = {calendarUpcomingOptions},
    .output = "Array of CalendarEvent objects when --json is used.",
};

// 102. feedback
constexpr Parameter feedbackArguments[] = {
    requiredArgument("message", "Feedback message."),
};
constexpr Parameter feedbackOptions[] = {
    option("--category", "bug|feature|other", "Feedback category."),
    option("--email", "EMAIL", "Optional follow-up email."),
};
constexpr Entry feedbackEntry{
    .path = {"feedback"},
    .summary = "Submit user feedback to Tolvane support.",
    .access = Access::write,
    .jsonMode = "none",
    .arguments = {feedbackArguments},
    .options = {feedbackOptions},
    .output = "Human-readable submission progress.",
};

// 103. meetings list
constexpr Parameter meetingsListOptions[] = {
    option("--limit", "N", "Maximum number of meetings."),
    option("--type", "TYPE", "Filter by type; repeatable with ANY semantics."),
    option("--label", "LABEL", "Filter by label; repeatable with ANY semantics."),
    flag("--unclassified", "Only meetings without a primary type."),
    envelopeOption,
    databaseOption,
};
constexpr Entry meetingsListEntry{
    .path = {"meetings", "list"},
    .summary = "List recent meeting recordings.",
    .access = Access::read,
    .jsonMode = "--json",
    .options = {meetingsListOptions},
    .output = "Array of meeting list objects with transcript, notes, and prompt-result availability.",
};

// 104. meetings types list
constexpr Parameter meetingsTypesListOptions[] = {
    flag("--include-archived", "Include archived types."),
    databaseOption,
};
constexpr Entry meetingsTypesListEntry{
    .path = {"meetings", "types", "list"},
    .summary = "List meeting types.",
    .access = Access::read,
    .jsonMode = "--json",
    .options = {meetingsTypesListOptions},
    .output = "Array of MeetingType objects.",
};

// 105. meetings types add
constexpr Parameter meetingsTypesAddOptions[] = {
    requiredOption("--name", "NAME", "Type name."),
    option("--color", "TOKEN", "Optional color token."),
    option("--icon", "SYMBOL", "Optional SF Symbol name."),
    databaseOption,
};
constexpr Entry meetingsTypesAddEntry{
    .path = {"meetings", "types", "add"},
    .summary = "Create a meeting type.",
    .access = Access::write,
    .jsonMode = "--json",
    .options = {meetingsTypesAddOptions},
    .output = "MeetingType object.",
};

// 106. meetings types rename
constexpr Parameter meetingsTypesRenameArguments[] = {
    requiredArgument("type", "Type UUID, prefix, or exact name."),
};
constexpr Parameter meetingsTypesRenameOptions[] = {
    requiredOption("--name", "NAME", "New name."),
    databaseOption,
};
constexpr Entry meetingsTypesRenameEntry{
    .path = {"meetings", "types", "rename"},
    .summary = "Rename a meeting type.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {meetingsTypesRenameArguments},
    .options = {meetingsTypesRenameOptions},
    .output = "MeetingType object.",
};

// 107. meetings types archive
constexpr Parameter meetingsTypesArchiveArguments[] = {
    requiredArgument("type", "Type UUID, prefix, or exact name."),
};
constexpr Parameter meetingsTypesArchiveOptions[] = {
    flag("--restore", "Restore instead of archive."),
    databaseOption,
};
constexpr Entry meetingsTypesArchiveEntry{
    .path = {"meetings", "types", "archive"},
    .summary = "Archive or restore a meeting type.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {meetingsTypesArchiveArguments},
    .options = {meetingsTypesArchiveOptions},
    .output = "MeetingType object.",
};

// 108. meetings labels list
constexpr Parameter meetingsLabelsListOptions[] = {
    flag("--include-archived", "Include archived labels."),
    databaseOption,
};
constexpr Entry meetingsLabelsListEntry{
    .path = {"meetings", "labels", "list"},
    .summary = "List meeting labels.",
    .access = Access::read,
    .jsonMode = "--json",
    .options = {meetingsLabelsListOptions},
    .output = "Array of MeetingLabel objects.",
};

// 109. meetings labels add
constexpr Parameter meetingsLabelsAddOptions[] = {
    requiredOption("--name", "NAME", "Label name."),
    option("--color", "TOKEN", "Optional color token."),
    databaseOption,
};
constexpr Entry meetingsLabelsAddEntry{
    .path = {"meetings", "labels", "add"},
    .summary = "Create a meeting label.",
    .access = Access::write,
    .jsonMode = "--json",
    .options = {meetingsLabelsAddOptions},
    .output = "MeetingLabel object.",
};

// 110. meetings labels rename
constexpr Parameter meetingsLabelsRenameArguments[] = {
    requiredArgument("label", "Label UUID, prefix, or exact name."),
};
constexpr Parameter meetingsLabelsRenameOptions[] = {
    requiredOption("--name", "NAME", "New name."),
    databaseOption,
};
constexpr Entry meetingsLabelsRenameEntry{
    .path = {"meetings", "labels", "rename"},
    .summary = "Rename a meeting label.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {meetingsLabelsRenameArguments},
    .options = {meetingsLabelsRenameOptions},
    .output = "MeetingLabel object.",
};

// 111. meetings labels set
constexpr Parameter meetingsLabelsSetArguments[] = {
    requiredArgument("label", "Label UUID, prefix, or exact name."),
};
constexpr Parameter meetingsLabelsSetOptions[] = {
    option("--name", "NAME", "New name."),
    option("--color", "TOKEN", "coral, green, amber, red, purple, or blue."),
    flag("--automatic-color", "Clear the explicit color."),
    databaseOption,
};
constexpr Entry meetingsLabelsSetEntry{
    .path = {"meetings", "labels", "set"},
    .summary = "Update a meeting label's name or color.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {meetingsLabelsSetArguments},
    .options = {meetingsLabelsSetOptions},
    .output = "MeetingLabel object.",
};

// 112. meetings labels archive
constexpr Parameter meetingsLabelsArchiveArguments[] = {
    requiredArgument("label", "Label UUID, prefix, or exact name."),
};
constexpr Parameter meetingsLabelsArchiveOptions[] = {
    flag("--restore", "Restore instead of archive."),
    databaseOption,
};
constexpr Entry meetingsLabelsArchiveEntry{
    .path = {"meetings", "labels", "archive"},
    .summary = "Archive or restore a meeting label.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {meetingsLabelsArchiveArguments},
    .options = {meetingsLabelsArchiveOptions},
    .output = "MeetingLabel object.",
};

// 113. meetings classify
constexpr Parameter meetingsClassifyArguments[] = {
    requiredArgument("meeting", "Meeting UUID, prefix, or exact title."),
};
constexpr Parameter meetingsClassifyOptions[] = {
    option("--type", "TYPE|none", "Set or clear the primary type."),
    option("--add-label", "LABEL", "Add a label; repeatable."),
    option("--remove-label", "LABEL", "Remove a label; repeatable."),
    databaseOption,
};
constexpr Entry meetingsClassifyEntry{
    .path = {"meetings", "classify"},
    .summary = "Set a meeting type and add/remove labels atomically.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {meetingsClassifyArguments},
    .options = {meetingsClassifyOptions},
    .output = "MeetingClassificationRecord object.",
};

// 114. meetings show
constexpr Entry meetingsShowEntry{
    .path = {"meetings", "show"},
    .summary = "Show one meeting artifact.",
    .access = Access::read,
    .jsonMode = "--json",
    .arguments = {meetingOnly},
    .options = {envelopeAndDatabase},
    .output = "MeetingRecord object with transcript, transcriptSegments, notes, prompt-result count, artifactMarkdownPath, and optional rawMicrophoneAudioPath, cleanedMicrophoneAudioPath, rawSystemAudioPath, and playbackAudioPath.",
};

// 115. meetings transcript
constexpr Parameter meetingsTranscriptOptions[] = {
    option("--format", "text|json|srt|vtt", "Transcript output format."),
    databaseOption,
};
constexpr Entry meetingsTranscriptEntry{
    .path = {"meetings", "transcript"},
    .summary = "Print a meeting transcript.",
    .access = Access::read,
    .jsonMode = "--format json",
    .arguments = {meetingOnly},
    .options = {meetingsTranscriptOptions},
    .output = "MeetingTranscriptRecord object with transcriptSegments for --format json.",
};

// 116. meetings corrections revise-text
constexpr Parameter meetingsCorrectionsReviseTextOptions[] = {
    requiredOption("--expected-revision", "N", "Correction revision from the last transcript read."),
    option("--file", "PATH", "UTF-8 JSON array of segment UUIDs with text or omit:true; exclusive with --stdin."),
    flag("--stdin", "Read the revision JSON array from stdin."),
    envelopeOption,
    databaseOption,
};
constexpr Entry meetingsCorrectionsReviseTextEntry{
    .path = {"meetings", "corrections", "revise-text"},
    .summary = "Apply an atomic batch of passage replacements and omissions as one Undo step.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {meetingOnly},
    .options = {meetingsCorrectionsReviseTextOptions},
    .output = "Updated MeetingTranscriptRecord. Stale revisions return conflict without a write; original audio and recognition are preserved.",
};

// 117. meetings corrections edit-line
constexpr Parameter meetingsCorrectionsEditLineOptions[] = {
    requiredOption("--segment", "UUID", "Current segment ID from meetings transcript --format json."),
    option("--text", "TEXT", "Replacement text."),
    flag("--stdin", "Read replacement text from stdin."),
    requiredOption("--expected-revision", "N", "Optimistic speakerCorrectionRevision from the last transcript read."),
    envelopeOption,
    databaseOption,
};
constexpr Entry meetingsCorrectionsEditLineEntry{
    .path = {"meetings", "corrections", "edit-line"},
    .summary = "Replace one timed transcript line through the reversible correction journal.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {meetingOnly},
    .options = {meetingsCorrectionsEditLineOptions},
    .output = "Updated MeetingTranscriptRecord object when --json or --envelope is used.",
};

// 118. meetings corrections merge-lines
constexpr Parameter meetingsCorrectionsMergeLinesOptions[] = {
    requiredOption("--segment", "UUID", "Current segment ID; repeat in transcript order at least twice."),
    requiredOption("--expected-revision", "N", "Optimistic speakerCorrectionRevision from the last transcript read."),
    envelopeOption,
    databaseOption,
};
constexpr Entry meetingsCorrectionsMergeLinesEntry{
    .path = {"meetings", "corrections", "merge-lines"},
    .summary = "Merge adjacent same-speaker timed transcript lines.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {meetingOnly},
    .options = {meetingsCorrectionsMergeLinesOptions},
    .output = "Updated MeetingTranscriptRecord object when --json or --envelope is used.",
};

// 119. meetings corrections rename
constexpr Parameter meetingsCorrectionsRenameOptions[] = {
    requiredOption("--speaker", "ID", "Speaker id from meetings transcript --format json."),
    requiredOption("--label", "TEXT", "New display label."),
    requiredOption("--expected-revision", "N", "Optimistic speakerCorrectionRevision from the last transcript read."),
    envelopeOption,
    databaseOption,
};
constexpr Entry meetingsCorrectionsRenameEntry{
    .path = {"meetings", "corrections", "rename"},
    .summary = "Rename one speaker in the reversible correction journal.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {meetingOnly},
    .options = {meetingsCorrectionsRenameOptions},
    .output = "Updated MeetingTranscriptRecord object when --json or --envelope is used.",
};

// 120. meetings corrections assign
constexpr Parameter meetingsCorrectionsAssignOptions[] = {
    requiredOption("--segment", "UUID", "Current segment ID from meetings transcript --format json; repeatable."),
    option("--to-speaker", "ID", "Existing speaker id to assign the lines to."),
    flag("--unassigned", "Clear speaker assignment on the selected lines."),
    requiredOption("--expected-revision", "N", "Optimistic speakerCorrectionRevision from the last transcript read."),
    envelopeOption,
    databaseOption,
};
constexpr Entry meetingsCorrectionsAssignEntry{
    .path = {"meetings", "corrections", "assign"},
    .summary = "Assign one or more timed lines to a speaker or unassigned.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {meetingOnly},
    .options = {meetingsCorrectionsAssignOptions},
    .output = "Updated MeetingTranscriptRecord object when --json or --envelope is used.",
};

// 121. meetings corrections merge-speakers
constexpr Parameter meetingsCorrectionsMergeSpeakersOptions[] = {
    requiredOption("--from", "ID", "Speaker id whose lines should move."),
    requiredOption("--into", "ID", "Speaker id that should remain."),
    requiredOption("--expected-revision", "N", "Optimistic speakerCorrectionRevision from the last transcript read."),
    envelopeOption,
    databaseOption,
};
constexpr Entry meetingsCorrectionsMergeSpeakersEntry{
    .path = {"meetings", "corrections", "merge-speakers"},
    .summary = "Merge one speaker into another.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {meetingOnly},
    .options = {meetingsCorrectionsMergeSpeakersOptions},
    .output = "Updated MeetingTranscriptRecord object when --json or --envelope is used.",
};

// 122. meetings corrections undo
constexpr Parameter meetingsCorrectionsUndoOptions[] = {
    requiredOption("--expected-revision", "N", "Optimistic speakerCorrectionRevision from the last transcript read."),
    envelopeOption,
    databaseOption,
};
constexpr Entry meetingsCorrectionsUndoEntry{
    .path = {"meetings", "corrections", "undo"},
    .summary = "Undo the active transcript correction.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {meetingOnly},
    .options = {meetingsCorrectionsUndoOptions},
    .output = "Updated MeetingTranscriptRecord object when --json or --envelope is used.",
};

// 123. meetings corrections redo
constexpr Parameter meetingsCorrectionsRedoOptions[] = {
    requiredOption("--expected-revision", "N", "Optimistic speakerCorrectionRevision from the last transcript read."),
    envelopeOption,
    databaseOption,
};
constexpr Entry meetingsCorrectionsRedoEntry{
    .path = {"meetings", "corrections", "redo"},
    .summary = "Redo the next transcript correction.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {meetingOnly},
    .options = {meetingsCorrectionsRedoOptions},
    .output = "Updated MeetingTranscriptRecord object when --json or --envelope is used.",
};

// 124. meetings corrections reset
constexpr Parameter meetingsCorrectionsResetOptions[] = {
    requiredOption("--expected-revision", "N", "Optimistic speakerCorrectionRevision from the last transcript read."),
    envelopeOption,
    databaseOption,
};
constexpr Entry meetingsCorrectionsResetEntry{
    .path = {"meetings", "corrections", "reset"},
    .summary = "Reset the active transcript projection to its automatic baseline.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {meetingOnly},
    .options = {meetingsCorrectionsResetOptions},
    .output = "Updated MeetingTranscriptRecord object when --json or --envelope is used.",
};

// 125. meetings notes get
constexpr Entry meetingsNotesGetEntry{
    .path = {"meetings", "notes", "get"},
    .summary = "Read user-authored notes from a meeting.",
    .access = Access::read,
    .jsonMode = "--json",
    .arguments = {meetingOnly},
    .options = {envelopeAndDatabase},
    .output = "MeetingNotesRecord object.",
};

// 126. meetings notes set
constexpr Parameter meetingsNotesSetOptions[] = {
    option("--text", "TEXT", "Notes text to store."),
    flag("--stdin", "Read notes text from stdin."),
    envelopeOption,
    databaseOption,
};
constexpr Entry meetingsNotesSetEntry{
    .path = {"meetings", "notes", "set"},
    .summary = "Replace user-authored notes for a meeting.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {meetingOnly},
    .options = {meetingsNotesSetOptions},
    .output = "MeetingNotesRecord object.",
};

// 127. meetings notes append
constexpr Parameter meetingsNotesAppendOptions[] = {
    option("--text", "TEXT", "Notes text to append."),
    flag("--stdin", "Read notes text from stdin."),
    envelopeOption,
    databaseOption,
};
constexpr Entry meetingsNotesAppendEntry{
    .path = {"meetings", "notes", "append"},
    .summary = "Append user-authored notes to a meeting.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {meetingOnly},
    .options = {meetingsNotesAppendOptions},
    .output = "MeetingNotesRecord object.",
};

// 128. meetings notes clear
constexpr Entry meetingsNotesClearEntry{
    .path = {"meetings", "notes", "clear"},
    .summary = "Clear user-authored notes from a meeting.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {meetingOnly},
    .options = {envelopeAndDatabase},
    .output = "MeetingNotesRecord object.",
};

// 129. meetings results list
constexpr Entry meetingsResultsListEntry{
    .path = {"meetings", "results", "list"},
    .summary = "List saved PromptResults for a meeting.",
    .access = Access::read,
    .jsonMode = "--json",
    .arguments = {meetingOnly},
    .options = {envelopeAndDatabase},
    .output = "Array of MeetingPromptResultRecord objects.",
};

// 130. meetings results add
constexpr Parameter meetingsResultsAddOptions[] = {
    requiredOption("--name", "NAME", "Display name for the saved result."),
    option("--content", "TEXT", "Generated result content to store."),
    flag("--stdin", "Read generated result content from stdin."),
    option("--prompt-content", "TEXT", "Optional prompt/instructions that produced the result."),
    option("--extra", "TEXT", "Optional extra instructions or provenance."),
    envelopeOption,
    databaseOption,
};
constexpr Entry meetingsResultsAddEntry{
    .path = {"meetings", "results", "add"},
    .summary = "Store externally generated output as a PromptResult for a meeting.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {meetingOnly},
    .options = {meetingsResultsAddOptions},
    .output = "MeetingPromptResultRecord object.",
};

// 131. meetings results edit
constexpr Parameter meetingsResultsEditArguments[] = {
    meetingArgument,
    requiredArgument("result", "Full saved-result UUID belonging to that meeting."),
};
constexpr Parameter meetingsResultsEditOptions[] = {
    option("--expected-content", "TEXT", "Exact previously read content; exclusive with --expected-content-file."),
    option("--expected-content-file", "PATH", "UTF-8 file with the exact previous content."),
    option("--content", "TEXT", "Replacement Markdown; exactly one of --content, --file or --stdin is required."),
    option("--file", "PATH", "UTF-8 replacement content file."),
    flag("--stdin", "Read replacement content from stdin."),
    envelopeOption,
    databaseOption,
};
constexpr Entry meetingsResultsEditEntry{
    .path = {"meetings", "results", "edit"},
    .summary = "Edit saved result content in place with an exact-content precondition, preserving provenance.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {meetingsResultsEditArguments},
    .options = {meetingsResultsEditOptions},
    .output = "MeetingPromptResultRecord with contentEditedAt. Stale content returns conflict without overwriting the result.",
};

// 132. meetings artifact
constexpr Entry meetingsArtifactEntry{
    .path = {"meetings", "artifact"},
    .summary = "Materialize and inspect the first-class meeting session artifact folder.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {meetingOnly},
    .options = {envelopeAndDatabase},
    .output = "MeetingArtifactSnapshot object with folderPath, manifestPath, markdownPath, transcriptPath, prompt-result paths, optional meetingCaptureReport (absence on legacy recordings means unknown), and optional rawMicrophoneAudioPath, cleanedMicrophoneAudioPath, rawSystemAudioPath, and playbackAudioPath.",
};

// 133. meetings export
constexpr Parameter meetingsExportOptions[] = {
    option("--format", "md|json", "Export format."),
    option("--output", "PATH", "Output file path; defaults to an auto-generated file."),
    flag("--stdout", "Print export content to stdout."),
    databaseOption,
};
constexpr Entry meetingsExportEntry{
    .path = {"meetings", "export"},
    .summary = "Export a deterministic local meeting artifact.",
    .access = Access::write,
    .jsonMode = "--stdout --format json",
    .arguments = {meetingOnly},
    .options = {meetingsExportOptions},
    .output = "Meeting Markdown in the same shape as meeting.md, or MeetingRecord JSON with prompt-result count and artifact paths when --stdout is present; otherwise writes a file and prints its path.",
};

// 134. meetings import
constexpr Parameter meetingsImportArguments[] = {
    requiredArgument("path", "Local audio or video file path."),
};
constexpr Parameter meetingsImportOptions[] = {
    option("--title", "TITLE", "Explicit title; defaults to the filename."),
    option("--started-at", "DATE", "YYYY-MM-DD at local midnight or an ISO-8601 timestamp."),
    envelopeOption,
    databaseOption,
};
constexpr Entry meetingsImportEntry{
    .path = {"meetings", "import"},
    .summary = "Import one external audio or video recording as a managed, searchable meeting.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {meetingsImportArguments},
    .options = {meetingsImportOptions},
    .output = "MeetingImportRecord with id, completion, status, title, startedAt, durationMs, managedAudioPath, and warnings. Complete and partial results exit 0; needsRetry prints its saved meeting then exits 1, or 130 after SIGINT.",
};

// 135. meetings split preview
constexpr Parameter meetingsSplitPreviewOptions[] = {
    option("--cut", "MS", "A cut point in milliseconds; repeatable, ascending."),
    envelopeOption,
    databaseOption,
};
constexpr Entry meetingsSplitPreviewEntry{
    .path = {"meetings", "split", "preview"},
    .summary = "Read-only preview of the parts a split would produce. Performs no writes.",
    .access = Access::read,
    .jsonMode = "--json",
    .arguments = {meetingOnly},
    .options = {meetingsSplitPreviewOptions},
    .output = "MeetingSplitPreview object: total duration, ranges, and which optional tracks exist.",
};

// 136. meetings split create
constexpr Parameter meetingsSplitCreateOptions[] = {
    option("--cut", "MS", "A cut point in milliseconds; repeatable, ascending."),
    option("--title", "TITLE", "Title for one resulting part, in order; repeatable, must be cuts.count + 1."),
    option("--key", "KEY", "Explicit idempotency key; defaults to a stable key derived from the meeting id, cuts and titles."),
    option("--expected-identity", "IDENTITY", "Opaque sourceIdentity from preview; reject changed source audio."),
    flag("--dry-run", "Validate and print the preview only; performs no writes."),
    envelopeOption,
    databaseOption,
};
constexpr Entry meetingsSplitCreateEntry{
    .path = {"meetings", "split", "create"},
    .summary = "Split a saved meeting and process every part sequentially: first transcription, then enabled automation.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {meetingOnly},
    .options = {meetingsSplitCreateOptions},
    .output = "MeetingSplitOperation object (or MeetingSplitPreview when --dry-run). Safe to repeat with identical arguments after an interruption; never duplicates parts.",
};

// 137. meetings split status
constexpr Parameter meetingsSplitStatusArguments[] = {
    argument("operationId", "Split operation UUID; omit when using --source."),
};
constexpr Parameter meetingsSplitStatusOptions[] = {
    option("--source", "MEETING", "List every split operation recorded for this meeting instead of one operation id."),
    envelopeOption,
    databaseOption,
};
constexpr Entry meetingsSplitStatusEntry{
    .path = {"meetings", "split", "status"},
    .summary = "Show one split operation's progress, or discover prior operations for a source recording.",
    .access = Access::read,
    .jsonMode = "--json",
    .arguments = {meetingsSplitStatusArguments},
    .options = {meetingsSplitStatusOptions},
    .output = "MeetingSplitOperation object, or an array of them when --source is used.",
};

// 138. meetings split resume
constexpr Parameter meetingsSplitResumeArguments[] = {
    requiredArgument("operationId", "Split operation UUID."),
};
constexpr Entry meetingsSplitResumeEntry{
    .path = {"meetings", "split", "resume"},
    .summary = "Resume processing a committed split operation without recreating audio.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {meetingsSplitResumeArguments},
    .options = {envelopeAndDatabase},
    .output = "MeetingSplitOperation object. Retries only unfinished/failed children; completed work is never repeated.",
};

// 139. meetings split discard
constexpr Parameter meetingsSplitDiscardArguments[] = {
    requiredArgument("operationId", "Split operation UUID."),
};
constexpr Entry meetingsSplitDiscardEntry{
    .path = {"meetings", "split", "discard"},
    .summary = "Abandon a not-yet-published split operation and remove its unpublished output.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {meetingsSplitDiscardArguments},
    .options = {envelopeAndDatabase},
    .output = "MeetingSplitOperation object with status discarded. Refused once the operation has committed audio parts.",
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
    &specEntry,
    &voiceControlReplayEntry,
    &healthEntry,
    &transcribeEntry,
    &retranscribeEntry,
    &searchEntry,
    &searchReindexEntry,
    &transcriptEntry,
    &cardsListEntry,
    &cardsGenerateEntry,
    &configListEntry,
    &configGetEntry,
    &configSetEntry,
    &modelsListEntry,
    &modelsSelectEntry,
    &modelsStatusEntry,
    &modelsDownloadEntry,
    &modelsDeleteEntry,
    &modelsWarmUpEntry,
    &modelsRepairEntry,
    &modelsClearEntry,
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
    &llmRoutesListEntry,
    &llmRoutesSetEntry,
    &llmRoutesResetEntry,
    &llmTestConnectionEntry,
    &llmSummarizeEntry,
    &llmChatEntry,
    &llmTransformEntry,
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
    &statsEntry,
    &exportEntry,
    &calendarUpcomingEntry,
    &feedbackEntry,
    &meetingsListEntry,
    &meetingsTypesListEntry,
    &meetingsTypesAddEntry,
    &meetingsTypesRenameEntry,
    &meetingsTypesArchiveEntry,
    &meetingsLabelsListEntry,
    &meetingsLabelsAddEntry,
    &meetingsLabelsRenameEntry,
    &meetingsLabelsSetEntry,
    &meetingsLabelsArchiveEntry,
    &meetingsClassifyEntry,
    &meetingsShowEntry,
    &meetingsTranscriptEntry,
    &meetingsCorrectionsReviseTextEntry,
    &meetingsCorrectionsEditLineEntry,
    &meetingsCorrectionsMergeLinesEntry,
    &meetingsCorrectionsRenameEntry,
    &meetingsCorrectionsAssignEntry,
    &meetingsCorrectionsMergeSpeakersEntry,
    &meetingsCorrectionsUndoEntry,
    &meetingsCorrectionsRedoEntry,
    &meetingsCorrectionsResetEntry,
    &meetingsNotesGetEntry,
    &meetingsNotesSetEntry,
    &meetingsNotesAppendEntry,
    &meetingsNotesClearEntry,
    &meetingsResultsListEntry,
    &meetingsResultsAddEntry,
    &meetingsResultsEditEntry,
    &meetingsArtifactEntry,
    &meetingsExportEntry,
    &meetingsImportEntry,
    &meetingsSplitPreviewEntry,
    &meetingsSplitCreateEntry,
    &meetingsSplitStatusEntry,
    &meetingsSplitResumeEntry,
    &meetingsSplitDiscardEntry,
};

constexpr std::size_t catalogSize = 139;
static_assert(std::size(entries) == catalogSize);

std::vector<CLISpecParameter> records(const Runs& runs) {
    std::vector<CLISpecParameter> out;
    for (const Run& run : runs) {
        for (const Parameter& p : run) {
            out.push_back(CLISpecParameter{
                .name = std::string(p.name),
                .valueName = p.valueName ? std::optional<std::string>(std::string(*p.valueName))
                                         : std::nullopt,
                .required = p.required,
                .summary = std::string(p.summary),
            });
        }
    }
    return out;
}

CLISpecCommand command(const Entry& entry) {
    CLISpecCommand command;
    for (std::string_view word : entry.path) {
        if (!word.empty()) {
            command.path.emplace_back(word);
        }
    }
    command.summary = std::string(entry.summary);
    if (entry.askNotice) {
        command.summary += ' ';
        command.summary += askNotice;
    }
    command.readOnly = entry.access == Access::read;
    command.jsonMode = std::string(entry.jsonMode);
    command.arguments = records(entry.arguments);
    command.options = records(entry.options);
    command.output = std::string(entry.output);
    return command;
}

std::vector<CLISpecCommand> buildCatalog() {
    std::vector<CLISpecCommand> catalog;
    catalog.reserve(catalogSize);
    for (const Entry* entry : entries) {
        catalog.push_back(command(*entry));
    }
    return catalog;
}

}  // namespace

const std::vector<CLISpecCommand>& CLISpecCommand::catalog() {
    static const std::vector<CLISpecCommand> catalog = buildCatalog();
    return catalog;
}

}  // namespace tolvane
