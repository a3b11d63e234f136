// The `vocab` commands against a real database in a temporary state folder;
// `process --copy` with a pasteboard of the test's own, which the program
// run in this process uses.

#include "cli/commands/vocab/VocabError.hpp"
#include "cli/commands/vocab/VocabSnippetsCommand.hpp"
#include "cli/commands/vocab/VocabWordsCommand.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/foundation/AppRuntimePreferences.hpp"
#include "core/store/DatabaseManager.hpp"
#include "core/text/CustomWordRepository.hpp"
#include "core/text/TextSnippetRepository.hpp"
#include "platform/desktop/Pasteboard.hpp"
#include "tests/support/CLIRunner.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using Preferences = UserDefaultsAppRuntimePreferences;

constexpr std::string_view pausedStatus =
    "Custom vocabulary: Clean corrections only - Recognition boosting is paused; enabled rules still run after "
    "transcription.\n";

std::vector<std::string> sortedKeys(const nlohmann::json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

class VocabCommandTests : public ::testing::Test {
protected:
    testing::TempState state;
    testing::CLIRunner cli;

    std::shared_ptr<DatabaseQueue> database() {
        if (!manager_) manager_.emplace(fs::path(AppPaths::databasePath()));
        return manager_->dbQueue();
    }
    CustomWord addWord(const std::string& text, std::optional<std::string> replacement = std::nullopt,
                       CustomWord::Source source = CustomWord::Source::manual, bool enabled = true) {
        const CustomWord word{UUID(), text, std::move(replacement), source, enabled, Date(), Date()};
        CustomWordRepository(database()).save(word);
        return word;
    }
    TextSnippet addSnippet(const std::string& trigger, const std::string& expansion,
                           std::optional<KeyAction> action = std::nullopt, bool enabled = true) {
        const TextSnippet snippet{UUID(), trigger, expansion, enabled, 0, action, Date(), Date()};
        TextSnippetRepository(database()).save(snippet);
        return snippet;
    }
    std::int64_t useCount(const TextSnippet& snippet) {
        return TextSnippetRepository(database()).fetch(snippet.id).value().useCount;
    }

private:
    std::optional<DatabaseManager> manager_;
};

// ---------------------------------------------------------------- process

TEST_F(VocabCommandTests, ProcessCleansTextAndCountsExpandedSnippets) {
    const auto sig = addSnippet("my sig", "Jane");
    const auto enter = addSnippet("press enter", "", KeyAction::returnKey);
    const auto off = addSnippet("addr", "1 Main St", std::nullopt, false);
    addWord("teh", "the");
    addWord("wrold", "world", CustomWord::Source::manual, false);

    auto result = cli.run({"vocab", "process", "is it ready , question mark ."});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "Is it ready?\n");
    EXPECT_EQ(useCount(sig), 0);

    for (const char* group : {"vocab", "flow"}) {
        result = cli.run({group, "process", "um, teh wrold addr my sig press enter"});
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(result.standardOutput, "The wrold addr Jane\n") << group;
    }
    EXPECT_EQ(useCount(sig), 2);
    EXPECT_EQ(useCount(enter), 2);
    EXPECT_EQ(useCount(off), 0);

    // The user's preferences, read at each run.
    auto defaults = AppPaths::appDefaults(std::nullopt);
    defaults.set(Preferences::removeUmFillerKey, false);
    defaults.set(Preferences::spokenPunctuationEnabledKey, false);
    result = cli.run({"vocab", "process", "um, ready question mark"});
    EXPECT_EQ(result.standardOutput, "Um, ready question mark\n");

    result = cli.run({"vocab", "process", ""});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput, "\n");
}

