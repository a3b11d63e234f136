#pragma once
// `tolvane-cli history`: the command-line view of the saved library (the
// dictations and the transcriptions), its shared options and run frame.
//
// Every history subcommand derives from `HistorySubcommand`, the run frame of
// cli/services/DatabaseSubcommand.hpp (`--json`, `--database`, `runBody()`).

#include "cli/services/DatabaseSubcommand.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tolvane {

class UUID;
class Date;

class HistoryCommand final : public ParsableCommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;

    // The listings (cli/commands/history/HistoryListCommands.hpp).
    class DictationsSubcommand;
    class TranscriptionsSubcommand;
    class SearchSubcommand;
    class SearchTranscriptionsSubcommand;
};

// Every history subcommand runs in the shared database frame.
class HistorySubcommand : public DatabaseSubcommand {};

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
