// `vocab export`, `vocab import` and `vocab schema`: the program
// against a real database in a temporary state folder.

#include "core/foundation/AppPaths.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/text/CustomWordRepository.hpp"
#include "core/text/TextSnippetRepository.hpp"
#include "tests/support/CLIRunner.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

std::string bundleText(const std::vector<std::string>& words, const std::vector<std::string>& triggers = {}) {
    nlohmann::json wordList = nlohmann::json::array();
    for (const auto& w : words) wordList.push_back({{"word", w}, {"isEnabled", true}});
    nlohmann::json snippetList = nlohmann::json::array();
    for (const auto& t : triggers) snippetList.push_back({{"trigger", t}, {"expansion", "x"}, {"isEnabled", true}});
    return nlohmann::json{{"schema", "tolvane.vocabulary"},
                          {"version", 1},
                          {"exportedAt", "2025-04-18T18:13:20Z"},
                          {"customWords", wordList},
                          {"textSnippets", snippetList}}
        .dump();
}

class VocabBundleCommandTests : public ::testing::Test {
protected:
    testing::TempState state;
    testing::CLIRunner cli;

    std::shared_ptr<DatabaseQueue> database() {
        if (!manager_) manager_.emplace(fs::path(AppPaths::databasePath()));
        return manager_->dbQueue();
    }
    void addWord(const std::string& text, CustomWord::Source source = CustomWord::Source::manual,
                 bool enabled = true) {
        CustomWordRepository(database()).save({UUID(), text, std::nullopt, source, enabled, Date(), Date()});
    }
    void addSnippet(const std::string& trigger, bool enabled = true) {
        TextSnippetRepository(database()).save({UUID(), trigger, "text", enabled, 0, std::nullopt, Date(), Date()});
    }
    std::vector<std::string> storedWords() {
        std::vector<std::string> names;
        for (const auto& w : CustomWordRepository(database()).fetchAll()) names.push_back(w.word);
        return names;
    }

private:
    std::optional<DatabaseManager> manager_;
};

TEST_F(VocabBundleCommandTests, ExportCreatesFoldersAndRoundTripsUnderSkip) {
    auto result = cli.run({"vocab", "export", "--output", "~/x/y/v.json"});
    const auto file = state.home() / "x" / "y" / "v.json";
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "Exported 0 word(s) and 0 snippet(s) to " + file.string() + "\n");
    const auto empty = nlohmann::json::parse(std::ifstream(file));
    EXPECT_EQ(empty["customWords"], nlohmann::json::array());
    EXPECT_EQ(empty["textSnippets"], nlohmann::json::array());

    addWord("Kubernetes");
    addWord("switched off", CustomWord::Source::manual, false);
    addWord("learned term", CustomWord::Source::learned);
    addSnippet("my address", false);
    // A blank --output writes to standard output.
    result = cli.run({"vocab", "export", "--output", "  "});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    const auto bundle = nlohmann::json::parse(result.standardOutput);
    ASSERT_EQ(bundle["customWords"].size(), 2u) << result.standardOutput;
    EXPECT_EQ(bundle["customWords"][1]["word"], "switched off");
    EXPECT_EQ(bundle["customWords"][1]["isEnabled"], false);
    EXPECT_EQ(bundle["textSnippets"][0]["isEnabled"], false);
    EXPECT_EQ(result.standardOutput.find("learned term"), std::string::npos);

    result = cli.run({"vocab", "import", "--policy", "skip"}, result.standardOutput);
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput,
              "Custom words:\n  Added:    0\n  Skipped:  2 (already existed)\n"
              "Text snippets:\n  Added:    0\n  Skipped:  1 (already existed)\n");
}

