// The contract document that `spec --json` prints: its constants, the
// configuration keys and the command catalogue.

#include "cli/commands/spec/SpecCommand.hpp"
#include "cli/contract/CLIContract.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using nlohmann::json;

const json& document() {
    static const json value = specDocumentJSON(CLISpec::current());
    return value;
}

std::string joined(const json& path) {
    std::string text;
    for (const auto& word : path) {
        if (!text.empty()) text += ' ';
        text += word.get<std::string>();
    }
    return text;
}

const json& entry(const std::string& path) {
    for (const auto& command : document().at("commands")) {
        if (joined(command.at("path")) == path) return command;
    }
    throw std::runtime_error("no catalogue entry " + path);
}

std::vector<std::string> keysOf(const json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    std::sort(keys.begin(), keys.end());
    return keys;
}

bool hasOption(const json& command, const std::string& name) {
    const auto& options = command.at("options");
    return std::any_of(options.begin(), options.end(),
                       [&](const json& option) { return option.at("name") == name; });
}

const json databaseOption = {
    {"name", "--database"},
    {"valueName", "PATH"},
    {"required", false},
    {"summary", "Use a specific Tolvane SQLite database instead of the app default."},
};

const json meetingArgument = {
    {"name", "meeting"},
    {"required", true},
    {"summary", "Meeting UUID, UUID prefix, or exact title."},
};

const json envelopeOption = {
    {"name", "--envelope"},
    {"required", false},
    {"summary", "Wrap JSON output in an ok/data/meta success envelope."},
};

TEST(SpecDocumentTests, HoldsTheSevenDocumentFieldsAndTheConventions) {
    const json& doc = document();
    EXPECT_EQ(keysOf(doc), (std::vector<std::string>{"cliVersion", "commandName", "commands", "configKeys",
                                                     "conventions", "schema", "schemaVersion"}));
    EXPECT_EQ(doc.at("schema"), "tolvane.cli.spec");
    EXPECT_EQ(doc.at("schemaVersion"), 1);
    EXPECT_EQ(doc.at("commandName"), "tolvane-cli");
    EXPECT_EQ(doc.at("cliVersion"), "5.1.0");
    // The two tables as they stand: nothing filtered, sorted or rewritten.
    const CLISpec spec = CLISpec::current();
    EXPECT_EQ(spec.commands, CLISpecCommand::catalog());
    EXPECT_EQ(spec.configKeys, configSupportedKeySpecs());

    const json expectedConventions = R"json({
      "jsonDateFormat": "iso8601",
      "idLookup": "Full UUID, UUID prefix of at least 4 hex characters, or exact title/name where documented.",
      "stdout": "Machine-readable payloads are written to stdout.",
      "stderr": "Human progress/status messages are written to stderr.",
      "failureEnvelope": {
        "fields": ["ok", "error", "errorType", "fix", "meta"],
        "okValueOnFailure": false,
        "appliesAfterArgumentParsing": true
      },
      "exitCodes": [
        {"code": 0, "meaning": "success"},
        {"code": 1, "meaning": "runtime failure after work was attempted"},
        {"code": 2, "meaning": "validation or invocation misuse"},
        {"code": 130, "meaning": "interrupted by SIGINT"}
      ]
    })json"_json;
    EXPECT_EQ(doc.at("conventions"), expectedConventions);
}

