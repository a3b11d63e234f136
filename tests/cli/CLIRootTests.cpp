// The tolvane-cli program as a user runs it: help, version, parse failures,
// and how the root ends the process for each kind of failure.

#include "cli/CLI.hpp"
#include "tests/cli/HelperPaths.hpp"
#include "tests/support/TestHostCommands.hpp"
#include "tests/support/CLIRunner.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::CLIResult;
using testing::CLIRunner;
using testing::TempState;

const std::vector<std::string> listedSubcommands = {
    "transcribe", "retranscribe", "search",        "search-reindex", "transcript", "cards",
    "ask",        "history",      "export",        "stats",          "spec",       "health",
    "config",     "models",       "vocab",         "llm",            "prompts",    "quick-prompts",
    "transforms", "meetings",     "calendar",      "feedback",       "voice-control"};

// The names of the SUBCOMMANDS section of a help text, in order.
std::vector<std::string> subcommandNames(const std::string& help) {
    std::vector<std::string> names;
    std::istringstream lines(help);
    std::string line;
    bool inSection = false;
    while (std::getline(lines, line)) {
        if (line == "SUBCOMMANDS:") {
            inSection = true;
            continue;
        }
        if (!inSection) continue;
        if (line.empty()) break;
        names.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    return names;
}

// The root with the test-only commands, in this process.
CLIRunner testHost() { return CLIRunner(testing::testHostEntryPoint()); }

TEST(CLIRootTests, VersionAndHelp) {
    TempState state;
    const CLIRunner cli;

    const CLIResult version = cli.run({"--version"});
    EXPECT_EQ(version.standardOutput, "5.1.0\n");
    EXPECT_EQ(version.standardError, "");
    EXPECT_EQ(version.exitCode, 0);

    const CLIResult help = cli.run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.standardError, "");
    EXPECT_EQ(subcommandNames(help.standardOutput), listedSubcommands);
    EXPECT_EQ(help.standardOutput.rfind(std::string("OVERVIEW: ") + std::string(cliRootAbstract) + "\n", 0), 0u);
    EXPECT_NE(help.standardOutput.find("  transcribe              Transcribe files, folders, Apple Podcasts, "
                                       "podcast searches, or media URLs.\n"),
              std::string::npos);

    // No arguments: the root's help, exit 0.
    const CLIResult bare = cli.run({});
    EXPECT_EQ(bare.exitCode, 0);
    EXPECT_EQ(bare.standardOutput, help.standardOutput);
    EXPECT_EQ(bare.standardError, "");

    const CLIResult hidden = cli.run({"meeting-vad-sim", "--help"});
    EXPECT_EQ(hidden.exitCode, 0);
    EXPECT_EQ(hidden.standardOutput.rfind("OVERVIEW: Replay meeting live-chunking (fixed vs VAD) on an audio file "
                                          "and report boundaries + realtime factor.\n",
                                          0),
              0u);
}

TEST(CLIRootTests, FlowBehavesAsVocab) {
    TempState state;
    const CLIRunner cli;
    for (const std::vector<std::string>& tail :
         std::vector<std::vector<std::string>>{{"--help"}, {"words", "list"}, {}}) {
        std::vector<std::string> vocab{"vocab"};
        std::vector<std::string> flow{"flow"};
        vocab.insert(vocab.end(), tail.begin(), tail.end());
        flow.insert(flow.end(), tail.begin(), tail.end());
        const CLIResult a = cli.run(vocab);
        const CLIResult b = cli.run(flow);
        EXPECT_EQ(a.standardOutput, b.standardOutput);
        EXPECT_EQ(a.standardError, b.standardError);
        EXPECT_EQ(a.exitCode, b.exitCode);
    }
}

