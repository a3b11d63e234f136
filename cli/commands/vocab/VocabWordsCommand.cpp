#include "cli/commands/vocab/VocabWordsCommand.hpp"

#include "cli/commands/vocab/VocabCommand.hpp"
#include "cli/contract/ArgumentParserError.hpp"
#include "cli/contract/CLIJSON.hpp"
#include "core/app/AppStack.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/foundation/AppRuntimePreferences.hpp"
#include "core/stt/CustomVocabularyBoostingPresentation.hpp"
#include "core/stt/SpeechEngineCapabilityRegistry.hpp"
#include "core/text/CustomWordRepository.hpp"
#include "platform/text/Text.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace tolvane {
namespace {

constexpr std::size_t minimumWordIDPrefixLength = 4;

std::string shortWordID(const UUID& id) { return id.uuidString().substr(0, 8); }

void printWriteResult(const CustomWord& word) {
    printJSON({{"ok", true}, {"word", word.toJSON(cliJSONEncoder())}});
}

std::string wordLine(const CustomWord& word) {
    std::string line = word.isEnabled ? "[+] " : "[-] ";
    line += word.word;
    line += word.isVocabularyAnchor() ? " (anchor)" : " -> " + platform::trimmed(*word.replacement);
    line += "  [" + std::string(rawValue(word.source)) + "]";
    line += "  (" + shortWordID(word.id) + ")";
    return line;
}

}  // namespace

// ---------------------------------------------------------------- group

CommandConfiguration VocabWordsCommand::configuration() const {
    return {
        .commandName = "words",
        .abstract = "Manage custom words vocabulary.",
        .subcommands = {commandFactory<ListWords>(), commandFactory<AddWord>(), commandFactory<SetWord>(),
                        commandFactory<DeleteWord>()},
        .defaultSubcommand = "list",
    };
}

CustomWord VocabWordsCommand::resolveWord(const std::string& id, const std::vector<CustomWord>& words,
                                          std::size_t minimumPrefixLength) {
    std::vector<UUID> ids;
    for (const auto& word : words) ids.push_back(word.id);
    return words[resolveVocabularyID(id, ids, minimumPrefixLength, "word", "words")];
}

std::string VocabWordsCommand::recognitionBoostingStatusLine(const platform::PreferencesDomain& defaults) {
    const auto engine = SpeechEnginePreferences::current(defaults);
    const SpeechEngineModelVariantChoice variants{
        .parakeetModelVariant = SpeechEnginePreferences::parakeetModelVariant(defaults),
        .nemotronModelVariant = SpeechEnginePreferences::nemotronModelVariant(defaults),
        .whisperModelVariant = SpeechEnginePreferences::whisperModelVariant(defaults),
    };
    const bool enabled = UserDefaultsAppRuntimePreferences(defaults).customVocabularyRecognitionBoostingEnabled();
    const auto status = CustomVocabularyBoostingPresentation::status(
        SpeechEngineCapabilityRegistry::capabilities(engine, variants), enabled);
    return "Custom vocabulary: " + status.title + " - " + status.detail;
}

// ---------------------------------------------------------------- list

CommandConfiguration VocabWordsCommand::ListWords::configuration() const {
    return {.commandName = "list", .abstract = "List custom words."};
}

void VocabWordsCommand::ListWords::defineArguments(ArgumentSet& arguments) {
    arguments.option("--source", source_,
                     {.help = "Filter by source: all, manual, learned. Default: all.",
                      .allowedValues = {"all", "manual", "learned"}});
    defineSharedOptions(arguments);
}

void VocabWordsCommand::ListWords::runBody() {
    CustomWordRepository& repository = *app().customWordRepository();
    std::vector<CustomWord> words;
    for (auto& word : repository.fetchAll()) {
        if (source_ == "all" || source_ == rawValue(word.source)) words.push_back(std::move(word));
    }
    if (json()) {
        nlohmann::json array = nlohmann::json::array();
        for (const auto& word : words) array.push_back(word.toJSON(cliJSONEncoder()));
        printJSON(array);
        return;
    }
    if (words.empty()) {
        printOut("No custom words configured.");
    } else {
        for (const auto& word : words) printOut(wordLine(word));
        printOut("");
        printOut(std::to_string(words.size()) + " word(s)");
    }
    printOut(recognitionBoostingStatusLine(AppPaths::appDefaults(std::nullopt)));
}

// ---------------------------------------------------------------- add

CommandConfiguration VocabWordsCommand::AddWord::configuration() const {
    return {.commandName = "add", .abstract = "Add a custom word or correction."};
}

void VocabWordsCommand::AddWord::defineArguments(ArgumentSet& arguments) {
    arguments.argument("word", word_, {.help = "The word or phrase to match in STT output."});
    arguments.argument("replacement", replacement_, {.help = "The replacement text (omit for vocabulary anchor)."});
    defineSharedOptions(arguments);
}

void VocabWordsCommand::AddWord::runBody() {
    CustomWordRepository& repository = *app().customWordRepository();
    const Date now;
    const CustomWord word{UUID(), word_, replacement_, CustomWord::Source::manual, true, now, now};
    repository.save(word);
    if (json()) {
        printWriteResult(word);
    } else if (replacement_) {
        printOut("Added: " + word_ + " -> " + *replacement_);
    } else {
        printOut("Added vocabulary anchor: " + word_);
    }
}

// ---------------------------------------------------------------- set

CommandConfiguration VocabWordsCommand::SetWord::configuration() const {
    return {.commandName = "set", .abstract = "Update a custom word's enabled state."};
}

void VocabWordsCommand::SetWord::defineArguments(ArgumentSet& arguments) {
    arguments.argument("id", id_, {.help = "The UUID (or prefix) of the word to update."});
    arguments.flag("--enabled", enabled_, {.help = "Enable this word or correction."});
    arguments.flag("--disabled", disabled_, {.help = "Disable this word or correction."});
    defineSharedOptions(arguments);
}

void VocabWordsCommand::SetWord::validate() {
    if (enabled_ && disabled_) throw ValidationError("--enabled and --disabled are mutually exclusive.");
    if (!enabled_ && !disabled_) throw ValidationError("Provide --enabled or --disabled.");
}

void VocabWordsCommand::SetWord::runBody() {
    CustomWordRepository& repository = *app().customWordRepository();
    auto word = resolveWord(id_, repository.fetchAll(), minimumWordIDPrefixLength);
    word.isEnabled = enabled_;
    word.updatedAt = Date();
    repository.save(word);
    if (json()) {
        printWriteResult(word);
    } else {
        printOut("Updated: " + word.word + " is " + (word.isEnabled ? "enabled" : "disabled"));
    }
}

// ---------------------------------------------------------------- delete

CommandConfiguration VocabWordsCommand::DeleteWord::configuration() const {
    return {.commandName = "delete", .abstract = "Delete a custom word by ID."};
}

void VocabWordsCommand::DeleteWord::defineArguments(ArgumentSet& arguments) {
    arguments.argument("id", id_, {.help = "The UUID (or prefix) of the word to delete."});
    defineSharedOptions(arguments);
}

void VocabWordsCommand::DeleteWord::runBody() {
    CustomWordRepository& repository = *app().customWordRepository();
    const auto word = resolveWord(id_, repository.fetchAll(), minimumWordIDPrefixLength);
    repository.remove(word.id);
    if (json()) {
        printJSON({{"ok", true}, {"id", word.id.uuidString()}, {"label", word.word}});
    } else {
        printOut("Deleted: " + word.word);
    }
}

}  // namespace tolvane