TEST(SpecDocumentTests, ConfigurationKeysKeepTheirTableOrderAndOmitAbsentAllowedValues) {
    const json& keys = document().at("configKeys");
    std::vector<std::string> names;
    for (const auto& key : keys) names.push_back(key.at("key"));
    EXPECT_EQ(names, (std::vector<std::string>{
                         "telemetry", "processing-mode", "spoken-punctuation", "remove-um-filler",
                         "speech-engine", "parakeet-model", "nemotron-model", "nemotron-language",
                         "whisper-language", "cohere-language", "speaker-detection",
                         "meeting-speaker-detection", "custom-vocabulary-boosting", "auto-meeting-titles",
                         "meeting-ai-output-language", "voice-return-enabled", "voice-return-triggers",
                         "play-dictation-capture-sounds", "escape-cancels-dictation",
                         "preserve-discarded-dictations", "save-transcription-audio",
                         "meeting-audio-retention", "meeting-audio-source", "start-meetings-muted",
                         "save-meeting-audio", "youtube-audio-quality", "meeting-artifacts-folder",
                         "meeting-hook-enabled", "meeting-hook-path", "meeting-hook-timeout"}));

    // The free-form keys have no allowedValues member at all.
    const std::set<std::string> freeForm = {"nemotron-language",       "whisper-language",
                                            "meeting-ai-output-language", "voice-return-triggers",
                                            "meeting-audio-retention", "meeting-hook-timeout"};
    for (const auto& key : keys) {
        const bool expectFreeForm = freeForm.count(key.at("key").get<std::string>()) > 0;
        EXPECT_EQ(key.contains("allowedValues"), !expectFreeForm) << key.at("key");
        EXPECT_EQ(keysOf(key).size(), expectFreeForm ? 3U : 4U) << key.at("key");
    }

    EXPECT_EQ(keys.at(9), R"json({
      "key": "cohere-language",
      "valueSyntax": "en|fr|de|es|it|pt|nl|pl|el|ar|ja|zh|vi|ko",
      "allowedValues": ["en", "fr", "de", "es", "it", "pt", "nl", "pl", "el", "ar", "ja", "zh", "vi", "ko"],
      "summary": "Default Cohere Transcribe language; Cohere has no auto-detect."
    })json"_json);
    EXPECT_EQ(keys.at(16), R"json({
      "key": "voice-return-triggers",
      "valueSyntax": "phrase[|phrase...]",
      "summary": "Voice Return trigger phrases separated by |."
    })json"_json);
    EXPECT_EQ(keys.at(21).at("valueSyntax"),
              "keep-forever|delete-immediately|delete-after-<1-365>-days|<1-365>d");
    EXPECT_EQ(keys.at(26).at("allowedValues"), json::array({"default"}));
    EXPECT_EQ(keys.at(28).at("allowedValues"), json::array({"none"}));
    EXPECT_EQ(keys.at(29).at("valueSyntax"), "seconds 1-300");
}

TEST(SpecDocumentTests, CatalogueHoldsEveryPathOnceInCatalogueOrder) {
    const std::vector<std::string> expectedOrder = {
        "ask list", "ask new", "ask show", "ask rename", "ask delete", "ask sources", "ask select",
        "ask draft", "ask send", "ask evidence", "spec", "voice-control replay", "health", "transcribe",
        "retranscribe", "search", "search-reindex", "transcript", "cards list", "cards generate",
        "config list", "config get", "config set", "models list", "models select", "models status",
        "models download", "models delete", "models warm-up", "models repair", "models clear",
        "history dictations", "history search", "history transcriptions",
        "history search-transcriptions", "history delete-dictation", "history delete-transcription",
        "history delete-meeting-audio", "history clear-meeting-audio", "history favorites",
        "history favorite", "history unfavorite", "history rename", "prompts list", "prompts show",
        "prompts collections list", "prompts collections add", "prompts collections rename",
        "prompts collections delete", "prompts collections reorder", "prompts history", "prompts diff",
        "prompts restore", "prompts add", "prompts set", "prompts delete", "prompts restore-deleted",
        "prompts restore-defaults", "prompts run", "llm routes list", "llm routes set",
        "llm routes reset", "llm test-connection", "llm summarize", "llm chat", "llm transform",
        "quick-prompts list", "quick-prompts show", "quick-prompts add", "quick-prompts set",
        "quick-prompts delete", "quick-prompts pin", "quick-prompts unpin",
        "quick-prompts restore-defaults", "quick-prompts export", "quick-prompts import",
        "transforms list", "transforms show", "transforms run", "transforms create",
        "transforms delete", "transforms restore-defaults", "transforms history list",
        "transforms history show", "transforms history delete", "transforms history clear",
        "vocab process", "vocab words list", "vocab words add", "vocab words set",
        "vocab words delete", "vocab snippets list", "vocab snippets add", "vocab snippets edit",
        "vocab snippets delete", "vocab export", "vocab import", "vocab schema", "stats", "export",
        "calendar upcoming", "feedback", "meetings list", "meetings types list", "meetings types add",
        "meetings types rename", "meetings types archive", "meetings labels list",
        "meetings labels add", "meetings labels rename", "meetings labels set",
        "meetings labels archive", "meetings classify", "meetings show", "meetings transcript",
        "meetings corrections revise-text", "meetings corrections edit-line",
        "meetings corrections merge-lines", "meetings corrections rename",
        "meetings corrections assign", "meetings corrections merge-speakers",
        "meetings corrections undo", "meetings corrections redo", "meetings corrections reset",
        "meetings notes get", "meetings notes set", "meetings notes append", "meetings notes clear",
        "meetings results list", "meetings results add", "meetings results edit", "meetings artifact",
        "meetings export", "meetings import", "meetings split preview", "meetings split create",
        "meetings split status", "meetings split resume", "meetings split discard"};
    std::vector<std::string> paths;
    for (const auto& command : document().at("commands")) {
        const auto& path = command.at("path");
        EXPECT_TRUE(path.size() >= 1 && path.size() <= 3) << path;
        paths.push_back(joined(path));
    }
    EXPECT_EQ(paths, expectedOrder);
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());
}

