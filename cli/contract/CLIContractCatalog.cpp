#include "cli/contract/CLIContract.hpp"
#include "cli/contract/CLIContractCatalogEntry.hpp"

// The command catalogue of the contract: one entry per leaf command path, in
// catalogue order, held family by family in CLIContractCatalog<Family>.cpp
// (beside the family in cli/commands/<family>/, or in cli/contract/catalog/
// while the family's commands are not built).
// It is literal data describing what each command promises to agents and
// scripts, not derived from the commands' parsers (whose defaults, ranges and
// validations live with each command); the command-line tests compare every
// built command's arguments and long options with its entry.

namespace tolvane {

namespace {

using catalog::Entry;
using catalog::Family;
using catalog::Parameter;
using catalog::Run;
using catalog::Runs;

// Every Ask summary ends with this notice, after one space.
constexpr std::string_view askNotice =
    "Experimental Ask is disabled by default. Debug builds require --enable-ask-workspace; Release "
    "builds reject Ask even with that flag, before database or provider access.";

// The families, in catalogue order.
constexpr Family (*const families[])() = {
    catalog::askEntries,          catalog::specEntries,         catalog::voiceControlEntries,
    catalog::healthEntries,       catalog::transcribeEntries,   catalog::searchEntries,
    catalog::transcriptEntries,   catalog::cardsEntries,        catalog::configEntries,
    catalog::modelsEntries,       catalog::historyEntries,      catalog::promptsEntries,
    catalog::llmEntries,          catalog::quickPromptsEntries, catalog::transformsEntries,
    catalog::vocabEntries,        catalog::statsEntries,        catalog::exportEntries,
    catalog::calendarEntries,     catalog::feedbackEntries,     catalog::meetingsEntries,
};

std::vector<CLISpecParameter> records(const Runs& runs) {
    std::vector<CLISpecParameter> out;
    for (const Run& run : runs) {
        for (const Parameter& p : run) {
            out.push_back(CLISpecParameter{
                .name = std::string(p.name),
                .valueName = p.valueName ? std::optional<std::string>(std::string(*p.valueName)) : std::nullopt,
                .required = p.required,
                .summary = std::string(p.summary),
            });
        }
    }
    return out;
}

CLISpecCommand command(const Entry& entry) {
    CLISpecCommand command;
    for (std::string_view word : entry.path) {
        if (!word.empty()) {
            command.path.emplace_back(word);
        }
    }
    command.summary = std::string(entry.summary);
    if (entry.askNotice) {
        command.summary += ' ';
        command.summary += askNotice;
    }
    command.readOnly = entry.access == catalog::Access::read;
    command.jsonMode = std::string(entry.jsonMode);
    command.arguments = records(entry.arguments);
    command.options = records(entry.options);
    command.output = std::string(entry.output);
    return command;
}

std::vector<CLISpecCommand> buildCatalog() {
    std::size_t size = 0;
    for (const auto family : families) size += family().size();
    std::vector<CLISpecCommand> catalog;
    catalog.reserve(size);
    for (const auto family : families) {
        for (const Entry* entry : family()) catalog.push_back(command(*entry));
    }
    return catalog;
}

}  // namespace

const std::vector<CLISpecCommand>& CLISpecCommand::catalog() {
    static const std::vector<CLISpecCommand> catalog = buildCatalog();
    return catalog;
}

}  // namespace tolvane
