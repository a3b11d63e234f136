#pragma once
// `tolvane-cli history`: the command-line view of the saved library (the
// dictations and the transcriptions), its shared options and run frame.
//
// Every history subcommand derives from `HistorySubcommand`, declares its own
// options first and then calls `defineSharedOptions` (`--json`,
// `--database`), and does its work in `runBody()`. The frame passes the
// parser's exit and clean-exit requests on unchanged and hands any other
// failure to `rethrowWithOptionalJSONEnvelope` with the `--json` value.

#include "cli/ParsableCommand.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tolvane {

class DatabaseQueue;
class UUID;
class Date;

class HistoryCommand final : public ParsableCommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;

    // The listings (cli/HistoryListCommands.hpp).
    class DictationsSubcommand;
    class TranscriptionsSubcommand;
    class SearchSubcommand;
    class SearchTranscriptionsSubcommand;
};

class HistorySubcommand : public ParsableCommand {
public:
    // Runs `runBody()` inside the shared failure frame.
    void run() final;

protected:
    virtual void runBody() = 0;

    // `--json` and `--database`, with the shared help texts.
    void defineSharedOptions(ArgumentSet& arguments);

    // The common opening: creates the application folders, resolves the
    // database path of `--database` and opens (creating and migrating) it.
    [[nodiscard]] std::shared_ptr<DatabaseQueue> openDatabase() const;

    [[nodiscard]] bool json() const { return json_; }
    [[nodiscard]] const std::optional<std::string>& database() const { return database_; }

private:
    bool json_ = false;
    std::optional<std::string> database_;
};

// Formats a record's date in the user's locale, short date and short time
// styles, with one formatter per run.
class HistoryDateFormatter {
public:
    HistoryDateFormatter();
    ~HistoryDateFormatter();
    [[nodiscard]] std::string format(const Date& date) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The first 8 characters of the id's upper-case text form.
[[nodiscard]] std::string historyShortID(const UUID& id);

}  // namespace tolvane
