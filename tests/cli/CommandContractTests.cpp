// The contract catalogue against the parser: every built command's positional
// arguments and long options (name, and whether it takes a value) must be
// those of its catalogue entry.

#include "cli/CLI.hpp"
#include "cli/contract/CLIContract.hpp"
#include "cli/runner/CommandParser.hpp"
#include "cli/runner/UnavailableCommand.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tolvane {
namespace {

std::string joined(const std::vector<std::string>& words, std::size_t from = 0) {
    std::string text;
    for (std::size_t i = from; i < words.size(); ++i) {
        if (!text.empty()) text += ' ';
        text += words[i];
    }
    return text;
}

std::string bracketed(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return "[" + text + "]";
}

// Leaf commands that the catalogue leaves out on purpose: the root's tuning
// command and the deprecated compatibility group under `vocab`.
bool outsideTheCatalogue(const std::string& path) {
    return path == "meeting-vad-sim" || path == "vocab vocabulary" || path.starts_with("vocab vocabulary ");
}

// The catalogue's jsonMode stands for the `--json` flag when it names it.
bool jsonModeNamesJSONFlag(const std::string& jsonMode) {
    std::string word;
    for (const char c : jsonMode + " ") {
        if (c == ' ' || c == '|' || c == ';') {
            if (word == "--json") return true;
            word.clear();
        } else {
            word += c;
        }
    }
    return false;
}

std::vector<std::string> longNames(const CommandDescription::Option& option) {
    std::vector<std::string> names;
    for (const auto& name : option.names) {
        if (name.starts_with("--")) names.push_back(name);
    }
    return names;
}

struct Comparison {
    // The command paths (words after the program name) that were compared.
    std::vector<std::string> compared;
    // One line per difference.
    std::vector<std::string> differences;
};

void compareEntry(const std::string& path, const CommandDescription& parser, const CLISpecCommand& entry,
                  std::vector<std::string>& differences) {
    std::vector<std::string> parserArguments;
    for (const auto& positional : parser.positionals) {
        parserArguments.push_back(positional.name + (positional.takesSeveral ? "..." : ""));
    }
    std::vector<std::string> entryArguments;
    for (const auto& argument : entry.arguments) entryArguments.push_back(argument.name);
    if (parserArguments != entryArguments) {
        differences.push_back(path + ": arguments are " + bracketed(parserArguments) + " in the parser but " +
                              bracketed(entryArguments) + " in the catalogue");
    }

    // Hidden options are not part of the published interface.
    std::vector<const CommandDescription::Option*> options;
    for (const auto& option : parser.options) {
        if (!option.hidden) options.push_back(&option);
    }
    std::set<const CommandDescription::Option*> listed;
    for (const auto& record : entry.options) {
        const auto match = std::find_if(options.begin(), options.end(), [&](const auto* option) {
            const auto names = longNames(*option);
            return std::find(names.begin(), names.end(), record.name) != names.end();
        });
        if (match == options.end()) {
            differences.push_back(path + ": " + record.name + " is in the catalogue but not in the parser");
            continue;
        }
        listed.insert(*match);
        if ((*match)->takesValue && !record.valueName) {
            differences.push_back(path + ": " + record.name + " takes a value in the parser but not in the catalogue");
        } else if (!(*match)->takesValue && record.valueName) {
            differences.push_back(path + ": " + record.name + " takes no value in the parser but one in the catalogue");
        }
    }

    const bool jsonFlagByMode = jsonModeNamesJSONFlag(entry.jsonMode);
    bool hasJSONFlag = false;
    for (const auto* option : options) {
        const auto names = longNames(*option);
        const bool jsonFlag =
            !option->takesValue && std::find(names.begin(), names.end(), "--json") != names.end();
        hasJSONFlag = hasJSONFlag || jsonFlag;
        if (listed.count(option) > 0 || (jsonFlag && jsonFlagByMode)) continue;
        const std::string name = names.empty() ? option->names.front() : names.front();
        differences.push_back(path + ": the parser's " + name + " is missing from the catalogue");
    }
    if (jsonFlagByMode && !hasJSONFlag) {
        differences.push_back(path + ": jsonMode \"" + entry.jsonMode +
                              "\" names --json but the parser has no --json flag");
    }
}

// Compares the commands under `root` with `catalogue`. Commands registered as
// not available in this build are skipped, with every entry below them.
Comparison compareWithCatalogue(const CommandFactory& root, const std::vector<CLISpecCommand>& catalogue) {
    std::map<std::string, CommandDescription> leaves;
    std::set<std::string> groups;
    std::vector<std::string> unavailable;
    CommandParser(root).forEachCommand([&](const ParsableCommand& command, const CommandDescription& description) {
        if (description.path.size() < 2) return;  // the root
        const std::string path = joined(description.path, 1);
        if (dynamic_cast<const UnavailableCommand*>(&command) != nullptr) {
            unavailable.push_back(path);
        } else if (description.hasSubcommands) {
            groups.insert(path);
        } else {
            leaves.emplace(path, description);
        }
    });

    Comparison result;
    std::set<std::string> listed;
    for (const auto& entry : catalogue) {
        const std::string path = joined(entry.path);
        const bool notBuilt = std::any_of(unavailable.begin(), unavailable.end(), [&](const std::string& prefix) {
            return path == prefix || path.starts_with(prefix + " ");
        });
        if (notBuilt) continue;
        const auto leaf = leaves.find(path);
        if (leaf == leaves.end()) {
            result.differences.push_back(path + (groups.count(path) > 0 ? ": a command group, not a leaf command"
                                                                         : ": in the catalogue but no such command"));
            continue;
        }
        listed.insert(path);
        result.compared.push_back(path);
        compareEntry(path, leaf->second, entry, result.differences);
    }
    for (const auto& [path, description] : leaves) {
        if (listed.count(path) == 0 && !outsideTheCatalogue(path)) {
            result.differences.push_back(path + ": a command without a catalogue entry");
        }
    }
    return result;
}

TEST(CommandContractTests, EveryBuiltCommandMatchesItsCatalogueEntry) {
    const Comparison result = compareWithCatalogue(commandFactory<CLI>(), CLISpecCommand::catalog());
    EXPECT_THAT(result.differences, ::testing::IsEmpty());
    // The built families really took part: nothing was skipped by mistake.
    for (const char* path : {"spec", "search", "search-reindex", "history dictations", "history search",
                             "history clear-meeting-audio", "feedback"}) {
        EXPECT_THAT(result.compared, ::testing::Contains(path));
    }
}

// ---------------------------------------------------------------- planted mismatches

class ProbeCommand final : public ParsableCommand {
public:
    CommandConfiguration configuration() const override { return {.commandName = "probe"}; }
    void defineArguments(ArgumentSet& arguments) override {
        arguments.argument("id", id_);
        arguments.argument("files", files_);
        arguments.option("-l,--limit", limit_);
        arguments.flag("--json", json_);
        arguments.flag("-v,--verbose", verbose_);
        arguments.flag("--diarize", "--no-diarize", diarize_);
        arguments.option("--debug-dir", debugDir_, {.hidden = true});
    }

private:
    std::string id_;
    std::vector<std::string> files_;
    int limit_ = 20;
    bool json_ = false;
    bool verbose_ = false;
    std::optional<bool> diarize_;
    std::optional<std::string> debugDir_;
};

class RunCommand final : public ParsableCommand {
public:
    CommandConfiguration configuration() const override { return {.commandName = "run"}; }
};

class ToolsGroup final : public ParsableCommand {
public:
    CommandConfiguration configuration() const override {
        return {.commandName = "tools", .subcommands = {commandFactory<RunCommand>()}};
    }
};

class TuningCommand final : public ParsableCommand {
public:
    CommandConfiguration configuration() const override { return {.commandName = "meeting-vad-sim"}; }
};

class ProbeRoot final : public ParsableCommand {
public:
    CommandConfiguration configuration() const override {
        return {.commandName = "probe-cli",
                .subcommands = {commandFactory<ProbeCommand>(), commandFactory<ToolsGroup>(),
                                commandFactory<TuningCommand>(),
                                UnavailableCommand::factory({.commandName = "later"})}};
    }
};

CLISpecParameter flagRecord(std::string name) {
    CLISpecParameter record;
    record.name = std::move(name);
    return record;
}
CLISpecParameter optionRecord(std::string name, std::string valueName) {
    CLISpecParameter record = flagRecord(std::move(name));
    record.valueName = std::move(valueName);
    return record;
}

// An entry with the fields the comparison reads; arguments by name.
CLISpecCommand catalogueEntry(std::vector<std::string> path, std::string jsonMode,
                              const std::vector<std::string>& arguments = {},
                              std::vector<CLISpecParameter> options = {}) {
    CLISpecCommand entry;
    entry.path = std::move(path);
    entry.jsonMode = std::move(jsonMode);
    for (const auto& name : arguments) entry.arguments.push_back(flagRecord(name));
    entry.options = std::move(options);
    return entry;
}

// The catalogue that matches the probe tree: `--json` through jsonMode, the
// inversion standing for the inverted flag, the hidden option left out and an
// entry below the command that is not built.
std::vector<CLISpecCommand> probeCatalogue() {
    return {
        catalogueEntry({"probe"}, "--json", {"id", "files..."},
                       {optionRecord("--limit", "N"), flagRecord("--verbose"), flagRecord("--no-diarize")}),
        catalogueEntry({"tools", "run"}, "none"),
        catalogueEntry({"later", "list"}, "--json", {}, {optionRecord("--anything", "X")}),
    };
}

CLISpecCommand& entryAt(std::vector<CLISpecCommand>& catalogue, const std::vector<std::string>& path) {
    return *std::find_if(catalogue.begin(), catalogue.end(),
                         [&](const CLISpecCommand& entry) { return entry.path == path; });
}

TEST(CommandContractTests, PlantedMismatchesAreReported) {
    using Catalogue = std::vector<CLISpecCommand>;
    struct Case {
        std::string name;
        std::function<void(Catalogue&)> plant;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"matching", [](Catalogue&) {}, {}},
        {"option left out",
         [](Catalogue& c) {
             std::erase_if(entryAt(c, {"probe"}).options, [](const auto& o) { return o.name == "--verbose"; });
         },
         {"probe: the parser's --verbose is missing from the catalogue"}},
        {"option the parser lacks",
         [](Catalogue& c) { entryAt(c, {"probe"}).options.push_back(flagRecord("--extra")); },
         {"probe: --extra is in the catalogue but not in the parser"}},
        {"short name in place of the long one",
         [](Catalogue& c) { entryAt(c, {"probe"}).options.at(1).name = "-v"; },
         {"probe: -v is in the catalogue but not in the parser",
          "probe: the parser's --verbose is missing from the catalogue"}},
        {"option listed as a flag",
         [](Catalogue& c) { entryAt(c, {"probe"}).options.at(0).valueName.reset(); },
         {"probe: --limit takes a value in the parser but not in the catalogue"}},
        {"flag listed with a value",
         [](Catalogue& c) { entryAt(c, {"probe"}).options.at(1).valueName = "BOOL"; },
         {"probe: --verbose takes no value in the parser but one in the catalogue"}},
        {"repeating argument without its mark",
         [](Catalogue& c) { entryAt(c, {"probe"}).arguments.at(1).name = "files"; },
         {"probe: arguments are [id, files...] in the parser but [id, files] in the catalogue"}},
        {"arguments out of order",
         [](Catalogue& c) {
             auto& arguments = entryAt(c, {"probe"}).arguments;
             std::swap(arguments.at(0), arguments.at(1));
         },
         {"probe: arguments are [id, files...] in the parser but [files..., id] in the catalogue"}},
        {"--json flag that jsonMode does not name",
         [](Catalogue& c) { entryAt(c, {"probe"}).jsonMode = "none"; },
         {"probe: the parser's --json is missing from the catalogue"}},
        {"jsonMode naming a --json flag the parser lacks",
         [](Catalogue& c) { entryAt(c, {"tools", "run"}).jsonMode = "--json|--ndjson"; },
         {"tools run: jsonMode \"--json|--ndjson\" names --json but the parser has no --json flag"}},
        {"entry for a group",
         [](Catalogue& c) { c.push_back(catalogueEntry({"tools"}, "none")); },
         {"tools: a command group, not a leaf command"}},
        {"entry for no command",
         [](Catalogue& c) { c.push_back(catalogueEntry({"tools", "walk"}, "none")); },
         {"tools walk: in the catalogue but no such command"}},
        {"built command without an entry",
         [](Catalogue& c) { std::erase_if(c, [](const auto& e) { return e.path.front() == "tools"; }); },
         {"tools run: a command without a catalogue entry"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Catalogue catalogue = probeCatalogue();
        c.plant(catalogue);
        const Comparison result = compareWithCatalogue(commandFactory<ProbeRoot>(), catalogue);
        EXPECT_EQ(result.differences, c.expected);
        EXPECT_THAT(result.compared, ::testing::Contains("probe"));
    }
}

}  // namespace
}  // namespace tolvane
