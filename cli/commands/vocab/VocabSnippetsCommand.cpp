#include "cli/commands/vocab/VocabSnippetsCommand.hpp"

#include "cli/commands/vocab/VocabCommand.hpp"
#include "cli/commands/vocab/VocabError.hpp"
#include "cli/contract/ArgumentParserError.hpp"
#include "cli/contract/CLIJSON.hpp"
#include "core/app/AppStack.hpp"
#include "core/text/TextSnippetRepository.hpp"
#include "platform/text/Text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace tolvane {
namespace {

constexpr std::size_t minimumIDPrefixLength = 4;

std::string shortID(const UUID& id) { return id.uuidString().substr(0, 8); }

void printWriteResult(const TextSnippet& snippet) {
    printJSON({{"ok", true}, {"snippet", snippet.toJSON(cliJSONEncoder())}});
}

std::string sayLine(const TextSnippet& snippet) {
    return "Say \"" + snippet.trigger + "\" -> " + snippet.expansion;
}

std::string snippetLine(const TextSnippet& snippet) {
    std::string line = snippet.isEnabled ? "[+] " : "[-] ";
    line += sayLine(snippet);
    if (snippet.useCount > 0) line += "  (used " + std::to_string(snippet.useCount) + "x)";
    line += "  (" + shortID(snippet.id) + ")";
    return line;
}

// Spaces and tabs trimmed (line breaks kept), each typed backslash-n a line break.
std::string typedExpansion(std::string_view value) {
    std::string text = platform::trimmed(value, platform::TrimSet::whitespaces);
    for (auto at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", at + 1)) {
        text.replace(at, 2, 1, '\n');
    }
    return text;
}

}  // namespace

// ---------------------------------------------------------------- group

CommandConfiguration VocabSnippetsCommand::configuration() const {
    return {
        .commandName = "snippets",
        .abstract = "Manage text snippets.",
        .subcommands = {commandFactory<ListSnippets>(), commandFactory<AddSnippet>(), commandFactory<EditSnippet>(),
                        commandFactory<DeleteSnippet>()},
        .defaultSubcommand = "list",
    };
}

TextSnippet VocabSnippetsCommand::resolveSnippet(const std::string& id, const std::vector<TextSnippet>& snippets,
                                                 std::size_t minimumPrefixLength) {
    std::vector<UUID> ids;
    for (const auto& snippet : snippets) ids.push_back(snippet.id);
    return snippets[resolveVocabularyID(id, ids, minimumPrefixLength, "snippet", "snippets")];
}

// ---------------------------------------------------------------- list

CommandConfiguration VocabSnippetsCommand::ListSnippets::configuration() const {
    return {.commandName = "list", .abstract = "List all text snippets."};
}

void VocabSnippetsCommand::ListSnippets::defineArguments(ArgumentSet& arguments) { defineSharedOptions(arguments); }

void VocabSnippetsCommand::ListSnippets::runBody() {
    TextSnippetRepository& repository = *app().textSnippetRepository();
    const auto snippets = repository.fetchAll();
    if (json()) {
        nlohmann::json array = nlohmann::json::array();
        for (const auto& snippet : snippets) array.push_back(snippet.toJSON(cliJSONEncoder()));
        printJSON(array);
        return;
    }
    if (snippets.empty()) {
        printOut("No text snippets configured.");
        return;
    }
    for (const auto& snippet : snippets) printOut(snippetLine(snippet));
    printOut("");
    printOut(std::to_string(snippets.size()) + " snippet(s)");
}

// ---------------------------------------------------------------- add

CommandConfiguration VocabSnippetsCommand::AddSnippet::configuration() const {
    return {.commandName = "add", .abstract = "Add a text snippet."};
}

void VocabSnippetsCommand::AddSnippet::defineArguments(ArgumentSet& arguments) {
    arguments.argument("trigger", trigger_, {.help = "The trigger phrase (natural language, e.g. \"my signature\")."});
    arguments.argument("expansion", expansion_, {.help = "The expansion text."});
    defineSharedOptions(arguments);
}

