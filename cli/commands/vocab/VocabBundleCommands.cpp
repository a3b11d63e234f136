#include "cli/commands/vocab/VocabBundleCommands.hpp"

#include "cli/commands/vocab/VocabularyBundleSpec.hpp"
#include "cli/contract/CLIEnvelope.hpp"
#include "cli/contract/CLIJSON.hpp"
#include "cli/contract/CLILookupError.hpp"
#include "cli/services/CLISharedServices.hpp"
#include "cli/services/CommandInput.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/foundation/BuildIdentity.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/text/CustomWordRepository.hpp"
#include "core/text/TextSnippetRepository.hpp"
#include "core/text/VocabularyImportExportService.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/text/Text.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

using Service = VocabularyImportExportService;
using Policy = Service::ConflictPolicy;

constexpr const char* databaseHelp = "Path to SQLite database file (defaults to the app database).";
constexpr std::size_t sampledListLimit = 10;

Service makeService(const std::optional<std::string>& database) {
    AppPaths::ensureDirectories();
    const DatabaseManager manager(resolvedDatabasePath(database));
    const auto queue = manager.dbQueue();
    return Service(std::make_shared<CustomWordRepository>(queue), std::make_shared<TextSnippetRepository>(queue),
                   queue, BuildIdentity::current().version, [] { return Date(); });
}

bool isBlankOption(const std::optional<std::string>& value) {
    return !value || platform::isBlank(*value, platform::TrimSet::whitespacesAndNewlines);
}

// "2025-04-18 18:13:20 +0000".
std::string exportedAtText(const Date& date) {
    auto text = date.iso8601String();  // "2025-04-18T18:13:20Z"
    text[10] = ' ';
    text.pop_back();
    return text + " +0000";
}

void printSampledList(const std::string& label, const std::vector<std::string>& items) {
    if (auto line = VocabImportCommand::sampledListLine(label, items)) printOut(*line);
}

void printDryRunHuman(const Service::ImportPreview& preview, Policy policy) {
    printOut("Bundle contents:");
    printOut("  Custom words:   " + std::to_string(preview.wordsTotal));
    printOut("  Text snippets:  " + std::to_string(preview.snippetsTotal));
    if (preview.bundle.appVersion) printOut("  Exported by:    Tolvane " + *preview.bundle.appVersion);
    printOut("  Exported at:    " + exportedAtText(preview.bundle.exportedAt));
    if (policy == Policy::replaceAll) {
        printOut("");
        printOut("Replace-all would remove:");
        if (preview.hasRemovals()) {
            printSampledList("Words", preview.wordsRemoved);
            printSampledList("Snippets", preview.snippetsRemoved);
        } else {
            printOut("  (none)");
        }
        if (preview.learnedWordsPreserved > 0) {
            printOut("  Learned terms kept: " + std::to_string(preview.learnedWordsPreserved));
        }
    }
    printOut("");
    if (preview.hasConflicts()) {
        printOut(std::string("Conflicts (would be ") + (policy == Policy::skip ? "SKIPPED" : "REPLACED") + "):");
        printSampledList("Words", preview.wordConflicts);
        printSampledList("Snippets", preview.snippetConflicts);
        printSampledList("Duplicate words in file", preview.duplicateWords);
        printSampledList("Duplicate snippets in file", preview.duplicateSnippets);
    } else {
        printOut("No conflicts. All entries are new.");
    }
    printOut("");
    printOut("(dry-run — nothing was written)");
}

nlohmann::json dryRunReport(const Service::ImportPreview& preview, Policy policy) {
    const bool removals = policy == Policy::replaceAll;
    return {
        {"ok", true},
        {"wordsTotal", preview.wordsTotal},
        {"snippetsTotal", preview.snippetsTotal},
        {"wordConflicts", preview.wordConflicts},
        {"snippetConflicts", preview.snippetConflicts},
        {"duplicateWords", preview.duplicateWords},
        {"duplicateSnippets", preview.duplicateSnippets},
        {"wordsRemoved", removals ? preview.wordsRemoved : std::vector<std::string>{}},
        {"snippetsRemoved", removals ? preview.snippetsRemoved : std::vector<std::string>{}},
        {"learnedWordsPreserved", removals ? preview.learnedWordsPreserved : 0},
        {"policy", std::string(rawValue(policy))},
    };
}

void printCountBlock(const char* title, std::int64_t added, std::int64_t replaced, std::int64_t skipped,
                     std::int64_t removed) {
    printOut(title);
    printOut("  Added:    " + std::to_string(added));
    if (replaced > 0) printOut("  Replaced: " + std::to_string(replaced));
    if (skipped > 0) printOut("  Skipped:  " + std::to_string(skipped) + " (already existed)");
    if (removed > 0) printOut("  Removed:  " + std::to_string(removed));
}

}  // namespace

// ---------------------------------------------------------------- vocabulary (hidden)

CommandConfiguration VocabLegacyVocabularyCommand::configuration() const {
    return {
        .commandName = "vocabulary",
        .abstract = "Deprecated compatibility path for flow vocabulary export/import/schema.",
        .discussion = "Use `vocab export`, `vocab import`, or `vocab schema` instead.",
        .shouldDisplay = false,
        .subcommands = {commandFactory<VocabExportCommand>(), commandFactory<VocabImportCommand>(),
                        commandFactory<VocabSchemaCommand>()},
    };
}

// ---------------------------------------------------------------- export

CommandConfiguration VocabExportCommand::configuration() const {
    return {
        .commandName = "export",
        .abstract = "Write the current vocabulary as a JSON bundle to a file or stdout.",
        .discussion = "Output is a `tolvane.vocabulary` v1 bundle. Run\n`vocab schema` for the full format. Only manual "
                      "custom\nwords are exported (learned words regenerate per-machine).",
    };
}

