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
#include <sstream>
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

// ---------------------------------------------------------------- transcribe's help

// The rows of a help text's OPTIONS and ARGUMENTS sections: an option's long
// name, or a positional's placeholder, to the help shown beside it.
std::map<std::string, std::string> helpRowsOf(const std::string& help) {
    std::map<std::string, std::string> rows;
    std::string* current = nullptr;
    std::istringstream lines(help);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with("  ") && line.size() > 2 && line[2] != ' ') {
            const std::size_t gap = line.find("  ", 2);
            const std::string label = line.substr(2, gap == std::string::npos ? std::string::npos : gap - 2);
            std::string key = label.substr(0, label.find(' '));
            if (const std::size_t longName = label.find("--"); longName != std::string::npos) {
                key = label.substr(longName, label.find(' ', longName) - longName);
            }
            current = &rows[key];
            if (gap != std::string::npos) *current = line.substr(line.find_first_not_of(' ', gap));
        } else if (current != nullptr && line.starts_with("    ")) {
            *current += (current->empty() ? "" : " ") + line.substr(line.find_first_not_of(' '));
        } else {
            current = nullptr;
        }
    }
    return rows;
}

std::set<std::string> valuesIn(const std::string& list, const std::string& separator) {
    std::set<std::string> values;
    for (std::size_t begin = 0; begin <= list.size();) {
        const std::size_t end = std::min(list.find(separator, begin), list.size());
        values.insert(list.substr(begin, end - begin));
        begin = end + separator.size();
    }
    return values;
}

TEST(CommandContractTests, TheTranscribeHelpShowsItsTextsAndAgreesWithItsCatalogueEntry) {
    struct Row {
        std::string name;
        std::string help;
        // Help lists the accepted values after the text.
        bool listsValues = false;
    };
    const std::vector<Row> rows{
        {"<input>",
         "One or more audio/video file paths, folders, YouTube URLs, Apple Podcasts URLs, or HTTP(S) media URLs "
         "supported by yt-dlp. Multiple inputs (or --output-dir) transcribe in sequence, writing one file each."},
        {"--audio-track",
         "1-based embedded audio track to transcribe from local files or folders. Omit for automatic selection."},
        {"--podcast",
         "Freetext podcast search: find a show + episode on Apple Podcasts and transcribe it. Example: --podcast "
         "\"Quellmore episode 400\". Episode number/title hints select the episode; otherwise the latest is used. "
         "Ignores positional inputs."},
        {"--output-dir",
         "Directory to write one transcript per input. Implies batch mode; created if missing. When omitted with "
         "multiple inputs, the current directory is used."},
        {"--format",
         "Output format: text, transcript, json, srt, vtt, dapt. srt/vtt emit timed subtitles; dapt emits a "
         "structured W3C original transcript. Pair with --output-dir to write one file per input.",
         true},
        {"--mode", "Processing mode: raw, clean, app-default."},
        {"--engine",
         "Speech engine: app-default, parakeet, nemotron, whisper, cohere. Parakeet is the local default; "
         "app-default follows the saved GUI preference.",
         true},
        {"--language",
         "Language hint for Nemotron, Whisper, or Cohere, such as ko, en, or en-US. Cohere requires a supported "
         "language; Parakeet and the English-only Nemotron build ignore this flag."},
        {"--parakeet-model",
         "Parakeet build: app-default, v3 (English + supported European languages), v2 (English word timestamps), "
         "unified (readable English with word timestamps), vimbrel (multilingual preview). app-default follows the "
         "saved preference; ignored for Nemotron, Cohere, and Whisper.",
         true},
        {"--nemotron-model",
         "Nemotron Beta build: app-default, multilingual-1120ms, english-1120ms. app-default follows the saved "
         "preference; ignored for Parakeet, Cohere, and Whisper. The English build ignores --language.",
         true},
        {"--downloaded-audio", "Downloaded media retention: app-default, keep, delete."},
        {"--media-audio-quality", "Downloaded media audio quality: app-default, m4a, best-available."},
        {"--database", "Path to SQLite database file (defaults to the app database)."},
        {"--speaker-detection",
         "Speaker detection: app-default, on, off. Default: app-default, which follows the saved GUI/CLI "
         "preference. Automatic detection supports up to eight speakers; use count constraints for larger groups.",
         true},
        {"--speaker-count",
         "Exact speaker count for this run. Mutually exclusive with --speaker-min/--speaker-max; implies speaker "
         "detection for app-default."},
        {"--speaker-min",
         "Minimum speaker count for this run. Can be combined with --speaker-max; implies speaker detection for "
         "app-default."},
        {"--speaker-max",
         "Maximum speaker count for this run. Can be combined with --speaker-min; implies speaker detection for "
         "app-default."},
        {"--no-diarize", "Compatibility alias for --speaker-detection off."},
        {"--no-history",
         "Do not save the completed transcription to Tolvane history. Downloaded media is temporary."},
        {"--help", "Show help information."},
    };
    const std::string help = CommandParser(commandFactory<CLI>()).helpText({"tolvane-cli", "transcribe"});
    EXPECT_THAT(help, ::testing::StartsWith("OVERVIEW: Transcribe files, folders, Apple Podcasts, podcast searches, "
                                            "or media URLs.\n\nTelemetry: the root CLI runner emits one "
                                            "privacy-safe `cli_operation` event per invocation;"));
    EXPECT_THAT(help, ::testing::Not(::testing::HasSubstr("--youtube-audio-quality")));
    std::map<std::string, std::string> shown = helpRowsOf(help);

    const auto& catalogue = CLISpecCommand::catalog();
    const auto entry = std::find_if(catalogue.begin(), catalogue.end(), [](const CLISpecCommand& command) {
        return command.path == std::vector<std::string>{"transcribe"};
    });
    ASSERT_NE(entry, catalogue.end());
    std::map<std::string, std::optional<std::string>> catalogued;
    for (const auto& option : entry->options) catalogued[option.name] = option.valueName;

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto found = shown.find(row.name);
        ASSERT_NE(found, shown.end());
        std::string text = found->second;
        shown.erase(found);
        std::optional<std::string> listed;
        if (const std::size_t at = text.rfind(" (values: "); at != std::string::npos && text.ends_with(")")) {
            listed = text.substr(at + 10, text.size() - at - 11);
            text.resize(at);
        }
        EXPECT_EQ(text, row.help);
        EXPECT_EQ(listed.has_value(), row.listsValues);
        if (!row.name.starts_with("--") || row.name == "--help") continue;

        // The catalogue's entry: the option, with a value name when it takes
        // a value; a value name of alternatives names the values help shows.
        const auto option = catalogued.find(row.name);
        ASSERT_NE(option, catalogued.end()) << "not in the catalogue";
        const std::optional<std::string> valueName = option->second;
        catalogued.erase(option);
        EXPECT_EQ(valueName.has_value(), help.find(row.name + " <") != std::string::npos);
        if (valueName && valueName->find('|') != std::string::npos) {
            const std::set<std::string> values = valuesIn(*valueName, "|");
            if (listed) {
                EXPECT_EQ(valuesIn(*listed, ", "), values);
            }
            for (const auto& value : values) EXPECT_THAT(row.help, ::testing::HasSubstr(value));
        } else {
            EXPECT_FALSE(listed);
        }
    }
    EXPECT_THAT(shown, ::testing::IsEmpty());
    EXPECT_THAT(catalogued, ::testing::IsEmpty());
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