// Rules that hold across the whole catalogue.
TEST(SpecDocumentTests, EntriesFollowTheCatalogueConventions) {
    const std::set<std::string> withoutDatabase = {
        "spec", "voice-control replay", "health", "config list", "config get", "config set",
        "models list", "models select", "models status", "models download", "models delete",
        "models warm-up", "models repair", "models clear", "llm routes list", "llm routes set",
        "llm routes reset", "llm test-connection", "llm summarize", "llm chat", "llm transform",
        "vocab schema", "calendar upcoming", "feedback"};
    const std::set<std::string> optionalArguments = {
        "transcribe input...", "cards generate id", "prompts collections reorder ids",
        "vocab words add replacement", "meetings split status operationId"};

    const std::set<std::string> jsonModes = {"--json",
                                             "default",
                                             "default; --stream for NDJSON",
                                             "--format json",
                                             "--json|--envelope",
                                             "--json|--ndjson",
                                             "--stdout --format json",
                                             "bundle JSON",
                                             "--json for failure envelopes only",
                                             "none"};
    const json providerBlockHead = entry("llm test-connection").at("options");
    ASSERT_EQ(providerBlockHead.size(), 8U);

    for (const auto& command : document().at("commands")) {
        const std::string path = joined(command.at("path"));
        SCOPED_TRACE(path);
        EXPECT_EQ(keysOf(command), (std::vector<std::string>{"arguments", "jsonMode", "options", "output",
                                                             "path", "readOnly", "summary"}));
        EXPECT_EQ(jsonModes.count(command.at("jsonMode").get<std::string>()), 1U) << command.at("jsonMode");

        // A name stands for one parameter of the entry.
        std::set<std::string> names;
        for (const auto* list : {&command.at("arguments"), &command.at("options")}) {
            for (const auto& parameter : *list) {
                EXPECT_TRUE(names.insert(parameter.at("name").get<std::string>()).second) << parameter.at("name");
            }
        }

        const json& arguments = command.at("arguments");
        for (const auto& argument : arguments) {
            EXPECT_FALSE(argument.contains("valueName"));
            const bool optional = optionalArguments.count(path + " " + argument.at("name").get<std::string>());
            EXPECT_EQ(argument.at("required"), !optional) << argument.at("name");
        }
        // The shared meeting argument belongs to meeting entries and comes first.
        const auto meeting = std::find(arguments.begin(), arguments.end(), meetingArgument);
        if (meeting != arguments.end()) {
            EXPECT_EQ(command.at("path").at(0), "meetings");
            EXPECT_EQ(meeting, arguments.begin());
        }

        const json& options = command.at("options");
        for (const auto& option : options) {
            if (!option.contains("valueName")) {
                EXPECT_FALSE(option.at("required")) << "flag " << option.at("name");
                EXPECT_EQ(keysOf(option).size(), 3U);
            }
        }
        EXPECT_EQ(hasOption(command, "--json"), path == "retranscribe");

        // The database option: last, except in the Ask entries where the Ask
        // pair opens the options.
        const auto database = std::find(options.begin(), options.end(), databaseOption);
        EXPECT_EQ(database != options.end(), withoutDatabase.count(path) == 0);
        const bool ask = command.at("path").at(0) == "ask";
        if (ask) {
            ASSERT_GE(options.size(), 2U);
            EXPECT_EQ(options.at(0), databaseOption);
            EXPECT_EQ(options.at(1).at("name"), "--enable-ask-workspace");
            EXPECT_TRUE(command.at("summary").get<std::string>().ends_with(
                ". Experimental Ask is disabled by default. Debug builds require --enable-ask-workspace; "
                "Release builds reject Ask even with that flag, before database or provider access."));
        } else if (database != options.end()) {
            EXPECT_EQ(options.back(), databaseOption);
        }

        // The shared envelope option sits immediately before the database option.
        const auto envelope = std::find(options.begin(), options.end(), envelopeOption);
        if (envelope != options.end()) {
            ASSERT_NE(database, options.end());
            EXPECT_EQ(envelope + 1, database);
        }

        // The provider block is one contiguous run of the same eight records.
        const auto provider = std::find(options.begin(), options.end(), providerBlockHead.at(0));
        if (provider != options.end()) {
            ASSERT_GE(options.end() - provider, 8);
            EXPECT_TRUE(std::equal(providerBlockHead.begin(), providerBlockHead.end(), provider));
        }
    }
}