void VocabExportCommand::defineArguments(ArgumentSet& arguments) {
    arguments.option("-o,--output", output_, {.help = "Output file path. Omit to write to stdout."});
    arguments.option("--database", database_, {.help = databaseHelp});
}

void VocabExportCommand::run() {
    const auto result = makeService(database_).exportBundleData();
    if (isBlankOption(output_)) {
        printOut(result.data);
        return;
    }
    const std::filesystem::path destination = expandingTildeInPath(*output_);
    if (destination.has_parent_path()) platform::createDirectories(destination.parent_path());
    platform::replaceItem(destination, result.data);
    printErr("Exported " + std::to_string(result.bundle.customWords.size()) + " word(s) and " +
             std::to_string(result.bundle.textSnippets.size()) + " snippet(s) to " + destination.string());
}

// ---------------------------------------------------------------- import

CommandConfiguration VocabImportCommand::configuration() const {
    return {
        .commandName = "import",
        .abstract = "Read a JSON vocabulary bundle and apply it to the database.",
        .discussion =
            "Reads a `tolvane.vocabulary` v1 bundle from the given file or\nstdin. By default, duplicate entries "
            "(matched case-insensitively\non `word` / `trigger`) are SKIPPED — pass `--policy replace` to\noverwrite "
            "matching entries, or `--policy replace-all` to remove\nmanual words and snippets that aren't in the file "
            "first. Learned\nrecognition terms that aren't in the file stay. Pass `--dry-run`\nto see counts without "
            "writing.",
    };
}

void VocabImportCommand::defineArguments(ArgumentSet& arguments) {
    arguments.option("-i,--input", input_, {.help = "Input file path. Omit to read from stdin."});
    arguments.option("--policy", policy_,
                     {.help = "Conflict policy: skip (default), replace matching entries, or replace-all (reset then "
                              "import).",
                      .allowedValues = {"skip", "replace", "replace-all"}});
    arguments.flag("--dry-run", dryRun_, {.help = "Decode + report counts without writing to the database."});
    arguments.flag("--json", json_, {.help = "Emit machine-readable JSON instead of human-readable output."});
    arguments.option("--database", database_, {.help = databaseHelp});
}

void VocabImportCommand::run() {
    try {
        runBody();
    } catch (const ExitCode&) {
        throw;
    } catch (const CleanExit&) {
        throw;
    } catch (...) {
        rethrowWithOptionalJSONEnvelope(std::current_exception(), json_);
    }
}

void VocabImportCommand::runBody() {
    const auto policy = fromRaw<Policy>(policy_).value_or(Policy::skip);
    const auto service = makeService(database_);
    std::string data;
    if (!isBlankOption(input_)) {
        data = platform::readFile(expandingTildeInPath(*input_));
    } else {
        data = readStandardInput();
        if (data.empty()) throw CLIInputError::empty();
    }
    const auto preview = service.decodePreview(data);
    if (policy == Policy::replaceAll && preview.wordsTotal == 0 && preview.snippetsTotal == 0) {
        throw Service::ImportError::emptyReplaceAll();
    }
    if (dryRun_) {
        if (json_) {
            printJSON(dryRunReport(preview, policy));
        } else {
            printDryRunHuman(preview, policy);
        }
        return;
    }
    const auto result = service.apply(preview, policy);
    if (json_) {
        printJSON({
            {"ok", true},
            {"wordsAdded", result.wordsAdded},
            {"wordsReplaced", result.wordsReplaced},
            {"wordsSkipped", result.wordsSkipped},
            {"snippetsAdded", result.snippetsAdded},
            {"snippetsReplaced", result.snippetsReplaced},
            {"snippetsSkipped", result.snippetsSkipped},
            {"wordsRemoved", result.wordsRemoved},
            {"snippetsRemoved", result.snippetsRemoved},
            {"policy", std::string(rawValue(policy))},
        });
        return;
    }
    printCountBlock("Custom words:", result.wordsAdded, result.wordsReplaced, result.wordsSkipped,
                    result.wordsRemoved);
    printCountBlock("Text snippets:", result.snippetsAdded, result.snippetsReplaced, result.snippetsSkipped,
                    result.snippetsRemoved);
}

std::optional<std::string> VocabImportCommand::sampledListLine(const std::string& label,
                                                               const std::vector<std::string>& items) {
    if (items.empty()) return std::nullopt;
    std::string line = "  " + label + " (" + std::to_string(items.size()) + "): ";
    for (std::size_t i = 0; i < items.size() && i < sampledListLimit; ++i) {
        if (i > 0) line += ", ";
        line += "\"" + items[i] + "\"";
    }
    if (items.size() > sampledListLimit) line += ", and " + std::to_string(items.size() - sampledListLimit) + " more";
    return line;
}

// ---------------------------------------------------------------- schema

CommandConfiguration VocabSchemaCommand::configuration() const {
    return {
        .commandName = "schema",
        .abstract = "Print the vocabulary bundle JSON schema and an example.",
        .discussion = "Use this when asking a coding agent to produce a bundle. The\noutput is plain text + JSON "
                      "example so an LLM can read it\ndirectly. Pass `--json` to get a structured spec object instead.",
    };
}

void VocabSchemaCommand::defineArguments(ArgumentSet& arguments) {
    arguments.flag("--json", json_, {.help = "Emit a JSON spec object instead of human-readable text."});
}

void VocabSchemaCommand::run() {
    if (json_) {
        printJSON(VocabularyBundleSpec::current().toJSON());
    } else {
        printOut(VocabularyBundleSpec::humanReadable());
    }
}

}  // namespace tolvane
