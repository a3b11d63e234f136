#include "cli/contract/CLIContractCatalogEntry.hpp"

// The catalogue entries of the `meetings` commands.

namespace tolvane::catalog {

namespace {

constexpr Parameter meetingArgument =
    requiredArgument("meeting", "Meeting UUID, UUID prefix, or exact title.");

constexpr Parameter meetingOnly[] = {meetingArgument};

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

constexpr Entry meetingsShowEntry{
    .path = {"meetings", "show"},
    .summary = "Show one meeting artifact.",
    .access = Access::read,
    .jsonMode = "--json",
    .arguments = {meetingOnly},
    .options = {envelopeAndDatabase},
    .output = "MeetingRecord object with transcript, transcriptSegments, notes, prompt-result count, artifactMarkdownPath, and optional rawMicrophoneAudioPath, cleanedMicrophoneAudioPath, rawSystemAudioPath, and playbackAudioPath.",
};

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

constexpr Entry meetingsNotesGetEntry{
    .path = {"meetings", "notes", "get"},
    .summary = "Read user-authored notes from a meeting.",
    .access = Access::read,
    .jsonMode = "--json",
    .arguments = {meetingOnly},
    .options = {envelopeAndDatabase},
    .output = "MeetingNotesRecord object.",
};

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

constexpr Entry meetingsNotesClearEntry{
    .path = {"meetings", "notes", "clear"},
    .summary = "Clear user-authored notes from a meeting.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {meetingOnly},
    .options = {envelopeAndDatabase},
    .output = "MeetingNotesRecord object.",
};

constexpr Entry meetingsResultsListEntry{
    .path = {"meetings", "results", "list"},
    .summary = "List saved PromptResults for a meeting.",
    .access = Access::read,
    .jsonMode = "--json",
    .arguments = {meetingOnly},
    .options = {envelopeAndDatabase},
    .output = "Array of MeetingPromptResultRecord objects.",
};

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

constexpr Entry meetingsArtifactEntry{
    .path = {"meetings", "artifact"},
    .summary = "Materialize and inspect the first-class meeting session artifact folder.",
    .access = Access::write,
    .jsonMode = "--json",
    .arguments = {meetingOnly},
    .options = {envelopeAndDatabase},
    .output = "MeetingArtifactSnapshot object with folderPath, manifestPath, markdownPath, transcriptPath, prompt-result paths, optional meetingCaptureReport (absence on legacy recordings means unknown), and optional rawMicrophoneAudioPath, cleanedMicrophoneAudioPath, rawSystemAudioPath, and playbackAudioPath.",
};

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

}  // namespace

Family meetingsEntries() { return entries; }

}  // namespace tolvane::catalog