TEST(CLIRootTests, ParseFailuresExitTwoWithNothingOnStandardOutput) {
    TempState state;
    const CLIRunner cli;
    const std::vector<std::vector<std::string>> commandLines = {
        {"bogus"}, {"bogus", "--json"}, {"--bogus"}, {"--json"}, {"spec", "--bogus"}, {"spec", "--bogus", "--json"},
        {"spec", "extra"}};
    for (const auto& arguments : commandLines) {
        const CLIResult result = cli.run(arguments);
        EXPECT_EQ(result.exitCode, 2) << ::testing::PrintToString(arguments);
        EXPECT_EQ(result.standardOutput, "") << ::testing::PrintToString(arguments);
        EXPECT_EQ(result.standardError.rfind("Error: ", 0), 0u) << result.standardError;
        EXPECT_NE(result.standardError.find("\nUsage: tolvane-cli"), std::string::npos) << result.standardError;
    }
}

TEST(CLIRootTests, HelpCommandPrintsWhatTheHelpFlagPrints) {
    TempState state;
    const CLIRunner cli;
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> pairs = {
        {{"help"}, {"--help"}},
        {{"help", "search"}, {"search", "--help"}},
        {{"help", "history", "search"}, {"history", "search", "--help"}},
        {{"help", "history"}, {"history", "--help"}},
        {{"help", "flow"}, {"vocab", "--help"}},
        {{"help", "transcribe"}, {"transcribe", "--help"}},
    };
    for (const auto& [command, flag] : pairs) {
        const CLIResult viaCommand = cli.run(command);
        const CLIResult viaFlag = cli.run(flag);
        EXPECT_EQ(viaCommand.exitCode, 0) << ::testing::PrintToString(command);
        EXPECT_EQ(viaCommand.standardOutput, viaFlag.standardOutput) << ::testing::PrintToString(command);
        EXPECT_EQ(viaCommand.standardError, viaFlag.standardError);
        EXPECT_EQ(viaCommand.exitCode, viaFlag.exitCode);
    }
    const CLIResult unknown = cli.run({"help", "bogus"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.standardError.rfind("Error: Unknown subcommand 'bogus'\n", 0), 0u) << unknown.standardError;
}

TEST(CLIRootTests, CommandsNotInThisBuildSaySoInHelpAndFailAtRunTime) {
    TempState state;
    const CLIRunner cli;
    const CLIResult help = cli.run({"retranscribe", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.standardOutput,
              "OVERVIEW: Retranscribe retained source audio for an existing saved record in place.\n\n"
              "USAGE: tolvane-cli retranscribe [<arguments> ...]\n\n"
              "This command is not available in this build.\n");
    EXPECT_EQ(help.standardError, "");

    for (const auto& arguments : std::vector<std::vector<std::string>>{{"voice-control", "hello", "--json"},
                                                                       {"voice-control", "--", "-x"}}) {
        const CLIResult result = cli.run(arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(result.standardError, "Error: The 'voice-control' command is not available in this build.\n");
    }
}

// The libraries of the network, cryptography, model and media layers are
// loaded by the paths that use them, not by every start: the loader's trace
// of a process.
TEST(CLIRootTests, StartingLoadsNoneOfTheHeavyLibraries) {
    TempState state;
    const CLIResult result = CLIRunner::program().run({"--version"}, std::nullopt, {{"LD_DEBUG", "files"}});
    EXPECT_EQ(result.standardOutput, "5.1.0\n");
    ASSERT_NE(result.standardError.find("file=libc.so.6"), std::string::npos) << "no loader trace";
    for (const char* library : {"libcurl", "libcrypto", "libssl", "libopenblas", "libavformat", "libavcodec",
                                "libsoxr", "libkissfft", "libpulse", "libical"}) {
        EXPECT_EQ(result.standardError.find(std::string("file=") + library), std::string::npos) << library;
    }
}

TEST(CLIRootTests, ExplicitExitCodes) {
    TempState state;
    const CLIRunner host = testHost();
    struct Case {
        std::string code;
        int expected;
    };
    for (const Case& c : std::vector<Case>{{"64", 2}, {"130", 130}, {"0", 0}, {"3", 3}}) {
        const CLIResult result = host.run({"test-exit", c.code});
        EXPECT_EQ(result.exitCode, c.expected) << c.code;
        EXPECT_EQ(result.standardOutput, "") << c.code;
        EXPECT_EQ(result.standardError, "") << c.code;
    }
    // The test-only commands stay out of the help.
    EXPECT_EQ(subcommandNames(host.run({"--help"}).standardOutput), listedSubcommands);

    // The code is the exit status of the process: the test host as a program of its own.
    const CLIResult process = CLIRunner(std::filesystem::path(testing::cliTestHostPath())).run({"test-exit", "130"});
    EXPECT_EQ(process.exitCode, 130);
    EXPECT_EQ(process.standardOutput, "");
    EXPECT_EQ(process.standardError, "");
}

TEST(CLIRootTests, PrintedFailureEnvelopeEndsTheProcessWithItsCode) {
    TempState state;
    const CLIRunner host = testHost();
    struct Case {
        std::string kind;
        int exitCode;
        std::string errorType;
        std::optional<std::string> fix;
    };
    const std::vector<Case> cases = {
        {"rate-limited", 1, "rate_limit", std::nullopt},
        {"input-empty", 2, "input_empty", "Pass non-empty text through the documented flag or stdin path."},
        {"validation", 2, "validation", "Run the command with --help and retry with a supported flag combination."},
        {"lookup", 1, "lookup",
         "List nearby records with the matching command, then retry with a full UUID or longer UUID prefix."},
        {"runtime", 1, "runtime", std::nullopt},
    };
    for (const auto& c : cases) {
        const CLIResult result = host.run({"test-fail", c.kind, "--json"});
        EXPECT_EQ(result.exitCode, c.exitCode) << c.kind;
        EXPECT_EQ(result.standardError, "") << c.kind;
        ASSERT_FALSE(result.standardOutput.empty()) << c.kind;
        EXPECT_EQ(result.standardOutput.back(), '\n');
        const auto envelope = nlohmann::json::parse(result.standardOutput);
        EXPECT_EQ(envelope["ok"], false);
        EXPECT_EQ(envelope["errorType"], c.errorType) << c.kind;
        EXPECT_EQ(envelope.contains("fix"), c.fix.has_value()) << c.kind;
        if (c.fix) {
            EXPECT_EQ(envelope["fix"], *c.fix);
        }
        EXPECT_EQ(envelope["meta"]["schemaVersion"], 1);
        EXPECT_EQ(envelope["meta"]["warnings"], nlohmann::json::array());
    }
}

TEST(CLIRootTests, FailuresWithoutJSONGoToStandardError) {
    TempState state;
    const CLIRunner host = testHost();

    const CLIResult misuse = host.run({"test-fail", "input-empty"});
    EXPECT_EQ(misuse.exitCode, 2);
    EXPECT_EQ(misuse.standardOutput, "");
    EXPECT_EQ(misuse.standardError, "Error: Input is empty.\n");

    const CLIResult runtime = host.run({"test-fail", "runtime"});
    EXPECT_EQ(runtime.exitCode, 1);
    EXPECT_EQ(runtime.standardError, "Error: disk on fire\n");

    // A validation failure raised while the command runs: the parser's
    // message with the usage hint of that command, exit 2.
    const CLIResult validation = host.run({"test-fail", "validation"});
    EXPECT_EQ(validation.exitCode, 2);
    EXPECT_EQ(validation.standardOutput, "");
    EXPECT_EQ(validation.standardError,
              "Error: The combination of flags is not supported.\n"
              "Usage: tolvane-cli test-fail <kind> [--json]\n"
              "  See 'tolvane-cli test-fail --help' for more information.\n");
}

}  // namespace
}  // namespace tolvane
