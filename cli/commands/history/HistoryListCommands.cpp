#include "cli/commands/history/HistoryListCommands.hpp"

#include "base/UTF8.hpp"
#include "cli/contract/CLIJSON.hpp"
#include "core/app/AppStack.hpp"
#include "core/dictation/Dictation.hpp"
#include "core/dictation/DictationRepository.hpp"
#include "core/transcription/Transcription.hpp"
#include "core/transcription/TranscriptionLibrary.hpp"
#include "core/transcription/TranscriptionRepository.hpp"
#include "platform/text/Text.hpp"

#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

namespace tolvane {

namespace {

constexpr std::size_t dictationTextLimit = 80;

void printDictationsJSON(const std::vector<Dictation>& dictations) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& dictation : dictations) array.push_back(dictation.toJSON(cliJSONEncoder()));
    printJSON(array);
}

void printTranscriptionsJSON(const std::vector<Transcription>& transcriptions) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& transcription : transcriptions) array.push_back(transcription.toJSON(cliJSONEncoder()));
    printJSON(array);
}

// The library query of the transcription listings: every source, processing
// rows included, newest first, full rows.
TranscriptionLibraryQuery listingQuery(std::int64_t limit, std::optional<std::string> searchText) {
    TranscriptionLibraryQuery query;
    query.searchText = std::move(searchText);
    query.sortOrder = TranscriptionLibrarySortOrder::dateDescending;
    query.limit = limit;
    query.offset = 0;
    query.includeProcessing = true;
    query.includeProcessingMeetings = false;
    query.payload = TranscriptionLibraryPayload::full;
    return query;
}

// "[date] name (duration) [status]" — the part shared by both transcription listings.
std::string transcriptionLineHead(const Transcription& transcription, const HistoryDateFormatter& dates) {
    return "[" + dates.format(transcription.createdAt) + "] " + terminalSafeText(transcription.fileName) + " (" +
           historyTranscriptionDuration(transcription) + ") [" + std::string(rawValue(transcription.status)) + "]";
}

}  // namespace

std::string historyDictationText(const Dictation& dictation) {
    const std::string& text = (dictation.displayRawTranscript || !dictation.cleanTranscript)
                                  ? dictation.rawTranscript
                                  : *dictation.cleanTranscript;
    if (platform::graphemeCount(text) <= dictationTextLimit) return text;
    return platform::graphemePrefix(text, dictationTextLimit) + "...";
}

std::string historyTranscriptionDuration(const Transcription& transcription) {
    if (!transcription.durationMs) return "\u2014";
    const std::int64_t durationMs = *transcription.durationMs;
    const std::int64_t minutes = durationMs / 60000;
    const std::int64_t seconds = durationMs / 1000 - minutes * 60;
    return std::to_string(minutes) + "m " + std::to_string(seconds) + "s";
}

// ---------------------------------------------------------------- dictations

CommandConfiguration HistoryCommand::DictationsSubcommand::configuration() const {
    return {.commandName = "dictations", .abstract = "List recent dictations."};
}

void HistoryCommand::DictationsSubcommand::defineArguments(ArgumentSet& arguments) {
    arguments.option("-l,--limit", limit_, {.help = "Maximum number of results.", .defaultDescription = "20"});
    defineSharedOptions(arguments);
}

void HistoryCommand::DictationsSubcommand::runBody() {
    DictationRepository& repository = *app().dictationRepository();
    const auto dictations = repository.fetchAll(limit_);
    if (json()) {
        printDictationsJSON(dictations);
        return;
    }
    if (dictations.empty()) {
        printOut("No dictations found.");
        return;
    }
    const HistoryDateFormatter dates;
    for (const auto& dictation : dictations) {
        std::string tag;
        if (dictation.status == Dictation::DictationStatus::error) tag = " [failed]";
        if (dictation.status == Dictation::DictationStatus::cancelled) tag = " [cancelled]";
        printOut("[" + dates.format(dictation.createdAt) + "] (" + std::to_string(dictation.durationMs / 1000) +
                  "s)" + tag + " " + historyDictationText(dictation) + "  (" + historyShortID(dictation.id) + ")");
    }
    const DictationStats stats = repository.stats();
    printOut("");
    printOut("Total: " + std::to_string(stats.visibleCount) + " dictations");
}

