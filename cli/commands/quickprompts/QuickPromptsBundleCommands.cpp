#include "cli/commands/quickprompts/QuickPromptsBundleCommands.hpp"

#include "cli/contract/ArgumentParserError.hpp"
#include "cli/contract/CLIEnvelope.hpp"
#include "cli/contract/CLIJSON.hpp"
#include "cli/contract/QuickPromptCLIError.hpp"
#include "cli/services/CLISharedServices.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/prompts/QuickPromptBundle.hpp"
#include "core/prompts/QuickPromptRepository.hpp"
#include "platform/fs/FileError.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/UniqueFd.hpp"
#include "platform/text/Text.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tolvane {

namespace {

constexpr const char* quickPromptBundlePinnedHelp = "Filter by pin state: true = pinned only, false = unpinned only.";

// One line of standard input without its line feed; none at end of input.
std::optional<std::string> readQuickPromptAnswerLine() {
    std::string line;
    char byte = 0;
    for (;;) {
        const auto count = ::read(STDIN_FILENO, &byte, 1);
        if (count == 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (byte == '\n') return line;
        line.push_back(byte);
    }
}

void writeQuickPromptExportInPlace(const std::filesystem::path& destination, std::string_view data) {
    const platform::UniqueFd fd(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) platform::throwFileError("write", destination);
    platform::writeAll(fd.get(), data, destination);
}

}  // namespace

void writeQuickPromptExport(const std::filesystem::path& destination, std::string_view data,
                            const std::string& typedPath, const QuickPromptExportWriter& writer) {
    try {
        std::optional<platform::ReplacementFile> file;
        try {
            file.emplace(destination);
        } catch (const platform::FileError&) {
            // No temporary file can be made beside it (a folder the user may
            // not write to, say): the file itself is written over.
            writeQuickPromptExportInPlace(destination, data);
            return;
        }
        if (writer) {
            writer(*file, data);
        } else {
            file->write(data);
        }
        file->commit();
    } catch (...) {
        throw QuickPromptCLIError::writeFailed(typedPath, cliErrorDescription(std::current_exception()));
    }
}

// ---------------------------------------------------------------- restore-defaults

CommandConfiguration QuickPromptsRestoreDefaultsCommand::configuration() const {
    return {.commandName = "restore-defaults",
            .abstract =
                "Reset built-in quick prompts to canonical values (preserves visibility, leaves customs alone)."};
}

void QuickPromptsRestoreDefaultsCommand::defineArguments(ArgumentSet& arguments) {
    arguments.option("--id", id_, {.help = "Limit restore to a single built-in by ID."});
    defineSharedOptions(arguments);
}

void QuickPromptsRestoreDefaultsCommand::runBody() {
    auto& repo = repository();
    if (!id_) {
        repo.restoreBuiltInDefaults();
        if (json()) {
            printJSON({{"ok", true}});
        } else {
            printOut("Restored all built-in defaults.");
        }
        return;
    }
    const auto prompt = findQuickPrompt(*id_, repo);
    if (!prompt.isBuiltIn) {
        throw ValidationError("'" + prompt.label + "' is not a built-in quick prompt; nothing to restore.");
    }
    repo.restoreBuiltInDefault(prompt.id);
    if (json()) {
        printJSON({{"ok", true}, {"id", prompt.id.uuidString()}, {"label", prompt.label}});
    } else {
        printOut("Restored '" + prompt.label + "' to built-in defaults.");
    }
}

// ---------------------------------------------------------------- export

CommandConfiguration QuickPromptsExportCommand::configuration() const {
    return {.commandName = "export", .abstract = "Export quick prompts as a versioned JSON bundle."};
}

void QuickPromptsExportCommand::defineArguments(ArgumentSet& arguments) {
    arguments.option("--out", out_, {.help = "Output file path. If omitted, writes JSON to stdout."});
    arguments.option("--pinned", pinned_, parseQuickPromptPinnedFilter,
                     {.help = quickPromptBundlePinnedHelp, .valueName = "true|false"});
    arguments.flag("--include-builtins", includeBuiltins_,
                   {.help = "Include built-in prompts in the export. Default: customs only."});
    defineSharedOptions(arguments, SharedOptionOrder::jsonFirst,
                        "Emit JSON envelope on failure (success always writes the bundle JSON).");
}

void QuickPromptsExportCommand::runBody() {
    std::vector<QuickPrompt> prompts;
    for (auto& prompt : repository().fetchAll()) {
        if (pinned_ && prompt.isPinned != *pinned_) continue;
        if (!includeBuiltins_ && prompt.isBuiltIn) continue;
        prompts.push_back(std::move(prompt));
    }
    const auto text = QuickPromptBundle::fromPrompts(prompts, Date(), std::nullopt).encoded(cliJSONEncoder());
    if (!out_) {
        printOut(text);
        return;
    }
    std::error_code noCurrentFolder;
    std::filesystem::path destination = expandingTildeInPath(*out_);
    if (auto absolute = std::filesystem::absolute(destination, noCurrentFolder); !noCurrentFolder) {
        destination = std::move(absolute);
    }
    if (destination.has_parent_path()) {
        std::error_code ignored;
        std::filesystem::create_directories(destination.parent_path(), ignored);
    }
    writeQuickPromptExport(destination, text, *out_);
    printErr("Wrote " + std::to_string(prompts.size()) + " quick prompt(s) to " + destination.string());
}

// ---------------------------------------------------------------- import

CommandConfiguration QuickPromptsImportCommand::configuration() const {
    return {.commandName = "import", .abstract = "Import a quick prompts bundle from a JSON file."};
}

void QuickPromptsImportCommand::defineArguments(ArgumentSet& arguments) {
    arguments.argument("path", path_, {.help = "Path to the bundle JSON file."});
    arguments.option("--mode", mode_,
                     {.help = "Import mode: merge (default; UPSERT by id, preserve untouched rows) or replace (wipe "
                              "customs, re-seed built-ins, then apply).",
                      .valueName = "merge|replace",
                      .allowedValues = {"merge", "replace"}});
    arguments.flag("--dry-run", dryRun_, {.help = "Show planned changes without writing."});
    arguments.flag("--yes", yes_, {.help = "Skip the confirmation prompt for --mode replace. Implied by --json."});
    defineSharedOptions(arguments);
}

void QuickPromptsImportCommand::runBody() {
    const auto mode = fromRaw<QuickPromptImport::Mode>(mode_).value_or(QuickPromptImport::Mode::merge);
    AppPaths::ensureDirectories();
    std::string data;
    try {
        data = platform::readFile(expandingTildeInPath(path_));
    } catch (const platform::FileError& error) {
        throw QuickPromptCLIError::readFailed(path_, error.description());
    }
    std::optional<QuickPromptBundle> bundle;
    try {
        bundle.emplace(QuickPromptBundle::decode(data));
        bundle->validate();
    } catch (const QuickPromptBundleDecodingError& error) {
        throw QuickPromptCLIError::importSchemaError(error.detail());
    } catch (const QuickPromptBundleError& error) {
        throw QuickPromptCLIError::importSchemaError(error.description());
    }
    if (mode == QuickPromptImport::Mode::replace && !yes_ && !json() && !dryRun_) {
        printErr("About to delete all custom quick prompts and re-seed built-ins, then apply " +
                 std::to_string(bundle->prompts.size()) + " prompt(s) from '" + path_ + "'.");
        printErr("Type 'yes' to continue, anything else to abort:");
        const auto answer = readQuickPromptAnswerLine();
        if (!answer || platform::lowercased(platform::trimmed(*answer)) != "yes") {
            throw QuickPromptCLIError::importCancelled();
        }
    }
    // Only a confirmed, valid bundle opens the database.
    auto& repo = repository();
    const Date now;
    QuickPromptImport::Summary summary;
    try {
        summary = repo.applyImport(bundle->materialized(now), now, mode, dryRun_);
    } catch (const QuickPromptImportError& error) {
        throw QuickPromptCLIError::importSchemaError(error.description());
    }
    if (json()) {
        printJSON({{"ok", true},
                   {"mode", std::string(rawValue(mode))},
                   {"dryRun", dryRun_},
                   {"added", summary.added},
                   {"updated", summary.updated},
                   {"deleted", summary.deleted},
                   {"unchanged", summary.unchanged}});
        return;
    }
    printOut(std::string(dryRun_ ? "[dry-run] " : "") + "added: " + std::to_string(summary.added) +
             ", updated: " + std::to_string(summary.updated) + ", deleted: " + std::to_string(summary.deleted) +
             ", unchanged: " + std::to_string(summary.unchanged));
}

}  // namespace tolvane
