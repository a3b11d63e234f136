#include "cli/commands/vocab/VocabProcessCommand.hpp"

#include "cli/commands/vocab/VocabError.hpp"
#include "cli/contract/CLIJSON.hpp"
#include "cli/services/CLISharedServices.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/foundation/AppRuntimePreferences.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/text/CustomWordRepository.hpp"
#include "core/text/TextProcessingPipeline.hpp"
#include "core/text/TextSnippetRepository.hpp"
#include "platform/desktop/Pasteboard.hpp"
#include "platform/desktop/PasteboardError.hpp"

#include <cstdio>

namespace tolvane {
CommandConfiguration VocabProcessCommand::configuration() const {
    return {.commandName = "process", .abstract = "Run clean text processing on input text."};
}

void VocabProcessCommand::defineArguments(ArgumentSet& arguments) {
    arguments.argument("text", text_, {.help = "Text to process through the clean pipeline."});
    arguments.flag("--copy", copy_, {.help = "Copy result to clipboard."});
    arguments.option("--database", database_,
                     {.help = "Path to SQLite database file (defaults to the app database)."});
}

void VocabProcessCommand::run() {
    AppPaths::ensureDirectories();
    const DatabaseManager manager(resolvedDatabasePath(database_));
    CustomWordRepository wordRepository(manager.dbQueue());
    TextSnippetRepository snippetRepository(manager.dbQueue());
    const auto words = wordRepository.fetchEnabled();
    const auto snippets = snippetRepository.fetchEnabled();

    const auto defaults = AppPaths::appDefaults(std::nullopt);
    const auto result = TextProcessingPipeline().process({
        .text = text_,
        .customWords = words,
        .snippets = snippets,
        .insertionStyle = DictationInsertionStyle::sentence,
        .spokenPunctuationEnabled = UserDefaultsAppRuntimePreferences::spokenPunctuationEnabled(defaults),
        .removeUmFiller = UserDefaultsAppRuntimePreferences::removeUmFiller(defaults),
    });
    printOut(result.text);
    if (!result.expandedSnippetIDs.empty()) snippetRepository.incrementUseCount(result.expandedSnippetIDs);
    if (copy_) {
        const auto pasteboard = platform::generalPasteboard();
        try {
            pasteboard->clearContents();
            pasteboard->setString(result.text);
        } catch (const platform::PasteboardError& error) {
            throw VocabError::clipboardUnavailable(error.description());
        }
        printOut("(copied to clipboard)");
    }
}

}  // namespace tolvane
