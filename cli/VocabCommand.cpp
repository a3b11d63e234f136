#include "cli/VocabCommand.hpp"

#include "cli/ArgumentParserError.hpp"
#include "cli/UnavailableCommand.hpp"
#include "cli/VocabError.hpp"
#include "cli/VocabProcessCommand.hpp"
#include "cli/VocabSnippetsCommand.hpp"
#include "cli/VocabWordsCommand.hpp"
#include "base/UUID.hpp"
#include "platform/text/Text.hpp"

namespace tolvane {
namespace {

CommandFactory notYetAvailable(std::string name, std::string abstract, bool shouldDisplay = true) {
    return UnavailableCommand::factory(
        {.commandName = std::move(name), .abstract = std::move(abstract), .shouldDisplay = shouldDisplay});
}

}  // namespace

CommandConfiguration VocabCommand::configuration() const {
    return {
        .commandName = "vocab",
        .abstract = "Manage vocabulary: custom words, text snippets, and the text-processing pipeline.",
        .discussion = "`flow` is a deprecated alias for `vocab` and will be removed at the next major CLI version.",
        .subcommands =
            {
                commandFactory<VocabProcessCommand>(),
                commandFactory<VocabWordsCommand>(),
                commandFactory<VocabSnippetsCommand>(),
                // ---- bundle commands: replace these lines with their commands ----
                notYetAvailable("vocabulary", "Deprecated compatibility path for flow vocabulary export/import/schema.",
                                false),
                notYetAvailable("export", "Write the current vocabulary as a JSON bundle to a file or stdout."),
                notYetAvailable("import", "Read a JSON vocabulary bundle and apply it to the database."),
                notYetAvailable("schema", "Print the vocabulary bundle JSON schema and an example."),
                // ---- end of bundle commands ----
            },
        .aliases = {"flow"},
    };
}

std::size_t resolveVocabularyID(const std::string& typed, const std::vector<UUID>& ids,
                                std::size_t minimumPrefixLength, std::string_view singular, std::string_view plural) {
    const std::string needle = platform::lowercased(platform::trimmed(typed));
    if (platform::graphemeCount(needle) < minimumPrefixLength) {
        throw ValidationError("ID prefix must be at least " + std::to_string(minimumPrefixLength) + " characters.");
    }
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i].lowercasedString().starts_with(needle)) candidates.push_back(i);
    }
    if (candidates.size() > 1) {
        throw VocabError::ambiguous("Multiple " + std::string(plural) + " match '" + typed + "'. Be more specific.");
    }
    if (candidates.empty()) throw VocabError::notFound("No " + std::string(singular) + " matching '" + typed + "'");
    return candidates.front();
}

}  // namespace tolvane
