#include "cli/services/DatabaseSubcommand.hpp"

#include "cli/contract/CLIEnvelope.hpp"
#include "core/app/AppStack.hpp"

namespace tolvane {

void DatabaseSubcommand::run() {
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

void DatabaseSubcommand::defineSharedOptions(ArgumentSet& arguments, SharedOptionOrder order, std::string jsonHelp) {
    if (jsonHelp.empty()) jsonHelp = "Emit JSON instead of human-readable output.";
    const auto defineJSON = [&] { arguments.flag("--json", json_, {.help = jsonHelp}); };
    const auto defineDatabase = [&] {
        arguments.option("--database", database_,
                         {.help = "Path to SQLite database file (defaults to the app database)."});
    };
    if (order == SharedOptionOrder::databaseFirst) {
        defineDatabase();
        defineJSON();
    } else {
        defineJSON();
        defineDatabase();
    }
}

AppStack& DatabaseSubcommand::app() const {
    if (!services_) services_.emplace(database_);
    return services_->app();
}

}  // namespace tolvane
