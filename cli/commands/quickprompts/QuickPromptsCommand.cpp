#include "cli/commands/quickprompts/QuickPromptsCommand.hpp"

#include "cli/commands/quickprompts/QuickPromptsBundleCommands.hpp"
#include "cli/contract/ArgumentParserError.hpp"
#include "cli/contract/CLIJSON.hpp"
#include "cli/contract/CLILookupError.hpp"
#include "cli/contract/QuickPromptCLIError.hpp"
#include "cli/services/CLIRecordLookup.hpp"
#include "cli/services/CommandInput.hpp"
#include "core/app/AppStack.hpp"
#include "core/prompts/QuickPromptRepository.hpp"
#include "platform/fs/FileError.hpp"
#include "platform/text/Text.hpp"

#include <nlohmann/json.hpp>

#include <vector>

namespace tolvane {

namespace {

constexpr const char* quickPromptArgumentHelp = "Quick prompt ID, ID prefix, or label.";
constexpr const char* quickPromptPinnedFilterHelp = "Filter by pin state: true = pinned only, false = unpinned only.";

std::string trimmedQuickPromptText(std::string_view text) { return platform::trimmed(text); }

// The first 8 characters of the upper-case id.
std::string shortQuickPromptID(const QuickPrompt& prompt) { return prompt.id.uuidString().substr(0, 8); }

nlohmann::json quickPromptWriteResult(const QuickPrompt& prompt) {
    return {{"ok", true}, {"prompt", prompt.toJSON(cliJSONEncoder())}};
}

// The row as stored now, else `fallback`.
QuickPrompt storedQuickPrompt(QuickPromptRepositoryProtocol& repo, const QuickPrompt& fallback) {
    auto stored = repo.fetch(fallback.id);
    return stored ? std::move(*stored) : fallback;
}

}  // namespace

QuickPrompt findQuickPrompt(std::string_view idOrLabel, QuickPromptRepositoryProtocol& repo) {
    const std::string text = trimmedQuickPromptText(idOrLabel);
    if (text.empty()) throw CLILookupError::emptyID();
    if (const auto id = UUID::fromString(text)) {
        if (auto found = repo.fetch(*id)) return std::move(*found);
    }
    const auto all = repo.fetchAll();
    const std::string key = platform::lowercased(text);
    if (looksLikeUUIDPrefix(key)) {
        std::vector<const QuickPrompt*> matches;
        for (const auto& prompt : all) {
            if (prompt.id.lowercasedString().starts_with(key)) matches.push_back(&prompt);
        }
        if (matches.size() == 1) return *matches.front();
        if (matches.size() > 1) {
            throw CLILookupError::ambiguous("Multiple quick prompts match '" + text +
                                            "' as ID prefix. Be more specific.");
        }
    }
    std::vector<const QuickPrompt*> labelled;
    for (const auto& prompt : all) {
        if (platform::lowercased(prompt.label) == key) labelled.push_back(&prompt);
    }
    if (labelled.size() == 1) return *labelled.front();
    if (labelled.size() > 1) {
        throw CLILookupError::ambiguous("Multiple quick prompts labeled '" + text + "'. Use ID instead.");
    }
    if (auto shortPrefix = shortUUIDPrefixErrorIfApplicable(text)) throw *shortPrefix;
    throw CLILookupError::notFound("No quick prompt matching '" + text + "'");
}

std::string renderQuickPromptBadges(const QuickPrompt& prompt) {
    std::string items = prompt.isPinned ? "pinned" : "unpinned";
    if (prompt.isBuiltIn) items += ", built-in";
    if (!prompt.isVisible) items += ", hidden";
    if (prompt.groupLabel) items += ", group: " + *prompt.groupLabel;
    return "  [" + items + "]";
}

std::optional<bool> parseQuickPromptPinnedFilter(std::string_view text) {
    if (text == "true") return true;
    if (text == "false") return false;
    return std::nullopt;
}

// ---------------------------------------------------------------- group

CommandConfiguration QuickPromptsCommand::configuration() const {
    return {
        .commandName = "quick-prompts",
        .abstract = "Manage the live meeting Ask tab quick prompts.",
        .subcommands = {commandFactory<QuickPromptsListCommand>(), commandFactory<QuickPromptsShowCommand>(),
                        commandFactory<QuickPromptsAddCommand>(), commandFactory<QuickPromptsSetCommand>(),
                        commandFactory<QuickPromptsDeleteCommand>(), commandFactory<QuickPromptsPinCommand>(),
                        commandFactory<QuickPromptsUnpinCommand>(),
                        commandFactory<QuickPromptsRestoreDefaultsCommand>(),
                        commandFactory<QuickPromptsExportCommand>(), commandFactory<QuickPromptsImportCommand>()},
        .defaultSubcommand = "list",
    };
}

QuickPromptRepositoryProtocol& QuickPromptsSubcommand::repository() {
    if (!repository_) repository_ = std::make_shared<QuickPromptRepository>(app().database());
    return *repository_;
}

// ---------------------------------------------------------------- list

CommandConfiguration QuickPromptsListCommand::configuration() const {
    return {.commandName = "list", .abstract = "List quick prompts."};
}

void QuickPromptsListCommand::defineArguments(ArgumentSet& arguments) {
    arguments.option("--pinned", pinned_, parseQuickPromptPinnedFilter,
                     {.help = quickPromptPinnedFilterHelp, .valueName = "true|false"});
    arguments.flag("--visible-only", visibleOnly_, {.help = "Only visible prompts."});
    defineSharedOptions(arguments);
}

void QuickPromptsListCommand::runBody() {
    std::vector<QuickPrompt> prompts;
    for (auto& prompt : repository().fetchAll()) {
        if (pinned_ && prompt.isPinned != *pinned_) continue;
        if (visibleOnly_ && !prompt.isVisible) continue;
        prompts.push_back(std::move(prompt));
    }
    if (json()) {
        auto list = nlohmann::json::array();
        for (const auto& prompt : prompts) list.push_back(prompt.toJSON(cliJSONEncoder()));
        printJSON(list);
        return;
    }
    if (prompts.empty()) {
        printOut("No quick prompts found.");
        return;
    }
    for (const auto& prompt : prompts) {
        printOut(shortQuickPromptID(prompt) + "  " + prompt.label + renderQuickPromptBadges(prompt));
    }
    printOut("");
    printOut(std::to_string(prompts.size()) + " quick prompt(s)");
}

// ---------------------------------------------------------------- show

CommandConfiguration QuickPromptsShowCommand::configuration() const {
    return {.commandName = "show", .abstract = "Show a quick prompt's full content."};
}

void QuickPromptsShowCommand::defineArguments(ArgumentSet& arguments) {
    arguments.argument("quick-prompt", idOrLabel_, {.help = quickPromptArgumentHelp});
    defineSharedOptions(arguments);
}

void QuickPromptsShowCommand::runBody() {
    const auto prompt = findQuickPrompt(idOrLabel_, repository());
    if (json()) {
        printJSON(prompt.toJSON(cliJSONEncoder()));
        return;
    }
    printOut("ID:        " + prompt.id.uuidString());
    printOut(std::string("Pinned:    ") + (prompt.isPinned ? "yes" : "no"));
    printOut("Label:     " + prompt.label + renderQuickPromptBadges(prompt));
    if (prompt.groupLabel) printOut("Group:     " + *prompt.groupLabel);
    printOut("Updated:   " + prompt.updatedAt.iso8601String());
    printOut("");
    printOut(prompt.prompt);
}

// ---------------------------------------------------------------- add

CommandConfiguration QuickPromptsAddCommand::configuration() const {
    return {.commandName = "add", .abstract = "Add a custom quick prompt."};
}

void QuickPromptsAddCommand::defineArguments(ArgumentSet& arguments) {
    arguments.option("--label", label_, {.help = "Display label shown on the pill (short).", .required = true});
    arguments.option("--prompt", prompt_,
                     {.help = "Full prompt body sent to the LLM. Mutually exclusive with --from-file."});
    arguments.option("--from-file", fromFile_, {.help = "Path to a file containing the prompt body."});
    arguments.option("--group", group_, {.help = "Optional group label (e.g. CATCH UP, CAPTURE, CHALLENGE)."});
    arguments.flag("--hidden", hidden_, {.help = "Insert as hidden (visibility off)."});
    arguments.flag("--pinned", pinned_, {.help = "Pin immediately to the after-response strip."});
    defineSharedOptions(arguments);
}

void QuickPromptsAddCommand::validate() {
    if (prompt_ && fromFile_) throw ValidationError("--prompt and --from-file are mutually exclusive");
    if (platform::isBlank(label_)) throw ValidationError("--label must not be empty");
}

void QuickPromptsAddCommand::runBody() {
    std::string body;
    if (prompt_) {
        body = *prompt_;
    } else if (fromFile_) {
        try {
            body = readTextFile(*fromFile_);
        } catch (const platform::FileError& error) {
            throw QuickPromptCLIError::readFailed(*fromFile_, error.description());
        }
    } else {
        body = readStandardInput();
        if (!isValidUTF8(body)) body.clear();
    }
    if (platform::isBlank(body)) throw QuickPromptCLIError::emptyBody();
    std::optional<std::string> group;
    if (group_) {
        if (auto trimmed = trimmedQuickPromptText(*group_); !trimmed.empty()) group = std::move(trimmed);
    }
    const Date now;
    const QuickPrompt built{.id = UUID(),
                            .label = trimmedQuickPromptText(label_),
                            .prompt = std::move(body),
                            .groupLabel = std::move(group),
                            .sortOrder = 0,
                            .isVisible = !hidden_,
                            .isPinned = false,
                            .isBuiltIn = false,
                            .createdAt = now,
                            .updatedAt = now};
    auto& repo = repository();
    repo.save(built);
    if (pinned_) (void)repo.setPinned(built.id, true);
    const auto stored = storedQuickPrompt(repo, built);
    if (json()) {
        printJSON(quickPromptWriteResult(stored));
        return;
    }
    printOut("Added quick prompt '" + stored.label + "' (" + shortQuickPromptID(stored) + ")");
}

// ---------------------------------------------------------------- set

CommandConfiguration QuickPromptsSetCommand::configuration() const {
    return {.commandName = "set", .abstract = "Update a quick prompt's fields or visibility."};
}

void QuickPromptsSetCommand::defineArguments(ArgumentSet& arguments) {
    arguments.argument("quick-prompt", idOrLabel_, {.help = quickPromptArgumentHelp});
    arguments.option("--label", label_, {.help = "Replace the display label."});
    arguments.option("--prompt", prompt_, {.help = "Replace the prompt body."});
    arguments.option("--group", group_, {.help = "Replace the group label. Pass empty string to clear."});
    arguments.option("--sort-order", sortOrder_, {.help = "Replace the sort order (integer; lower = earlier)."});
    arguments.flag("--visible", visible_, {.help = "Make visible."});
    arguments.flag("--hidden", hidden_, {.help = "Hide."});
    defineSharedOptions(arguments);
}

void QuickPromptsSetCommand::validate() {
    if (visible_ && hidden_) throw ValidationError("--visible and --hidden are mutually exclusive");
    if (label_ && platform::isBlank(*label_)) throw ValidationError("--label must not be empty");
    if (prompt_ && platform::isBlank(*prompt_)) throw ValidationError("--prompt must not be empty");
    if (!label_ && !prompt_ && !group_ && !sortOrder_ && !visible_ && !hidden_) {
        throw ValidationError(
            "specify at least one field to change (--label / --prompt / --group / --sort-order / --visible / "
            "--hidden)");
    }
}

void QuickPromptsSetCommand::runBody() {
    auto& repo = repository();
    auto prompt = findQuickPrompt(idOrLabel_, repo);
    if (label_) prompt.label = trimmedQuickPromptText(*label_);
    if (prompt_) prompt.prompt = *prompt_;
    if (group_) {
        auto trimmed = trimmedQuickPromptText(*group_);
        prompt.groupLabel = trimmed.empty() ? std::nullopt : std::optional<std::string>(std::move(trimmed));
    }
    if (sortOrder_) prompt.sortOrder = *sortOrder_;
    if (visible_) prompt.isVisible = true;
    if (hidden_) prompt.isVisible = false;
    prompt.updatedAt = Date();
    repo.save(prompt);
    const auto stored = storedQuickPrompt(repo, prompt);
    if (json()) {
        printJSON(quickPromptWriteResult(stored));
        return;
    }
    printOut("Updated '" + stored.label + "':" + renderQuickPromptBadges(stored));
}

// ---------------------------------------------------------------- delete

CommandConfiguration QuickPromptsDeleteCommand::configuration() const {
    return {.commandName = "delete", .abstract = "Delete a custom quick prompt (built-ins cannot be deleted)."};
}

void QuickPromptsDeleteCommand::defineArguments(ArgumentSet& arguments) {
    arguments.argument("quick-prompt", idOrLabel_, {.help = quickPromptArgumentHelp});
    defineSharedOptions(arguments);
}

void QuickPromptsDeleteCommand::runBody() {
    auto& repo = repository();
    const auto prompt = findQuickPrompt(idOrLabel_, repo);
    if (prompt.isBuiltIn) throw QuickPromptCLIError::cannotDeleteBuiltIn(prompt.label);
    if (!repo.remove(prompt.id)) throw QuickPromptCLIError::deleteFailed(prompt.label);
    if (json()) {
        printJSON({{"ok", true}, {"id", prompt.id.uuidString()}, {"label", prompt.label}});
        return;
    }
    printOut("Deleted quick prompt '" + prompt.label + "'");
}

// ---------------------------------------------------------------- pin, unpin

void QuickPromptsPinningCommand::defineArguments(ArgumentSet& arguments) {
    arguments.argument("quick-prompt", idOrLabel_, {.help = quickPromptArgumentHelp});
    defineSharedOptions(arguments);
}

void QuickPromptsPinningCommand::runBody() {
    auto& repo = repository();
    const auto prompt = findQuickPrompt(idOrLabel_, repo);
    if (repo.setPinned(prompt.id, pin_) == SetPinnedResult::notFound) {
        throw CLILookupError::notFound("Quick prompt '" + prompt.label + "' no longer exists.");
    }
    QuickPrompt stored = prompt;
    try {
        stored = storedQuickPrompt(repo, prompt);
    } catch (const std::exception&) {
        // The pin is saved; the record found before stands in for the re-read.
    }
    if (json()) {
        printJSON(quickPromptWriteResult(stored));
        return;
    }
    printOut(std::string(pin_ ? "Pinned '" : "Unpinned '") + stored.label + "'" + renderQuickPromptBadges(stored));
}

CommandConfiguration QuickPromptsPinCommand::configuration() const {
    return {.commandName = "pin", .abstract = "Pin a quick prompt to the after-response strip."};
}

CommandConfiguration QuickPromptsUnpinCommand::configuration() const {
    return {.commandName = "unpin", .abstract = "Unpin a quick prompt from the after-response strip."};
}

}  // namespace tolvane