void VocabSnippetsCommand::AddSnippet::runBody() {
    TextSnippetRepository& repository = *app().textSnippetRepository();
    const Date now;
    const TextSnippet snippet{UUID(), trigger_, expansion_, true, 0, std::nullopt, now, now};
    repository.save(snippet);
    if (json()) {
        printWriteResult(snippet);
    } else {
        printOut("Added: " + sayLine(snippet));
    }
}

// ---------------------------------------------------------------- edit

CommandConfiguration VocabSnippetsCommand::EditSnippet::configuration() const {
    return {.commandName = "edit", .abstract = "Edit a text snippet by ID."};
}

void VocabSnippetsCommand::EditSnippet::defineArguments(ArgumentSet& arguments) {
    arguments.argument("id", id_, {.help = "The UUID (or prefix) of the snippet to edit."});
    arguments.option("--trigger", trigger_,
                     {.help = "Replacement trigger phrase. Omit to keep the existing trigger."});
    arguments.option("--expansion", expansion_,
                     {.help = "Replacement expansion text. Omit to keep the existing expansion."});
    arguments.flag("--enabled", enabled_, {.help = "Enable this snippet."});
    arguments.flag("--disabled", disabled_, {.help = "Disable this snippet."});
    defineSharedOptions(arguments);
}

void VocabSnippetsCommand::EditSnippet::validate() {
    if (enabled_ && disabled_) throw ValidationError("--enabled and --disabled are mutually exclusive.");
}

void VocabSnippetsCommand::EditSnippet::runBody() {
    if (!trigger_ && !expansion_ && !enabled_ && !disabled_) {
        throw ValidationError("Provide --trigger, --expansion, --enabled, or --disabled.");
    }
    TextSnippetRepository& repository = *app().textSnippetRepository();
    const auto snippets = repository.fetchAll();
    auto snippet = resolveSnippet(id_, snippets, minimumIDPrefixLength);
    if (trigger_) {
        const std::string trigger = platform::trimmed(*trigger_);
        if (trigger.empty()) throw ValidationError("Trigger cannot be empty.");
        const std::string folded = platform::caseFolded(trigger);
        const bool taken = std::any_of(snippets.begin(), snippets.end(), [&](const TextSnippet& other) {
            return other.id != snippet.id && platform::caseFolded(other.trigger) == folded;
        });
        if (taken) throw VocabError::duplicate("Snippet trigger '" + trigger + "' already exists.");
        snippet.trigger = trigger;
    }
    if (expansion_) {
        const std::string expansion = typedExpansion(*expansion_);
        if (expansion.empty()) throw ValidationError("Expansion cannot be empty.");
        snippet.expansion = expansion;
    }
    if (enabled_) snippet.isEnabled = true;
    if (disabled_) snippet.isEnabled = false;
    snippet.updatedAt = Date();
    repository.save(snippet);
    if (json()) {
        printWriteResult(snippet);
    } else {
        printOut("Updated: " + sayLine(snippet) + " [" + (snippet.isEnabled ? "enabled" : "disabled") + "]");
    }
}

// ---------------------------------------------------------------- delete

CommandConfiguration VocabSnippetsCommand::DeleteSnippet::configuration() const {
    return {.commandName = "delete", .abstract = "Delete a text snippet by ID."};
}

void VocabSnippetsCommand::DeleteSnippet::defineArguments(ArgumentSet& arguments) {
    arguments.argument("id", id_, {.help = "The UUID (or prefix) of the snippet to delete."});
    defineSharedOptions(arguments);
}

void VocabSnippetsCommand::DeleteSnippet::runBody() {
    TextSnippetRepository& repository = *app().textSnippetRepository();
    const auto snippet = resolveSnippet(id_, repository.fetchAll(), minimumIDPrefixLength);
    repository.remove(snippet.id);
    if (json()) {
        printJSON({{"ok", true}, {"id", snippet.id.uuidString()}, {"label", snippet.trigger}});
    } else {
        printOut("Deleted: \"" + snippet.trigger + "\"");
    }
}

}  // namespace tolvane
