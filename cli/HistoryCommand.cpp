#include "cli/HistoryCommand.hpp"

#include "cli/CLIEnvelope.hpp"
#include "cli/CLISharedServices.hpp"
#include "cli/HistoryDeleteCommands.hpp"
#include "cli/HistoryListCommands.hpp"
#include "cli/UnavailableCommand.hpp"
#include "core/foundation/AppPaths.hpp"
#include "base/Date.hpp"
#include "base/UUID.hpp"
#include "core/store/DatabaseManager.hpp"
#include "platform/text/DateFormatting.hpp"

#include <exception>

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

void HistorySubcommand::run() {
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

void HistorySubcommand::defineSharedOptions(ArgumentSet& arguments) {
    arguments.flag("--json", json_, {.help = "Emit JSON instead of human-readable output."});
    arguments.option("--database", database_,
                     {.help = "Path to SQLite database file (defaults to the app database)."});
}

std::shared_ptr<DatabaseQueue> HistorySubcommand::openDatabase() const {
    AppPaths::ensureDirectories();
    const DatabaseManager manager(resolvedDatabasePath(database_));
    return manager.dbQueue();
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
