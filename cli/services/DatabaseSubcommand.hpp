#pragma once
// The run frame of the subcommands that read or change the shared database
// and can answer in JSON (the `history` and `vocab` families).
//
// A subcommand declares its own options first and then calls
// `defineSharedOptions` (`--json`, `--database`), and does its work in
// `runBody()`. The frame passes the parser's exit and clean-exit requests on
// unchanged and hands any other failure to `rethrowWithOptionalJSONEnvelope`
// with the `--json` value.

#include "cli/runner/ParsableCommand.hpp"
#include "cli/services/CLISharedServices.hpp"

#include <optional>
#include <string>

namespace tolvane {

class AppStack;

class DatabaseSubcommand : public ParsableCommand {
public:
    // Runs `runBody()` inside the shared failure frame.
    void run() final;

protected:
    virtual void runBody() = 0;

    // Usage lines and option lists show the options in declaration order.
    enum class SharedOptionOrder { jsonFirst, databaseFirst };
    // `--json` and `--database`, with the shared help texts (`jsonHelp`, when
    // given, replaces the one of `--json`).
    void defineSharedOptions(ArgumentSet& arguments, SharedOptionOrder order = SharedOptionOrder::jsonFirst,
                             std::string jsonHelp = {});

    // The command's services on the database of `--database`, each built
    // on its first request: the stack resolves the path of `--database`,
    // creates the application folders and opens (creating and migrating)
    // the database when a repository is first asked for.
    [[nodiscard]] AppStack& app() const;

    [[nodiscard]] bool json() const { return json_; }
    [[nodiscard]] const std::optional<std::string>& database() const { return database_; }

private:
    bool json_ = false;
    std::optional<std::string> database_;
    // Made on the first request, once the options are parsed.
    mutable std::optional<CLISharedServices> services_;
};

}  // namespace tolvane
