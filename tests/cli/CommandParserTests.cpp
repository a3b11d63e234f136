// Parsing command lines against a small tree of commands, and their help.

#include "cli/contract/ArgumentParserError.hpp"
#include "cli/runner/CommandParser.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvane {
namespace {

// A leaf that records every kind of argument.
class ValuesCommand final : public ParsableCommand {
public:
    CommandConfiguration configuration() const override { return {.commandName = "values", .abstract = "Values."}; }
    void defineArguments(ArgumentSet& arguments) override {
        arguments.option("-n,--limit", limit, {.help = "Maximum rows.", .defaultDescription = "20"});
        arguments.option("--tag", tags, {.help = "A tag; repeatable."});
        arguments.option("--format", format, {.help = "Output form.", .allowedValues = {"text", "json"}});
        arguments.option("--ratio", ratio);
        arguments.option("--engine", engine, {.required = true});
        arguments.flag("--json", json);
        arguments.flag("--diarize", "--no-diarize", diarize);
        arguments.argument("first", first);
        arguments.argument("rest", rest);
    }
    void validate() override {
        if (limit < -1) throw ValidationError("--limit must be -1 or more.");
    }
    void run() override { ran = true; }

    int limit = 20;
    std::vector<std::string> tags;
    std::string format = "text";
    std::optional<double> ratio;
    std::string engine;
    bool json = false;
    std::optional<bool> diarize;
    std::string first;
    std::vector<std::string> rest;
    bool ran = false;
};

class OptionalPositionalCommand final : public ParsableCommand {
public:
    CommandConfiguration configuration() const override { return {.commandName = "show", .abstract = "Show one."}; }
    void defineArguments(ArgumentSet& arguments) override { arguments.argument("id", id, {.help = "The id."}); }
    std::optional<std::string> id;
};

class FindCommand final : public ParsableCommand {
public:
    CommandConfiguration configuration() const override { return {.commandName = "find", .abstract = "Find."}; }
    void defineArguments(ArgumentSet& arguments) override {
        arguments.argument("query", query);
        arguments.option("--database", database);
    }
    std::string query;
    std::optional<std::string> database;
};

class DeepLeafCommand final : public ParsableCommand {
public:
    CommandConfiguration configuration() const override { return {.commandName = "create", .abstract = "Create."}; }
    void defineArguments(ArgumentSet& arguments) override { arguments.flag("--dry-run", dryRun); }
    bool dryRun = false;
};

class SplitGroup final : public ParsableCommand {
public:
    CommandConfiguration configuration() const override {
        return {.commandName = "split",
                .abstract = "Split things.",
                .subcommands = {commandFactory<DeepLeafCommand>()},
                .defaultSubcommand = "create"};
    }
};

class HiddenCommand final : public ParsableCommand {
public:
    CommandConfiguration configuration() const override {
        return {.commandName = "secret", .abstract = "Hidden.", .shouldDisplay = false};
    }
};

class ThingsGroup final : public ParsableCommand {
public:
    CommandConfiguration configuration() const override {
        return {.commandName = "things",
                .abstract = "Manage things.",
                .subcommands = {commandFactory<OptionalPositionalCommand>(), commandFactory<ValuesCommand>(),
                                commandFactory<SplitGroup>(), commandFactory<FindCommand>()},
                .defaultSubcommand = "show",
                .aliases = {"stuff"}};
    }
};

class TestRoot final : public ParsableCommand {
public:
    CommandConfiguration configuration() const override {
        return {.commandName = "tool",
                .abstract = "A tool.",
                .version = "1.2.3",
                .subcommands = {commandFactory<ThingsGroup>(), commandFactory<HiddenCommand>()}};
    }
};

CommandParser makeParser() { return CommandParser(commandFactory<TestRoot>()); }

template <class Command>
Command& as(const ParsedCommand& parsed) {
    auto* command = dynamic_cast<Command*>(&parsed.command());
    if (command == nullptr) throw std::runtime_error("unexpected command type");
    return *command;
}

std::string parseFailure(const std::vector<std::string>& arguments) {
    try {
        (void)makeParser().parse(arguments);
    } catch (const ParserError& error) {
        return error.message();
    }
    return "<parsed>";
}

TEST(CommandParserTests, FillsEveryKindOfArgument) {
    auto parsed = makeParser().parse(std::vector<std::string>{
        "things", "values", "--limit", "-1", "--tag", "a", "--engine=cohere", "--tag", "b", "--format", "json",
        "--ratio", "0.25", "--json", "--no-diarize", "--diarize", "one", "two", "three"});
    const auto& command = as<ValuesCommand>(parsed);
    EXPECT_EQ(parsed.commandPath(), (std::vector<std::string>{"tool", "things", "values"}));
    EXPECT_EQ(command.commandPathText(), "things values");
    EXPECT_EQ(command.limit, -1);
    EXPECT_EQ(command.tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(command.format, "json");
    EXPECT_EQ(command.ratio, 0.25);
    EXPECT_EQ(command.engine, "cohere");
    EXPECT_TRUE(command.json);
    EXPECT_EQ(command.diarize, true);  // the last of the pair wins
    EXPECT_EQ(command.first, "one");
    EXPECT_EQ(command.rest, (std::vector<std::string>{"two", "three"}));
}

TEST(CommandParserTests, KeepsDefaultsAndTakesTheLastValueOfARepeatedOption) {
    auto parsed = makeParser().parse(
        std::vector<std::string>{"things", "values", "--engine", "x", "-n", "3", "--limit", "7", "only"});
    const auto& command = as<ValuesCommand>(parsed);
    EXPECT_EQ(command.limit, 7);
    EXPECT_EQ(command.format, "text");
    EXPECT_FALSE(command.ratio.has_value());
    EXPECT_FALSE(command.diarize.has_value());
    EXPECT_FALSE(command.json);
    EXPECT_TRUE(command.rest.empty());
}

TEST(CommandParserTests, ReportsMalformedCommandLines) {
    const std::vector<std::string> base{"things", "values", "--engine", "x"};
    const auto with = [&](std::vector<std::string> more) {
        auto arguments = base;
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    };
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {with({"a", "--format", "JSON"}),
         "The value 'JSON' is invalid for '--format <format>'. Please provide one of 'text' and 'json'."},
        {with({"a", "--limit", "ten"}), "The value 'ten' is invalid for '--limit <limit>'"},
        {with({"a", "--ratio", "nan"}), "The value 'nan' is invalid for '--ratio <ratio>'"},
        {with({"a", "--bogus"}), "Unknown option '--bogus'"},
        {with({}), "Missing expected argument '<first>'"},
        {{"things", "values", "a"}, "Missing expected argument '--engine <engine>'"},
        {with({"a", "--limit"}), "Missing value for '--limit <limit>'"},
        {with({"a", "--limit", "-5"}), "--limit must be -1 or more."},
        {{"nothing"}, "Unknown subcommand 'nothing'"},
        {{"things", "show", "a", "b"}, "Unexpected argument 'b'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseFailure(c.arguments), c.message) << ::testing::PrintToString(c.arguments);
    }
}

TEST(CommandParserTests, ValidationFailureNamesTheFailingCommandInItsUsageHint) {
    const auto parser = makeParser();
    try {
        (void)parser.parse(std::vector<std::string>{"things", "values", "--engine", "x", "a", "--limit", "-9"});
        FAIL() << "parsed";
    } catch (const ParserError& error) {
        EXPECT_EQ(error.commandPath(), (std::vector<std::string>{"tool", "things", "values"}));
        EXPECT_EQ(CommandParser::exitCode(std::current_exception()), 64);
        EXPECT_EQ(parser.fullMessage(std::current_exception()),
                  "Error: --limit must be -1 or more.\n"
                  "Usage: tool things values [--limit <limit>] [--tag <tag> ...] [--format <format>] "
                  "[--ratio <ratio>] --engine <engine> [--json] [--diarize] <first> [<rest> ...]\n"
                  "  See 'tool things values --help' for more information.");
    }
}

TEST(CommandParserTests, DefaultSubcommandsAliasesAndDepth) {
    const auto parser = makeParser();
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> path;
    };
    const std::vector<Case> cases = {
        {{"things"}, {"tool", "things", "show"}},
        {{"stuff", "abc"}, {"tool", "things", "show"}},
        {{"things", "split"}, {"tool", "things", "split", "create"}},
        {{"stuff", "split", "--dry-run"}, {"tool", "things", "split", "create"}},
        {{"secret"}, {"tool", "secret"}},
        {{}, {"tool"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parser.parse(c.arguments).commandPath(), c.path) << ::testing::PrintToString(c.arguments);
    }
    EXPECT_EQ(as<OptionalPositionalCommand>(parser.parse(std::vector<std::string>{"stuff", "abc"})).id, "abc");
    // A value that spells another command's name, or a negative number, is still a value.
    EXPECT_EQ(as<OptionalPositionalCommand>(parser.parse(std::vector<std::string>{"things", "show", "values"})).id,
              "values");
    EXPECT_EQ(as<OptionalPositionalCommand>(parser.parse(std::vector<std::string>{"things", "show", "-5"})).id, "-5");
    EXPECT_TRUE(as<DeepLeafCommand>(parser.parse(std::vector<std::string>{"things", "split", "create", "--dry-run"}))
                    .dryRun);
}

TEST(CommandParserTests, HelpAndVersionRequests) {
    const auto parser = makeParser();
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> helpPath;
    };
    const std::vector<Case> cases = {
        {{"--help"}, {"tool"}},
        {{"things", "--help"}, {"tool", "things"}},  // the group, not its default
        {{"stuff", "-h"}, {"tool", "things"}},
        {{"things", "show", "--help"}, {"tool", "things", "show"}},
        {{"things", "values", "--help"}, {"tool", "things", "values"}},  // before required checks
        // "help <command>" is "<command> --help".
        {{"help"}, {"tool"}},
        {{"help", "things"}, {"tool", "things"}},
        {{"help", "stuff", "values"}, {"tool", "things", "values"}},
        {{"help", "things", "split", "create", "--help"}, {"tool", "things", "split", "create"}},
    };
    for (const auto& c : cases) {
        try {
            (void)parser.parse(c.arguments);
            ADD_FAILURE() << "parsed " << ::testing::PrintToString(c.arguments);
        } catch (const CleanExit& exit) {
            EXPECT_EQ(exit.kind(), CleanExit::Kind::helpRequest);
            EXPECT_EQ(exit.commandPath(), c.helpPath) << ::testing::PrintToString(c.arguments);
            EXPECT_EQ(CommandParser::exitCode(std::current_exception()), 0);
        }
    }
    try {
        (void)parser.parse(std::vector<std::string>{"--version"});
        ADD_FAILURE() << "parsed";
    } catch (const CleanExit& exit) {
        EXPECT_EQ(exit.kind(), CleanExit::Kind::versionRequest);
        EXPECT_EQ(parser.fullMessage(std::current_exception()), "1.2.3");
    }
    // A group run without a subcommand and without a default asks for its help.
    auto root = parser.parse(std::vector<std::string>{});
    try {
        root.command().run();
        ADD_FAILURE() << "ran";
    } catch (const CleanExit& exit) {
        EXPECT_EQ(exit.commandPath(), std::vector<std::string>{"tool"});
    }
}

TEST(CommandParserTests, HelpCommandNamesOnlyCommands) {
    EXPECT_EQ(parseFailure({"help", "nothing"}), "Unknown subcommand 'nothing'");
    EXPECT_EQ(parseFailure({"help", "things", "show", "extra"}), "Unexpected argument 'extra'");
    EXPECT_EQ(parseFailure({"help", "things", "--json"}), "Unknown option '--json'");
}

// After "--" words are operands of the chosen command, never options; words
// after the operands its positional arguments take are parsed as usual.
TEST(CommandParserTests, DoubleDashEndsTheOptions) {
    const auto parser = makeParser();
    auto show = parser.parse(std::vector<std::string>{"things", "show", "--", "-abc"});
    EXPECT_EQ(as<OptionalPositionalCommand>(show).id, "-abc");
    auto helpWord = parser.parse(std::vector<std::string>{"things", "--", "--help"});  // the default subcommand
    EXPECT_EQ(as<OptionalPositionalCommand>(helpWord).id, "--help");

    auto values = parser.parse(
        std::vector<std::string>{"things", "values", "--engine", "x", "--", "-n", "--json", "--tag", "t"});
    auto& command = as<ValuesCommand>(values);
    EXPECT_EQ(command.first, "-n");
    EXPECT_EQ(command.rest, (std::vector<std::string>{"--json", "--tag", "t"})) << "a list takes every operand";
    EXPECT_FALSE(command.json);
    EXPECT_TRUE(command.tags.empty());
    EXPECT_EQ(command.limit, 20);

    auto afterFirst =
        parser.parse(std::vector<std::string>{"things", "values", "first", "--engine", "--", "--", "-x"});
    EXPECT_EQ(as<ValuesCommand>(afterFirst).engine, "--") << "an option's value is not the end of the options";
    EXPECT_EQ(as<ValuesCommand>(afterFirst).first, "first");
    EXPECT_EQ(as<ValuesCommand>(afterFirst).rest, std::vector<std::string>{"-x"});

    auto find = parser.parse(std::vector<std::string>{"things", "find", "--", "-budget", "--database", "lib.db"});
    EXPECT_EQ(as<FindCommand>(find).query, "-budget");
    EXPECT_EQ(as<FindCommand>(find).database, "lib.db");

    EXPECT_EQ(parseFailure({"things", "show", "--", "a", "b"}), "Unexpected argument 'b'");
    EXPECT_EQ(parseFailure({"things", "show", "a", "--", "-b"}), "Unknown option '-b'");
}

TEST(CommandParserTests, HelpListsVisibleSubcommandsAndArguments) {
    const auto parser = makeParser();
    EXPECT_EQ(parser.helpText({"tool"}),
              "OVERVIEW: A tool.\n\n"
              "USAGE: tool <subcommand>\n\n"
              "OPTIONS:\n"
              "  --version               Show the version.\n"
              "  -h, --help              Show help information.\n\n"
              "SUBCOMMANDS:\n"
              "  things                  Manage things.\n\n"
              "  See 'tool <subcommand> --help' for detailed help.");
    const std::string group = parser.helpText({"tool", "stuff"});
    EXPECT_NE(group.find("  show (default)          Show one.\n"), std::string::npos) << group;
    const std::string leaf = parser.helpText({"tool", "things", "values"});
    EXPECT_NE(leaf.find("  -n, --limit <limit>     Maximum rows. (default: 20)\n"), std::string::npos) << leaf;
    EXPECT_NE(leaf.find("  --format <format>       Output form. (values: text, json)\n"), std::string::npos) << leaf;
    EXPECT_NE(leaf.find("  --diarize/--no-diarize\n"), std::string::npos) << leaf;
    EXPECT_NE(leaf.find("ARGUMENTS:\n  <first>\n  <rest>\n"), std::string::npos) << leaf;
}

TEST(CommandParserTests, ExitCodesOfTheParserErrors) {
    const auto code = [](auto error) { return CommandParser::exitCode(std::make_exception_ptr(error)); };
    EXPECT_EQ(code(ExitCode(130)), 130);
    EXPECT_EQ(code(ValidationError("x")), 64);
    EXPECT_EQ(code(CleanExit::message("hi")), 0);
    EXPECT_EQ(code(std::runtime_error("x")), 1);
    const auto parser = makeParser();
    EXPECT_EQ(parser.fullMessage(std::make_exception_ptr(ExitCode(130))), "");
    EXPECT_EQ(parser.fullMessage(std::make_exception_ptr(std::runtime_error("disk on fire"))), "Error: disk on fire");
}

}  // namespace
}  // namespace tolvane
