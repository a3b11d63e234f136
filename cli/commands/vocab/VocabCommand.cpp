#include "cli/commands/vocab/VocabCommand.hpp"

#include "cli/commands/vocab/VocabBundleCommands.hpp"
#include "cli/commands/vocab/VocabError.hpp"
#include "cli/commands/vocab/VocabProcessCommand.hpp"
#include "cli/commands/vocab/VocabSnippetsCommand.hpp"
#include "cli/commands/vocab/VocabWordsCommand.hpp"
#include "cli/contract/ArgumentParserError.hpp"
#include "base/UUID.hpp"
#include "platform/text/Text.hpp"

namespace tolvane {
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
                commandFactory<VocabLegacyVocabularyCommand>(),
                commandFactory<VocabExportCommand>(),
                commandFactory<VocabImportCommand>(),
                commandFactory<VocabSchemaCommand>(),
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
