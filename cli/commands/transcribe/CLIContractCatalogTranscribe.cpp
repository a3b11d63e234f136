#include "cli/contract/CLIContractCatalogEntry.hpp"

// The catalogue entries of `transcribe` and `retranscribe`.

namespace tolvane::catalog {

namespace {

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

constexpr const Entry* entries[] = {
    &transcribeEntry,
    &retranscribeEntry,
};

}  // namespace

Family transcribeEntries() { return entries; }

}  // namespace tolvane::catalog
