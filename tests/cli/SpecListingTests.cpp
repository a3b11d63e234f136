// The human listing of `spec`: compared byte for byte with the expected text.

#include "cli/commands/spec/SpecCommand.hpp"
#include "cli/contract/CLIContract.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tolvane {
namespace {

// Two header lines, an empty line, then the path with its access marker and
// the indented summary of every catalogue entry.
const char* const expectedListing = R"golden(
tolvane-cli 5.1.0
Schema: tolvane.cli.spec v1

ask list  [read]
  List independent saved Ask conversations. Experimental Ask is disabled by default. Debug builds require --enable-ask-workspace; Release builds reject Ask even with that flag, before database or provider access.
ask new  [write]
  Create a conversation with up to 32 explicitly selected recordings. Experimental Ask is disabled by default. Debug builds require --enable-ask-workspace; Release builds reject Ask even with that flag, before database or provider access.
ask show  [read]
  Read a saved conversation. Experimental Ask is disabled by default. Debug builds require --enable-ask-workspace; Release builds reject Ask even with that flag, before database or provider access.
ask rename  [write]
  Rename a conversation with optimistic concurrency. Experimental Ask is disabled by default. Debug builds require --enable-ask-workspace; Release builds reject Ask even with that flag, before database or provider access.
ask delete  [write]
  Delete an Ask conversation while preserving recordings. Experimental Ask is disabled by default. Debug builds require --enable-ask-workspace; Release builds reject Ask even with that flag, before database or provider access.
ask sources  [read]
  Search/filter recording metadata or list labels. Experimental Ask is disabled by default. Debug builds require --enable-ask-workspace; Release builds reject Ask even with that flag, before database or provider access.
ask select  [write]
  Replace the selected sources; starts a fresh context section. Experimental Ask is disabled by default. Debug builds require --enable-ask-workspace; Release builds reject Ask even with that flag, before database or provider access.
ask draft  [write]
  Persist an unsent question. Experimental Ask is disabled by default. Debug builds require --enable-ask-workspace; Release builds reject Ask even with that flag, before database or provider access.
ask send  [write]
  Investigate selected recordings through Pi and an explicit direct model provider. The cli provider is unsupported. Experimental Ask is disabled by default. Debug builds require --enable-ask-workspace; Release builds reject Ask even with that flag, before database or provider access.
ask evidence  [read]
  Resolve a citation against the current transcript revision. Experimental Ask is disabled by default. Debug builds require --enable-ask-workspace; Release builds reject Ask even with that flag, before database or provider access.
spec  [read]
  Print this machine-readable CLI contract.
voice-control replay  [read]
  Experimental: route an instruction against a saved Voice Control observation offline; executes nothing.
health  [write]
  Check database, speech stack, helper binaries, and local runtime readiness; repair flags mutate local caches.
transcribe  [write]
  Transcribe audio/video files, folders, Apple Podcasts links/searches, or media URLs.
retranscribe  [write]
  Retranscribe retained source audio for an existing saved dictation, transcription, or meeting in place.
search  [read]
  Search indexed meeting and file/URL transcript segments with FTS5 query syntax.
search-reindex  [write]
  Deterministically rebuild derived segments and the FTS index from saved transcripts.
transcript  [read]
  Read a segment slice from a saved meeting or file/URL transcript.
cards list  [read]
  List current knowledge cards with joined recording metadata.
cards generate  [write]
  Generate or backfill cards with the configured opted-in LLM provider.
config list  [read]
  List shared app/CLI configuration values.
config get  [read]
  Read one shared app/CLI configuration value.
config set  [write]
  Write one shared app/CLI configuration value.
models list  [read]
  List selectable local speech models.
models select  [write]
  Set the shared app/CLI default speech model.
models status  [read]
  Show local speech and speaker model status without forcing downloads.
models download  [write]
  Download a local speech model without selecting it.
models delete  [write]
  Delete one downloaded speech model.
models warm-up  [write]
  Warm up the selected local speech stack.
models repair  [write]
  Best-effort retry for the selected local speech stack.
models clear  [write]
  Delete cached speech and speaker models.
history dictations  [read]
  List saved dictations.
history search  [read]
  Search saved dictations by transcript text.
history transcriptions  [read]
  List saved file, URL, and meeting transcriptions.
history search-transcriptions  [read]
  Search saved transcriptions by title and transcript text.
history delete-dictation  [write]
  Delete one saved dictation and its owned dictation audio.
history delete-transcription  [write]
  Delete one saved transcription and owned local assets.
history delete-meeting-audio  [write]
  Detach and delete stored audio for one meeting transcript while keeping the transcript row; removed audio cannot be used for re-transcription or speaker detection/backfill.
history clear-meeting-audio  [write]
  Delete all managed meeting audio while keeping saved meeting transcripts.
history favorites  [read]
  List favorite transcriptions.
history favorite  [write]
  Mark a transcription as favorite.
history unfavorite  [write]
  Remove a transcription from favorites.
history rename  [write]
  Rename a meeting title or a local file transcription display title.
prompts list  [read]
  List result prompts in the prompt library.
prompts show  [read]
  Show one result or Transform prompt, optionally at an immutable version.
prompts collections list  [read]
  List prompt collections in display order.
prompts collections add  [write]
  Add a prompt collection.
prompts collections rename  [write]
  Rename a prompt collection.
prompts collections delete  [write]
  Delete a prompt collection and leave its prompts unfiled.
prompts collections reorder  [write]
  Replace the complete prompt collection display order.
prompts history  [read]
  List immutable versions for one prompt.
prompts diff  [read]
  Compare Markdown, settings, and model across two prompt versions.
prompts restore  [write]
  Copy a historical version into a new active version.
prompts add  [write]
  Add a custom result prompt.
prompts set  [write]
  Update a result or Transform prompt; meeting-note context and label availability apply only to results.
prompts delete  [write]
  Soft-delete a result or Transform prompt, including a built-in.
prompts restore-deleted  [write]
  Restore a soft-deleted result or Transform prompt.
prompts restore-defaults  [write]
  Re-show built-in result prompts and hidden built-in Transforms without changing custom prompts.
prompts run  [write]
  Run a saved result prompt against a saved transcription.
llm routes list  [read]
  Inspect effective AI routes and inheritance without exposing credentials or contacting a provider.
llm routes set  [write]
  Save one cleanup or analysis override using shared app preferences and provider credentials.
llm routes reset  [write]
  Remove a task override and restore Default AI inheritance without deleting credentials.
llm test-connection  [write]
  Test connectivity to an LLM provider.
llm summarize  [write]
  Summarize text from a file or stdin using an LLM provider.
llm chat  [write]
  Ask a question about transcript text using an LLM provider.
llm transform  [write]
  Apply an ad-hoc LLM transform to text from a file or stdin.
quick-prompts list  [read]
  List live Meeting Ask quick prompts.
quick-prompts show  [read]
  Show one quick prompt's full content.
quick-prompts add  [write]
  Add a custom Meeting Ask quick prompt.
quick-prompts set  [write]
  Update a quick prompt's fields or visibility.
quick-prompts delete  [write]
  Delete a custom quick prompt; built-ins are protected.
quick-prompts pin  [write]
  Pin a quick prompt to the after-response strip.
quick-prompts unpin  [write]
  Unpin a quick prompt from the after-response strip.
quick-prompts restore-defaults  [write]
  Reset built-in quick prompts to canonical values.
quick-prompts export  [read]
  Export quick prompts as a versioned JSON bundle.
quick-prompts import  [write]
  Import a quick-prompts bundle from JSON.
transforms list  [read]
  List saved Transforms with their bound shortcuts.
transforms show  [read]
  Show one Transform's prompt body and bound shortcut.
transforms run  [write]
  Run a saved Transform against text from a file or stdin.
transforms create  [write]
  Create a custom saved Transform with an optional shortcut.
transforms delete  [write]
  Soft-delete a custom or built-in Transform.
transforms restore-defaults  [write]
  Restore built-in Transform defaults.
transforms history list  [read]
  List saved Transform runs.
transforms history show  [read]
  Show one saved Transform run.
transforms history delete  [write]
  Delete one saved Transform history item.
transforms history clear  [write]
  Clear all local Transform history.
vocab process  [write]
  Run deterministic clean text processing on input text.
vocab words list  [read]
  List custom words.
vocab words add  [write]
  Add a custom word or correction.
vocab words set  [write]
  Update a custom word's enabled state.
vocab words delete  [write]
  Delete a custom word by UUID prefix.
vocab snippets list  [read]
  List text snippets.
vocab snippets add  [write]
  Add a text snippet.
vocab snippets edit  [write]
  Edit a text snippet by UUID prefix.
vocab snippets delete  [write]
  Delete a text snippet by UUID prefix.
vocab export  [read]
  Export custom words and snippets as a vocabulary bundle.
vocab import  [write]
  Import a vocabulary bundle.
vocab schema  [read]
  Print the vocabulary bundle JSON schema and example.
stats  [read]
  Show voice stats dashboard.
export  [write]
  Export a saved transcription to a file or stdout.
calendar upcoming  [read]
  List upcoming calendar events visible to Tolvane.
feedback  [write]
  Submit user feedback to Tolvane support.
meetings list  [read]
  List recent meeting recordings.
meetings types list  [read]
  List meeting types.
meetings types add  [write]
  Create a meeting type.
meetings types rename  [write]
  Rename a meeting type.
meetings types archive  [write]
  Archive or restore a meeting type.
meetings labels list  [read]
  List meeting labels.
meetings labels add  [write]
  Create a meeting label.
meetings labels rename  [write]
  Rename a meeting label.
meetings labels set  [write]
  Update a meeting label's name or color.
meetings labels archive  [write]
  Archive or restore a meeting label.
meetings classify  [write]
  Set a meeting type and add/remove labels atomically.
meetings show  [read]
  Show one meeting artifact.
meetings transcript  [read]
  Print a meeting transcript.
meetings corrections revise-text  [write]
  Apply an atomic batch of passage replacements and omissions as one Undo step.
meetings corrections edit-line  [write]
  Replace one timed transcript line through the reversible correction journal.
meetings corrections merge-lines  [write]
  Merge adjacent same-speaker timed transcript lines.
meetings corrections rename  [write]
  Rename one speaker in the reversible correction journal.
meetings corrections assign  [write]
  Assign one or more timed lines to a speaker or unassigned.
meetings corrections merge-speakers  [write]
  Merge one speaker into another.
meetings corrections undo  [write]
  Undo the active transcript correction.
meetings corrections redo  [write]
  Redo the next transcript correction.
meetings corrections reset  [write]
  Reset the active transcript projection to its automatic baseline.
meetings notes get  [read]
  Read user-authored notes from a meeting.
meetings notes set  [write]
  Replace user-authored notes for a meeting.
meetings notes append  [write]
  Append user-authored notes to a meeting.
meetings notes clear  [write]
  Clear user-authored notes from a meeting.
meetings results list  [read]
  List saved PromptResults for a meeting.
meetings results add  [write]
  Store externally generated output as a PromptResult for a meeting.
meetings results edit  [write]
  Edit saved result content in place with an exact-content precondition, preserving provenance.
meetings artifact  [write]
  Materialize and inspect the first-class meeting session artifact folder.
meetings export  [write]
  Export a deterministic local meeting artifact.
meetings import  [write]
  Import one external audio or video recording as a managed, searchable meeting.
meetings split preview  [read]
  Read-only preview of the parts a split would produce. Performs no writes.
meetings split create  [write]
  Split a saved meeting and process every part sequentially: first transcription, then enabled automation.
meetings split status  [read]
  Show one split operation's progress, or discover prior operations for a source recording.
meetings split resume  [write]
  Resume processing a committed split operation without recreating audio.
meetings split discard  [write]
  Abandon a not-yet-published split operation and remove its unpublished output.
)golden";

std::string expectedText() {
    // The raw literal starts with a line feed after its opening delimiter.
    return std::string(expectedListing + 1);
}

TEST(SpecListingTests, MatchesTheExpectedListingExactly) {
    const std::string text = specListingText(CLISpec::current());
    // Three header lines, then two per catalogue entry.
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')),
              3 + 2 * CLISpecCommand::catalog().size());
    EXPECT_EQ(text, expectedText());
}

}  // namespace
}  // namespace tolvane