// ---------------------------------------------------------------- transcriptions

CommandConfiguration HistoryCommand::TranscriptionsSubcommand::configuration() const {
    return {.commandName = "transcriptions", .abstract = "List recent transcriptions."};
}

void HistoryCommand::TranscriptionsSubcommand::defineArguments(ArgumentSet& arguments) {
    arguments.option("-l,--limit", limit_, {.help = "Maximum number of results.", .defaultDescription = "20"});
    defineSharedOptions(arguments);
}

void HistoryCommand::TranscriptionsSubcommand::runBody() {
    TranscriptionRepository& repository = *app().transcriptionLibrary();
    const auto items = repository.fetchLibraryPage(listingQuery(limit_, std::nullopt)).items;
    if (json()) {
        printTranscriptionsJSON(items);
        return;
    }
    if (items.empty()) {
        printOut("No transcriptions found.");
        return;
    }
    const HistoryDateFormatter dates;
    for (const auto& transcription : items) {
        printOut(transcriptionLineHead(transcription, dates) + "  (" + historyShortID(transcription.id) + ")");
    }
}

// ---------------------------------------------------------------- search

CommandConfiguration HistoryCommand::SearchSubcommand::configuration() const {
    return {.commandName = "search", .abstract = "Search dictation history."};
}

void HistoryCommand::SearchSubcommand::defineArguments(ArgumentSet& arguments) {
    arguments.argument("query", query_, {.help = "Search query."});
    arguments.option("-l,--limit", limit_, {.help = "Maximum number of results.", .defaultDescription = "20"});
    defineSharedOptions(arguments);
}

void HistoryCommand::SearchSubcommand::runBody() {
    DictationRepository& repository = *app().dictationRepository();
    const auto dictations = repository.search(query_, limit_);
    if (json()) {
        printDictationsJSON(dictations);
        return;
    }
    if (dictations.empty()) {
        printOut("No results for \"" + query_ + "\".");
        return;
    }
    const HistoryDateFormatter dates;
    for (const auto& dictation : dictations) {
        printOut("[" + dates.format(dictation.createdAt) + "] " + historyDictationText(dictation));
    }
    printOut("");
    printOut(std::to_string(dictations.size()) + " result(s)");
}

// ---------------------------------------------------------------- search-transcriptions

CommandConfiguration HistoryCommand::SearchTranscriptionsSubcommand::configuration() const {
    return {.commandName = "search-transcriptions", .abstract = "Search transcriptions by keyword."};
}

void HistoryCommand::SearchTranscriptionsSubcommand::defineArguments(ArgumentSet& arguments) {
    arguments.argument("query", query_, {.help = "Search query."});
    arguments.option("-l,--limit", limit_, {.help = "Maximum number of results.", .defaultDescription = "20"});
    defineSharedOptions(arguments);
}

void HistoryCommand::SearchTranscriptionsSubcommand::runBody() {
    TranscriptionRepository& repository = *app().transcriptionLibrary();
    std::vector<Transcription> items;
    const std::string trimmed = platform::trimmed(query_);
    if (!trimmed.empty()) items = repository.fetchLibraryPage(listingQuery(limit_, trimmed)).items;
    if (json()) {
        printTranscriptionsJSON(items);
        return;
    }
    if (items.empty()) {
        printOut("No transcriptions matching \"" + query_ + "\".");
        return;
    }
    const HistoryDateFormatter dates;
    for (const auto& transcription : items) {
        printOut(transcriptionLineHead(transcription, dates) + (transcription.isFavorite ? " *" : "") + "  (" +
                  historyShortID(transcription.id) + ")");
    }
    printOut("");
    printOut(std::to_string(items.size()) + " result(s)");
}

}  // namespace tolvane
