#include "cli/commands/vocab/VocabularyBundleSpec.hpp"

#include "base/Error.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

const Date exampleDate = Date::fromSecondsSince1970(1745000000);

// The human text up to the example, cut where the identifier and version go.
constexpr const char* humanTitle = R"TEXT(Tolvane Vocabulary Bundle — JSON Schema (v)TEXT";
constexpr const char* humanAfterTitle = R"TEXT()
=====================================================================

File identity
  schema:   ")TEXT";
constexpr const char* humanAfterSchema = R"TEXT("   (must match)
  version:  )TEXT";
constexpr const char* humanRest = R"TEXT(               (importer rejects newer versions)

Top-level fields
  schema        string         required   format identifier
  version       integer        required   bundle format version
  exportedAt    ISO-8601       required   when this file was generated
  appVersion    string         optional   Tolvane version that wrote it
  customWords   CustomWord[]   required   word correction rules
  textSnippets  TextSnippet[]  required   trigger → expansion shortcuts

CustomWord
  word          string         required   what Parakeet emits; trimmed, non-empty
  replacement   string|null    optional   trimmed substitute (blank = null)
  isEnabled     boolean        required   active by default
  createdAt     ISO-8601|null  optional   original creation time

TextSnippet
  trigger       string         required   natural spoken phrase; trimmed, non-empty
  expansion     string         required   pasted text; trimmed, non-empty; real \n becomes a newline
  isEnabled     boolean        required   active by default
  action        "return"|null  optional   keystroke after paste (only "return" or null)
  createdAt     ISO-8601|null  optional   original creation time

Tips for generating bundles
  • Match by `word` / `trigger` is case-insensitive — don't include
    both "Quarlo" and "quarlo"; the importer will treat them as one.
  • Triggers are heard as natural speech. Use phrases like "my email",
    not "addr" or "sig".
  • For multi-line expansions, use real \n in the JSON string.
  • Do not include blank words, triggers, or expansions; import rejects
    those the same way manual entry does.
  • UUIDs are NOT in this format — they're generated on import.

Round-trip
  # Generate template:
  tolvane-cli vocab export > template.json
  # ...edit it...
  tolvane-cli vocab import --input template.json --dry-run
  tolvane-cli vocab import --input template.json
  tolvane-cli vocab import --input template.json --policy replace-all

Example
-------
)TEXT";

}  // namespace

VocabularyBundle VocabularyBundleSpec::exampleBundle() {
    return VocabularyBundle(
        exampleDate, "0.6.0",
        {
            {"kubernetes", "Kubernetes", true, exampleDate},
            {"Tolvane", std::nullopt, true, exampleDate},
            {"centre", "centre", true, exampleDate},
        },
        {
            {"my address", "123 Main St\nSan Francisco, CA 94110", true, std::nullopt, exampleDate},
            {"send message", "thanks!", true, KeyAction::returnKey, exampleDate},
        });
}

VocabularyBundleSpec VocabularyBundleSpec::current() {
    const std::string schema(VocabularyBundle::schemaIdentifier);
    const std::string version = std::to_string(VocabularyBundle::currentVersion);
    const std::string createdAt = "Original creation time. Optional; defaults to import time when omitted.";
    return {
        .schema = schema,
        .version = VocabularyBundle::currentVersion,
        .description =
            "Portable backup of a Tolvane user's vocabulary. Includes custom-word corrections (used by the Clean "
            "text-processing pipeline) and text snippets (trigger phrase → expansion text). UUIDs are "
            "intentionally omitted: they are generated at import time. The `.learned` source is intentionally "
            "omitted: it regenerates per-machine.",
        .fields =
            {
                {"schema", "string", true, "Always \"" + schema + "\". Used to detect non-bundle JSON files."},
                {"version", "integer", true, "Format version. Current: " + version + ". Importer rejects newer versions."},
                {"exportedAt", "ISO-8601 date-time", true, "When the bundle was generated. Shown in the import preview."},
                {"appVersion", "string", false, "Tolvane version that produced the bundle. Optional but recommended."},
                {"customWords", "array of CustomWord", true,
                 "Word-correction rules applied during the Clean pipeline. Match is case-insensitive."},
                {"customWords[].word", "string", true,
                 "The raw token Parakeet emits (often misspelled or wrong-cased). Leading/trailing whitespace is "
                 "trimmed; empty values are rejected."},
                {"customWords[].replacement", "string or null", false,
                 "What to substitute. Blank strings are treated as null."},
                {"customWords[].isEnabled", "boolean", true,
                 "Whether the rule is active by default. Disabled entries import disabled."},
                {"customWords[].createdAt", "ISO-8601 date-time or null", false, createdAt},
                {"textSnippets", "array of TextSnippet", true,
                 "Trigger → expansion shortcuts. The trigger is what you say; the expansion is what gets pasted."},
                {"textSnippets[].trigger", "string", true,
                 "Spoken trigger phrase (e.g. \"my address\"). Leading/trailing whitespace is trimmed; empty values "
                 "are rejected."},
                {"textSnippets[].expansion", "string", true,
                 "Replacement text. Leading/trailing spaces are trimmed; empty values are rejected. Real newline "
                 "characters in JSON (\\n) become line breaks."},
                {"textSnippets[].isEnabled", "boolean", true, "Whether the snippet is active."},
                {"textSnippets[].action", "string or null", false,
                 "Optional keystroke to send after pasting. Currently only \"return\" is supported. null means no "
                 "action."},
                {"textSnippets[].createdAt", "ISO-8601 date-time or null", false, createdAt},
            },
        .example = exampleBundle(),
    };
}

std::string VocabularyBundleSpec::humanReadable() {
    const std::string version = std::to_string(VocabularyBundle::currentVersion);
    std::string text = humanTitle + version + humanAfterTitle + std::string(VocabularyBundle::schemaIdentifier) +
                       humanAfterSchema + version + humanRest;
    try {
        text += exampleBundle().encoded();
    } catch (const Error&) {
        text += "{}";
    }
    return text;
}

nlohmann::json VocabularyBundleSpec::toJSON() const {
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& field : fields) {
        rows.push_back({{"path", field.path}, {"type", field.type}, {"required", field.required},
                        {"description", field.description}});
    }
    return {{"schema", schema}, {"version", version}, {"description", description}, {"fields", std::move(rows)},
            {"example", example.toJSON()}};
}

}  // namespace tolvane