// Whole entries, as the catalogue states them, from every family of commands.
TEST(SpecDocumentTests, SelectedEntriesMatchTheirFullRecords) {
    struct Case {
        std::string path;
        const char* expected;
    };
    const std::vector<Case> cases = {
    {"retranscribe", R"json({
  "path": ["retranscribe"],
  "summary": "Retranscribe retained source audio for an existing saved dictation, transcription, or meeting in place.",
  "readOnly": false,
  "jsonMode": "--json|--envelope",
  "arguments": [
    {"name": "record", "required": true, "summary": "Saved record UUID, UUID prefix, or exact transcription/meeting title."}
  ],
  "options": [
    {"name": "--kind", "required": false, "summary": "Constrain record resolution; auto fails on ambiguous matches.", "valueName": "auto|dictation|transcription|meeting"},
    {"name": "--update", "required": false, "summary": "Required confirmation that the command updates the existing saved record in place."},
    {"name": "--json", "required": false, "summary": "Emit the updated record payload as JSON."},
    {"name": "--envelope", "required": false, "summary": "Emit a success/failure envelope."},
    {"name": "--mode", "required": false, "summary": "Text processing mode for this rerun.", "valueName": "raw|clean|app-default"},
    {"name": "--engine", "required": false, "summary": "Speech engine for this rerun.", "valueName": "parakeet|nemotron|whisper|cohere|app-default"},
    {"name": "--language", "required": false, "summary": "Language hint for Nemotron, Whisper, or Cohere; Cohere has no auto-detect.", "valueName": "CODE"},
    {"name": "--parakeet-model", "required": false, "summary": "Parakeet build: v3 supported languages, v2 English timestamps, Unified readable English timestamps, or vimbrel (multilingual preview).", "valueName": "app-default|v3|v2|unified|vimbrel"},
    {"name": "--nemotron-model", "required": false, "summary": "Nemotron Beta build for this rerun; ignored for Parakeet, Cohere, and Whisper.", "valueName": "app-default|multilingual-1120ms|english-1120ms"},
    {"name": "--speaker-detection", "required": false, "summary": "Speaker detection for saved transcriptions and meetings; app-default follows the record type's saved preference.", "valueName": "app-default|on|off"},
    {"name": "--speaker-count", "required": false, "summary": "Exact known speaker count for saved transcriptions and meetings.", "valueName": "N"},
    {"name": "--speaker-min", "required": false, "summary": "Minimum speaker count bound for saved transcriptions and meetings.", "valueName": "N"},
    {"name": "--speaker-max", "required": false, "summary": "Maximum speaker count bound for saved transcriptions and meetings.", "valueName": "N"},
    {"name": "--no-diarize", "required": false, "summary": "Compatibility alias for --speaker-detection off."},
    {"name": "--database", "valueName": "PATH", "required": false, "summary": "Use a specific Tolvane SQLite database instead of the app default."}
  ],
  "output": "RetranscribeResult with kind, id, sourcePath, updatedAt, and the updated Dictation or Transcription record."
})json"},
    {"cards generate", R"json({
  "path": ["cards", "generate"],
  "summary": "Generate or backfill cards with the configured opted-in LLM provider.",
  "readOnly": false,
  "jsonMode": "--json",
  "arguments": [
    {"name": "id", "required": false, "summary": "One transcription UUID, UUID prefix, or exact title to regenerate."}
  ],
  "options": [
    {"name": "--all", "required": false, "summary": "Regenerate every completed recording."},
    {"name": "--stale", "required": false, "summary": "Generate only the SQL-prefiltered missing or stale subset."},
    {"name": "--database", "valueName": "PATH", "required": false, "summary": "Use a specific Tolvane SQLite database instead of the app default."}
  ],
  "output": "Generation report with selected/processed/generated/skipped/failed counts, token usage, nullable estimatedCostUSD, and failures."
})json"},
    {"meetings classify", R"json({
  "path": ["meetings", "classify"],
  "summary": "Set a meeting type and add/remove labels atomically.",
  "readOnly": false,
  "jsonMode": "--json",
  "arguments": [
    {"name": "meeting", "required": true, "summary": "Meeting UUID, prefix, or exact title."}
  ],
  "options": [
    {"name": "--type", "required": false, "summary": "Set or clear the primary type.", "valueName": "TYPE|none"},
    {"name": "--add-label", "required": false, "summary": "Add a label; repeatable.", "valueName": "LABEL"},
    {"name": "--remove-label", "required": false, "summary": "Remove a label; repeatable.", "valueName": "LABEL"},
    {"name": "--database", "valueName": "PATH", "required": false, "summary": "Use a specific Tolvane SQLite database instead of the app default."}
  ],
  "output": "MeetingClassificationRecord object."
})json"},
    {"meetings corrections revise-text", R"json({
  "path": ["meetings", "corrections", "revise-text"],
  "summary": "Apply an atomic batch of passage replacements and omissions as one Undo step.",
  "readOnly": false,
  "jsonMode": "--json",
  "arguments": [
    {"name": "meeting", "required": true, "summary": "Meeting UUID, UUID prefix, or exact title."}
  ],
  "options": [
    {"name": "--expected-revision", "required": true, "summary": "Correction revision from the last transcript read.", "valueName": "N"},
    {"name": "--file", "required": false, "summary": "UTF-8 JSON array of segment UUIDs with text or omit:true; exclusive with --stdin.", "valueName": "PATH"},
    {"name": "--stdin", "required": false, "summary": "Read the revision JSON array from stdin."},
    {"name": "--envelope", "required": false, "summary": "Wrap JSON output in an ok/data/meta success envelope."},
    {"name": "--database", "valueName": "PATH", "required": false, "summary": "Use a specific Tolvane SQLite database instead of the app default."}
  ],
  "output": "Updated MeetingTranscriptRecord. Stale revisions return conflict without a write; original audio and recognition are preserved."
})json"},
    {"meetings results edit", R"json({
  "path": ["meetings", "results", "edit"],
  "summary": "Edit saved result content in place with an exact-content precondition, preserving provenance.",
  "readOnly": false,
  "jsonMode": "--json",
  "arguments": [
    {"name": "meeting", "required": true, "summary": "Meeting UUID, UUID prefix, or exact title."},
    {"name": "result", "required": true, "summary": "Full saved-result UUID belonging to that meeting."}
  ],
  "options": [
    {"name": "--expected-content", "required": false, "summary": "Exact previously read content; exclusive with --expected-content-file.", "valueName": "TEXT"},
    {"name": "--expected-content-file", "required": false, "summary": "UTF-8 file with the exact previous content.", "valueName": "PATH"},
    {"name": "--content", "required": false, "summary": "Replacement Markdown; exactly one of --content, --file or --stdin is required.", "valueName": "TEXT"},
    {"name": "--file", "required": false, "summary": "UTF-8 replacement content file.", "valueName": "PATH"},
    {"name": "--stdin", "required": false, "summary": "Read replacement content from stdin."},
    {"name": "--envelope", "required": false, "summary": "Wrap JSON output in an ok/data/meta success envelope."},
    {"name": "--database", "valueName": "PATH", "required": false, "summary": "Use a specific Tolvane SQLite database instead of the app default."}
  ],
  "output": "MeetingPromptResultRecord with contentEditedAt. Stale content returns conflict without overwriting the result."
})json"},
    {"meetings split status", R"json({
  "path": ["meetings", "split", "status"],
  "summary": "Show one split operation's progress, or discover prior operations for a source recording.",
  "readOnly": true,
  "jsonMode": "--json",
  "arguments": [
    {"name": "operationId", "required": false, "summary": "Split operation UUID; omit when using --source."}
  ],
  "options": [
    {"name": "--source", "required": false, "summary": "List every split operation recorded for this meeting instead of one operation id.", "valueName": "MEETING"},
    {"name": "--envelope", "required": false, "summary": "Wrap JSON output in an ok/data/meta success envelope."},
    {"name": "--database", "valueName": "PATH", "required": false, "summary": "Use a specific Tolvane SQLite database instead of the app default."}
  ],
  "output": "MeetingSplitOperation object, or an array of them when --source is used."
})json"},
    {"llm chat", R"json({
  "path": ["llm", "chat"],
  "summary": "Ask a question about transcript text using an LLM provider.",
  "readOnly": false,
  "jsonMode": "--json",
  "arguments": [
    {"name": "input", "required": true, "summary": "Path to transcript text file; use '-' for stdin."}
  ],
  "options": [
    {"name": "--provider", "valueName": "ID", "required": true, "summary": "LLM provider: anthropic, openai, openaiCompatible, gemini, openrouter, moonshot, deepseek, qwen, zai, minimax, ollama, lmstudio, appleIntelligence, or cli."},
    {"name": "--api-key", "valueName": "KEY", "required": false, "summary": "API key literal; prefer --api-key-env for scripts."},
    {"name": "--api-key-env", "valueName": "ENV", "required": false, "summary": "Environment variable containing the API key."},
    {"name": "--model", "valueName": "MODEL", "required": false, "summary": "Provider model name."},
    {"name": "--base-url", "valueName": "URL", "required": false, "summary": "Provider base URL override."},
    {"name": "--allow-insecure-http", "required": false, "summary": "Allow non-loopback http:// base URLs intentionally."},
    {"name": "--command", "valueName": "COMMAND", "required": false, "summary": "CLI command for the cli provider."},
    {"name": "--local", "required": false, "summary": "Mark provider as local for context budgeting."},
    {"name": "--question", "required": true, "summary": "Question to ask about the transcript.", "valueName": "TEXT"},
    {"name": "--stream", "required": false, "summary": "Stream tokens; incompatible with --json."}
  ],
  "output": "LLMResult envelope when --json is used."
})json"},
    {"prompts restore-deleted", R"json({
  "path": ["prompts", "restore-deleted"],
  "summary": "Restore a soft-deleted result or Transform prompt.",
  "readOnly": false,
  "jsonMode": "--json",
  "arguments": [
    {"name": "prompt", "required": true, "summary": "Deleted prompt ID, UUID prefix, or exact name."}
  ],
  "options": [
    {"name": "--database", "valueName": "PATH", "required": false, "summary": "Use a specific Tolvane SQLite database instead of the app default."}
  ],
  "output": "Resolved Prompt object."
})json"},
    {"quick-prompts export", R"json({
  "path": ["quick-prompts", "export"],
  "summary": "Export quick prompts as a versioned JSON bundle.",
  "readOnly": true,
  "jsonMode": "--json for failure envelopes only",
  "arguments": [],
  "options": [
    {"name": "--out", "required": false, "summary": "Write bundle to a file; stdout if omitted.", "valueName": "PATH"},
    {"name": "--pinned", "required": false, "summary": "Filter by pin state.", "valueName": "true|false"},
    {"name": "--include-builtins", "required": false, "summary": "Include built-in prompts."},
    {"name": "--database", "valueName": "PATH", "required": false, "summary": "Use a specific Tolvane SQLite database instead of the app default."}
  ],
  "output": "QuickPromptBundle JSON."
})json"},
    {"ask send", R"json({
  "path": ["ask", "send"],
  "summary": "Investigate selected recordings through Pi and an explicit direct model provider. The cli provider is unsupported. Experimental Ask is disabled by default. Debug builds require --enable-ask-workspace; Release builds reject Ask even with that flag, before database or provider access.",
  "readOnly": false,
  "jsonMode": "default; --stream for NDJSON",
  "arguments": [
    {"name": "id", "required": true, "summary": "Full UUID."}
  ],
  "options": [
    {"name": "--database", "valueName": "PATH", "required": false, "summary": "Use a specific Tolvane SQLite database instead of the app default."},
    {"name": "--enable-ask-workspace", "required": false, "summary": "Opt in to experimental Ask in a Debug build. Release builds always reject Ask."},
    {"name": "--revision", "required": true, "summary": "Expected revision.", "valueName": "N"},
    {"name": "--question", "required": true, "summary": "Question to investigate.", "valueName": "TEXT"},
    {"name": "--allow-remote", "required": false, "summary": "Permit sending selected context to this remote provider."},
    {"name": "--stream", "required": false, "summary": "Emit activity/phase/step/text/final conversation events as NDJSON. Ignore unknown event types."},
    {"name": "--provider", "valueName": "ID", "required": true, "summary": "LLM provider: anthropic, openai, openaiCompatible, gemini, openrouter, moonshot, deepseek, qwen, zai, minimax, ollama, lmstudio, appleIntelligence, or cli."},
    {"name": "--api-key", "valueName": "KEY", "required": false, "summary": "API key literal; prefer --api-key-env for scripts."},
    {"name": "--api-key-env", "valueName": "ENV", "required": false, "summary": "Environment variable containing the API key."},
    {"name": "--model", "valueName": "MODEL", "required": false, "summary": "Provider model name."},
    {"name": "--base-url", "valueName": "URL", "required": false, "summary": "Provider base URL override."},
    {"name": "--allow-insecure-http", "required": false, "summary": "Allow non-loopback http:// base URLs intentionally."},
    {"name": "--command", "valueName": "COMMAND", "required": false, "summary": "CLI command for the cli provider."},
    {"name": "--local", "required": false, "summary": "Mark provider as local for context budgeting."}
  ],
  "output": "Updated AskConversation; terminal message status complete, failed, cancelled, or incomplete. Any non-complete answer exits 1."
})json"},
    {"spec", R"json({
  "path": ["spec"],
  "summary": "Print this machine-readable CLI contract.",
  "readOnly": true,
  "jsonMode": "--json",
  "arguments": [],
  "options": [],
  "output": "CLISpec object."
})json"},
    {"vocab words add", R"json({
  "path": ["vocab", "words", "add"],
  "summary": "Add a custom word or correction.",
  "readOnly": false,
  "jsonMode": "--json",
  "arguments": [
    {"name": "word", "required": true, "summary": "Word or phrase to match."},
    {"name": "replacement", "required": false, "summary": "Replacement text; omit for a vocabulary anchor that can boost supported Parakeet TDT recognition."}
  ],
  "options": [
    {"name": "--database", "valueName": "PATH", "required": false, "summary": "Use a specific Tolvane SQLite database instead of the app default."}
  ],
  "output": "Write result with the saved CustomWord, including id, when --json is used."
})json"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(entry(c.path), json::parse(c.expected)) << c.path;
    }
}

}  // namespace
}  // namespace tolvane