TEST_F(VocabBundleCommandTests, EmptyInputAndEmptyReplaceAllFailBeforePrinting) {
    auto result = cli.run({"vocab", "import"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_NE(result.standardError.find("Input is empty."), std::string::npos) << result.standardError;
    result = cli.run({"vocab", "import", "--json"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(nlohmann::json::parse(result.standardOutput)["errorType"], "input_empty");

    for (const bool dryRun : {false, true}) {
        std::vector<std::string> arguments = {"vocab", "import", "--policy", "replace-all", "--json"};
        if (dryRun) arguments.push_back("--dry-run");
        result = cli.run(arguments, bundleText({}));
        EXPECT_EQ(result.exitCode, 2) << dryRun;
        const auto envelope = nlohmann::json::parse(result.standardOutput);
        EXPECT_EQ(envelope["errorType"], "input_empty");
        EXPECT_EQ(envelope["error"],
                  "This file has no words or snippets. Replace-all requires a dictionary with entries.");
        result = cli.run({"flow", "import", "--policy", "replace-all", "--dry-run"}, bundleText({}));
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.standardOutput, "");
    }

    result = cli.run({"vocab", "import", "--policy", "all"}, bundleText({"a"}));
    EXPECT_EQ(result.exitCode, 2);
}

TEST_F(VocabBundleCommandTests, RefusedFilesReportTheirErrorType) {
    const auto file = state.home() / "bad.json";
    std::ofstream(file) << bundleText({"ok", "ok", "ok", "   "});
    auto result = cli.run({"vocab", "import", "--input", file.string(), "--json"});
    EXPECT_EQ(result.exitCode, 2);
    auto envelope = nlohmann::json::parse(result.standardOutput);
    EXPECT_EQ(envelope["errorType"], "import_schema");
    EXPECT_EQ(envelope["error"], "The backup contains an invalid vocabulary entry: customWords[3].word must not be "
                                 "empty.");

    auto newer = nlohmann::json::parse(bundleText({"a"}));
    newer["version"] = 2;
    result = cli.run({"vocab", "import"}, newer.dump());
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.standardError.find("(format v2; this build understands v1)"), std::string::npos)
        << result.standardError;

    result = cli.run({"vocab", "import", "--input", (state.home() / "missing.json").string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(storedWords().empty());
}

TEST_F(VocabBundleCommandTests, DryRunsReportWithoutWriting) {
    auto result = cli.run({"vocab", "import", "--dry-run"}, bundleText({"fresh"}));
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput,
              "Bundle contents:\n  Custom words:   1\n  Text snippets:  0\n"
              "  Exported at:    2025-04-18 18:13:20 +0000\n"
              "\nNo conflicts. All entries are new.\n\n(dry-run — nothing was written)\n");
    EXPECT_TRUE(storedWords().empty());

    result = cli.run({"vocab", "import", "--dry-run"}, bundleText({"Quarlo", "quarlo"}));
    EXPECT_NE(result.standardOutput.find("Conflicts (would be SKIPPED):\n  Duplicate words in file (1): \"quarlo\"\n"),
              std::string::npos)
        << result.standardOutput;

    std::vector<std::string> stored;
    for (char c = 'a'; c <= 'l'; ++c) stored.emplace_back(1, c);
    for (const auto& w : stored) addWord(w);
    addWord("learned", CustomWord::Source::learned);
    addSnippet("old");
    result = cli.run({"vocab", "import", "--dry-run", "--policy", "replace-all"}, bundleText({"fresh"}));
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_NE(result.standardOutput.find(
                  "\nReplace-all would remove:\n"
                  "  Words (12): \"a\", \"b\", \"c\", \"d\", \"e\", \"f\", \"g\", \"h\", \"i\", \"j\", and 2 more\n"
                  "  Snippets (1): \"old\"\n  Learned terms kept: 1\n"),
              std::string::npos)
        << result.standardOutput;

    result = cli.run({"vocab", "import", "--dry-run", "--policy", "skip", "--json"}, bundleText({"a", "fresh"}));
    const auto report = nlohmann::json::parse(result.standardOutput);
    EXPECT_EQ(report["wordConflicts"], nlohmann::json::array({"a"}));
    EXPECT_EQ(report["wordsRemoved"], nlohmann::json::array());
    EXPECT_EQ(report["learnedWordsPreserved"], 0);
    EXPECT_EQ(report["policy"], "skip");
    EXPECT_EQ(storedWords().size(), 13u);
}

TEST_F(VocabBundleCommandTests, ApplyReportsCountsAsTextAndJSON) {
    addWord("Stored");
    auto result = cli.run({"vocab", "import", "--policy", "replace", "--json"}, bundleText({"stored", "new"}, {"t"}));
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(nlohmann::json::parse(result.standardOutput),
              (nlohmann::json{{"ok", true}, {"wordsAdded", 1}, {"wordsReplaced", 1}, {"wordsSkipped", 0},
                              {"snippetsAdded", 1}, {"snippetsReplaced", 0}, {"snippetsSkipped", 0},
                              {"wordsRemoved", 0}, {"snippetsRemoved", 0}, {"policy", "replace"}}));
    EXPECT_EQ(storedWords(), (std::vector<std::string>{"new", "stored"}));

    result = cli.run({"vocab", "import", "--policy", "replace-all"}, bundleText({"new"}, {"t"}));
    EXPECT_EQ(result.standardOutput,
              "Custom words:\n  Added:    0\n  Replaced: 1\n  Removed:  1\nText snippets:\n  Added:    0\n"
              "  Replaced: 1\n");
}

TEST_F(VocabBundleCommandTests, SchemaIsTheSameOnEveryPathAndNeedsNoDatabase) {
    const bool hadAppSupport = fs::exists(AppPaths::appSupportDir());
    const auto expected = cli.run({"vocab", "schema"});
    EXPECT_EQ(expected.exitCode, 0) << expected.standardError;
    EXPECT_TRUE(expected.standardOutput.starts_with("Tolvane Vocabulary Bundle — JSON Schema (v1)\n" +
                                                    std::string(69, '=') + "\n"));
    EXPECT_NE(expected.standardOutput.find("  schema:   \"tolvane.vocabulary\"   (must match)\n"), std::string::npos);
    const auto example = expected.standardOutput.find("Example\n-------\n{\n");
    ASSERT_NE(example, std::string::npos);
    EXPECT_TRUE(expected.standardOutput.ends_with("  \"version\" : 1\n}\n"));
    EXPECT_NE(expected.standardOutput.find("\"expansion\" : \"123 Main St\\nSan Francisco, CA 94110\""),
              std::string::npos);
    for (const auto& path : std::vector<std::vector<std::string>>{
             {"flow", "schema"}, {"vocab", "vocabulary", "schema"}, {"flow", "vocabulary", "schema"}}) {
        EXPECT_EQ(cli.run(path).standardOutput, expected.standardOutput) << path[0] << " " << path[1];
    }
    const auto help = cli.run({"vocab", "--help"}).standardOutput;
    EXPECT_NE(help.find("\n  schema "), std::string::npos) << help;
    EXPECT_EQ(help.find("\n  vocabulary "), std::string::npos) << help;

    const auto json = cli.run({"vocab", "schema", "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.standardError;
    const auto spec = nlohmann::json::parse(json.standardOutput);
    ASSERT_EQ(spec["fields"].size(), 15u);
    EXPECT_EQ(spec["fields"][0]["description"], "Always \"tolvane.vocabulary\". Used to detect non-bundle JSON files.");
    EXPECT_EQ(spec["fields"][14]["path"], "textSnippets[].createdAt");
    EXPECT_EQ(spec["example"]["customWords"][1].contains("replacement"), false);
    EXPECT_FALSE(fs::exists(AppPaths::databasePath()));
    EXPECT_EQ(fs::exists(AppPaths::appSupportDir()), hadAppSupport);
}

}  // namespace
}  // namespace tolvane