TEST_F(VocabCommandTests, ProcessWithoutTextIsMisuseAndOpensNoDatabase) {
    const auto result = cli.run({"vocab", "process"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.standardError.find("Missing expected argument '<text>'"), std::string::npos)
        << result.standardError;
    EXPECT_FALSE(fs::exists(AppPaths::databasePath()));
}

class RecordingPasteboard final : public platform::Pasteboard {
public:
    std::vector<std::string> operations;
    void clearContents() override { operations.push_back("clear"); }
    void setString(std::string_view text) override { operations.push_back("set " + std::string(text)); }
    [[nodiscard]] std::optional<std::string> string() const override { return std::nullopt; }
};

TEST_F(VocabCommandTests, ProcessCopyClearsThenSetsThePasteboard) {
    const auto pasteboard = std::make_shared<RecordingPasteboard>();
    platform::installGeneralPasteboard(pasteboard);
    const auto result = cli.run({"vocab", "process", "hello world", "--copy"});
    platform::installGeneralPasteboard(nullptr);
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "Hello world\n(copied to clipboard)\n");
    EXPECT_EQ(pasteboard->operations, (std::vector<std::string>{"clear", "set Hello world"}));
}

// ---------------------------------------------------------------- words

TEST_F(VocabCommandTests, WordsListsWithTheBoostingStatus) {
    auto result = cli.run({"vocab", "words"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "No custom words configured.\n" + std::string(pausedStatus));
    EXPECT_EQ(cli.run({"vocab", "words", "list", "--json"}).standardOutput, "[]\n");

    const auto anchor = addWord("Kubernetes");
    const auto rule = addWord("teh", "  the ", CustomWord::Source::learned, false);
    const auto blank = addWord("apple", "   ");
    result = cli.run({"vocab", "words", "list"});
    EXPECT_EQ(result.standardOutput,
              "[+] apple (anchor)  [manual]  (" + blank.id.uuidString().substr(0, 8) + ")\n" +
                  "[+] Kubernetes (anchor)  [manual]  (" + anchor.id.uuidString().substr(0, 8) + ")\n" +
                  "[-] teh -> the  [learned]  (" + rule.id.uuidString().substr(0, 8) + ")\n\n3 word(s)\n" +
                  std::string(pausedStatus));
    result = cli.run({"vocab", "words", "list", "--source", "learned", "--json"});
    const auto learned = nlohmann::json::parse(result.standardOutput);
    ASSERT_EQ(learned.size(), 1u);
    EXPECT_EQ(learned[0]["replacement"], "  the ");
    EXPECT_EQ(cli.run({"vocab", "words", "list", "--source", "Learned"}).exitCode, 2);

    auto defaults = AppPaths::appDefaults(std::nullopt);
    defaults.set(Preferences::customVocabularyRecognitionBoostingEnabledKey, true);
    result = cli.run({"vocab", "words", "list", "--source", "learned"});
    EXPECT_NE(result.standardOutput.find("Custom vocabulary: Recognition boosting on - Enabled anchors boost"),
              std::string::npos)
        << result.standardOutput;
    defaults.set("speechRecognitionEngine", std::string("cohere"));
    result = cli.run({"vocab", "words", "list", "--source", "learned"});
    EXPECT_NE(result.standardOutput.find("Custom vocabulary: Clean corrections only - Cohere does not support"),
              std::string::npos)
        << result.standardOutput;
}

TEST_F(VocabCommandTests, WordsAddSetAndDelete) {
    auto result = cli.run({"vocab", "words", "add", "Kubernetes"});
    EXPECT_EQ(result.standardOutput, "Added vocabulary anchor: Kubernetes\n");
    result = cli.run({"vocab", "words", "add", "teh", "the"});
    EXPECT_EQ(result.standardOutput, "Added: teh -> the\n");
    result = cli.run({"vocab", "words", "add", "nil", ""});
    EXPECT_EQ(result.standardOutput, "Added: nil -> \n");
    result = cli.run({"vocab", "words", "add", "kubernetes", "--json"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(nlohmann::json::parse(result.standardOutput)["errorType"], "runtime");

    const auto words = CustomWordRepository(database()).fetchAll();
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].word, "Kubernetes");
    EXPECT_EQ(words[1].replacement, "");
    const auto& kubernetes = words[0];
    const std::string prefix = kubernetes.id.lowercasedString().substr(0, 4);

    result = cli.run({"vocab", "words", "set", " " + prefix + " ", "--disabled"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "Updated: Kubernetes is disabled\n");
    EXPECT_FALSE(CustomWordRepository(database()).fetch(kubernetes.id)->isEnabled);

    result = cli.run({"vocab", "words", "set", prefix.substr(0, 3), "--enabled"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.standardError.find("ID prefix must be at least 4 characters."), std::string::npos);
    result = cli.run({"vocab", "words", "set", kubernetes.id.uuidString(), "--enabled", "--disabled"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.standardError.find("--enabled and --disabled are mutually exclusive."), std::string::npos);
    result = cli.run({"vocab", "words", "set", kubernetes.id.uuidString()});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.standardError.find("Provide --enabled or --disabled."), std::string::npos);

    result = cli.run({"vocab", "words", "delete", kubernetes.id.uuidString(), "--json"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    const auto deleted = nlohmann::json::parse(result.standardOutput);
    EXPECT_EQ(sortedKeys(deleted), (std::vector<std::string>{"id", "label", "ok"}));
    EXPECT_EQ(deleted["label"], "Kubernetes");
    EXPECT_EQ(deleted["id"], kubernetes.id.uuidString());
    EXPECT_EQ(CustomWordRepository(database()).fetchAll().size(), 2u);
}

TEST(VocabLookup, PrefixNamesOneRecordOrQuotesTheIdAsTyped) {
    std::vector<CustomWord> words;
    std::vector<TextSnippet> snippets;
    for (const char* id : {"AAAA1111-0000-4000-8000-000000000001", "AAAA2222-0000-4000-8000-000000000002"}) {
        words.push_back({*UUID::fromString(id), std::string("w") + id[4], std::nullopt, CustomWord::Source::manual,
                         true, Date(), Date()});
        snippets.push_back({*UUID::fromString(id), std::string("s") + id[4], "x", true, 0, std::nullopt, Date(), Date()});
    }
    struct Case {
        std::string typed;
        std::string found;  // the word's text, or the failure's message
    };
    const std::vector<Case> cases = {
        {"aaaa2", "w2"},
        {" AAAA1111-0000-4000-8000-000000000001\n", "w1"},
        {" aaaa ", "Multiple words match ' aaaa '. Be more specific."},
        {"aaaa11110000", "No word matching 'aaaa11110000'"},  // hyphens are part of the text
        {"ffff", "No word matching 'ffff'"},
        {" aa1 ", "ID prefix must be at least 4 characters."},
    };
    for (const auto& c : cases) {
        std::string found;
        try {
            found = VocabWordsCommand::resolveWord(c.typed, words, 4).word;
        } catch (const Error& error) {
            found = error.description();
        }
        EXPECT_EQ(found, c.found) << c.typed;
    }
    EXPECT_EQ(VocabSnippetsCommand::resolveSnippet("aaaa1", snippets, 4).trigger, "s1");
    try {
        (void)VocabSnippetsCommand::resolveSnippet("AAAA", snippets, 4);
        FAIL() << "an ambiguous prefix resolved";
    } catch (const VocabError& error) {
        EXPECT_EQ(error.description(), "Multiple snippets match 'AAAA'. Be more specific.");
    }
    try {
        (void)VocabSnippetsCommand::resolveSnippet("bbbb", snippets, 4);
        FAIL() << "an unknown prefix resolved";
    } catch (const VocabError& error) {
        EXPECT_EQ(error.description(), "No snippet matching 'bbbb'");
    }
}

// ---------------------------------------------------------------- snippets

TEST_F(VocabCommandTests, SnippetsListAddAndDelete) {
    auto result = cli.run({"vocab", "snippets"});
    EXPECT_EQ(result.standardOutput, "No text snippets configured.\n");
    result = cli.run({"vocab", "snippets", "add", " my sig ", "Best,\nJane", "--json"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    const auto added = nlohmann::json::parse(result.standardOutput);
    EXPECT_EQ(added["ok"], true);
    EXPECT_EQ(added["snippet"]["trigger"], " my sig ");
    EXPECT_FALSE(added["snippet"].contains("action"));

    auto enter = addSnippet("press enter", "", KeyAction::returnKey);
    enter.useCount = 3;
    TextSnippetRepository(database()).save(enter);
    result = cli.run({"vocab", "snippets", "list"});
    const auto sig = TextSnippetRepository(database()).fetchAll().at(0);
    EXPECT_EQ(result.standardOutput, "[+] Say \" my sig \" -> Best,\nJane  (" + sig.id.uuidString().substr(0, 8) +
                                         ")\n[+] Say \"press enter\" ->   (used 3x)  (" +
                                         enter.id.uuidString().substr(0, 8) + ")\n\n2 snippet(s)\n");
    EXPECT_EQ(nlohmann::json::parse(cli.run({"vocab", "snippets", "list", "--json"}).standardOutput)[1]["action"],
              "return");

    result = cli.run({"vocab", "snippets", "delete", enter.id.lowercasedString(), "--json"});
    const auto deleted = nlohmann::json::parse(result.standardOutput);
    EXPECT_EQ(sortedKeys(deleted), (std::vector<std::string>{"id", "label", "ok"}));
    EXPECT_EQ(deleted["label"], "press enter");
    result = cli.run({"vocab", "snippets", "delete", sig.id.uuidString().substr(0, 6)});
    EXPECT_EQ(result.standardOutput, "Deleted: \" my sig \"\n");
    EXPECT_TRUE(TextSnippetRepository(database()).fetchAll().empty());
}

TEST_F(VocabCommandTests, SnippetsEditChecksInOrderAndWritesNothingOnFailure) {
    auto result = cli.run({"vocab", "snippets", "edit", "abcd"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.standardError.find("Provide --trigger, --expansion, --enabled, or --disabled."),
              std::string::npos)
        << result.standardError;
    EXPECT_FALSE(fs::exists(AppPaths::databasePath())) << "nothing to change is refused before the database";

    const auto sig = addSnippet("my sig", "Jane");
    const auto addr = addSnippet("Addr", "1 Main St");
    const std::string id = sig.id.uuidString();

    result = cli.run({"vocab", "snippets", "edit", id, "--trigger", " ADDR ", "--expansion", "x"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.standardError.find("Snippet trigger 'ADDR' already exists."), std::string::npos)
        << result.standardError;
    result = cli.run({"vocab", "snippets", "edit", id, "--trigger", " ", "--json"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(nlohmann::json::parse(result.standardOutput)["error"], "Trigger cannot be empty.");
    result = cli.run({"vocab", "snippets", "edit", id, "--expansion", " \t "});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.standardError.find("Expansion cannot be empty."), std::string::npos);
    EXPECT_EQ(TextSnippetRepository(database()).fetch(sig.id), sig);

    // Its own trigger in another case is no duplicate; "\n" typed as two characters is a line break.
    result = cli.run({"vocab", "snippets", "edit", id, "--trigger", "MY SIG", "--expansion", "a\\nb  "});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "Updated: Say \"MY SIG\" -> a\nb [enabled]\n");
    result = cli.run({"vocab", "snippets", "edit", id, "--disabled"});
    EXPECT_EQ(result.standardOutput, "Updated: Say \"MY SIG\" -> a\nb [disabled]\n");
    const auto edited = TextSnippetRepository(database()).fetch(sig.id).value();
    EXPECT_EQ(edited.expansion, "a\nb");
    EXPECT_FALSE(edited.isEnabled);
    EXPECT_EQ(edited.createdAt, sig.createdAt);
    EXPECT_EQ(TextSnippetRepository(database()).fetch(addr.id), addr);

    result = cli.run({"vocab", "snippets", "edit", id, "--expansion", "\\n"});
    EXPECT_EQ(TextSnippetRepository(database()).fetch(sig.id)->expansion, "\n");
}

}  // namespace
}  // namespace tolvane
