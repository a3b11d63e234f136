#include "cli/commands/history/HistoryCommand.hpp"

#include "cli/commands/history/HistoryDeleteCommands.hpp"
#include "cli/commands/history/HistoryListCommands.hpp"
#include "cli/runner/UnavailableCommand.hpp"
#include "base/Date.hpp"
#include "base/UUID.hpp"
#include "platform/text/DateFormatting.hpp"

namespace tolvane {

namespace {

CommandFactory notYetAvailable(std::string name, std::string abstract) {
    return UnavailableCommand::factory({.commandName = std::move(name), .abstract = std::move(abstract)});
}

}  // namespace

CommandConfiguration HistoryCommand::configuration() const {
    return {
        .commandName = "history",
        .abstract = "View and manage dictation and transcription history.",
        .subcommands =
            {
                commandFactory<DictationsSubcommand>(),
                commandFactory<TranscriptionsSubcommand>(),
                commandFactory<SearchSubcommand>(),
                commandFactory<SearchTranscriptionsSubcommand>(),
                // ---- deletion subcommands: replace these lines with their commands ----
                commandFactory<HistoryDeleteDictationSubcommand>(),
                commandFactory<HistoryDeleteTranscriptionSubcommand>(),
                commandFactory<HistoryDeleteMeetingAudioSubcommand>(),
                commandFactory<HistoryClearMeetingAudioSubcommand>(),
                // ---- end of deletion subcommands ----
                // ---- favourite and rename subcommands: replace these lines with their commands ----
                notYetAvailable("favorites", "List favorite transcriptions."),
                notYetAvailable("favorite", "Mark a transcription as favorite."),
                notYetAvailable("unfavorite", "Remove a transcription from favorites."),
                notYetAvailable("rename", "Rename a meeting title or a local file transcription display title."),
                // ---- end of favourite and rename subcommands ----
            },
        .defaultSubcommand = "dictations",
    };
}

struct HistoryDateFormatter::Impl {
    platform::DateFormatter formatter =
        platform::DateFormatter::withStyles(platform::DateStyle::shortStyle, platform::DateStyle::shortStyle);
};

HistoryDateFormatter::HistoryDateFormatter() : impl_(std::make_unique<Impl>()) {}
HistoryDateFormatter::~HistoryDateFormatter() = default;

std::string HistoryDateFormatter::format(const Date& date) const {
    return impl_->formatter.format(date.millisecondsSince1970());
}

std::string historyShortID(const UUID& id) { return id.uuidString().substr(0, 8); }

}  // namespace tolvane
