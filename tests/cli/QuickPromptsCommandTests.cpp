// `quick-prompts`: the program against a real database in a temporary state
// folder, and the writer of exported bundles.

#include "cli/commands/quickprompts/QuickPromptsBundleCommands.hpp"
#include "cli/contract/QuickPromptCLIError.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/prompts/QuickPromptRepository.hpp"
#include "core/store/DatabaseManager.hpp"
#include "platform/fs/FileError.hpp"
#include "platform/fs/FileSystem.hpp"
#include "tests/support/CLIRunner.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class QuickPromptsCommandTests : public ::testing::Test {
protected:
    QuickPromptRepository& repository() {
        if (!manager_) {
            AppPaths::ensureDirectories();
            manager_.emplace(fs::path(AppPaths::databasePath()));
            repository_.emplace(manager_->dbQueue());
        }
        return *repository_;
    }
    QuickPrompt addCustom(const std::string& label) {
        const Date now;
        QuickPrompt prompt{.id = UUID(), .label = label, .prompt = "Body of " + label, .groupLabel = std::nullopt,
                           .sortOrder = 0, .isVisible = true, .isPinned = false, .isBuiltIn = false,
                           .createdAt = now, .updatedAt = now};
        repository().save(prompt);
        return prompt;
    }
    std::optional<QuickPrompt> withLabel(const std::string& label) {
        for (auto& prompt : repository().fetchAll()) {
            if (prompt.label == label) return prompt;
        }
        return std::nullopt;
    }
    void writeFile(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    testing::TempState state;
    testing::CLIRunner cli;

private:
    std::optional<DatabaseManager> manager_;
    std::optional<QuickPromptRepository> repository_;
};

const std::string pinnedListing =
    "9EC1C9BC  Tell me more  [pinned, built-in]\n"
    "DE860BF2  Why?  [pinned, built-in]\n"
    "EB113B55  Give an example  [pinned, built-in]\n"
    "3256EB3B  Counter-argument?  [pinned, built-in]\n"
    "D7216011  TL;DR  [pinned, built-in]\n"
    "\n"
    "5 quick prompt(s)\n";

TEST_F(QuickPromptsCommandTests, ListingFiltersByPinStateAndSaysWhenNothingRemains) {
    auto result = cli.run({"quick-prompts", "list", "--pinned", "true"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, pinnedListing);
    // The group alone lists.
    result = cli.run({"quick-prompts"});
    EXPECT_TRUE(result.standardOutput.ends_with("14 quick prompt(s)\n")) << result.standardOutput;
    result = cli.run({"quick-prompts", "list", "--pinned", "yes"});
    EXPECT_EQ(result.exitCode, 2);

    for (const auto& prompt : repository().fetchPinned()) (void)repository().setPinned(prompt.id, false);
    result = cli.run({"quick-prompts", "list", "--pinned", "true"});
    EXPECT_EQ(result.standardOutput, "No quick prompts found.\n");
    result = cli.run({"quick-prompts", "list", "--pinned", "true", "--json"});
    EXPECT_EQ(result.standardOutput, "[]\n");
}

TEST_F(QuickPromptsCommandTests, ShowPrintsCaptionedLinesAndTheBody) {
    const auto result = cli.run({"quick-prompts", "show", "242d"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    const auto stored = repository().fetch(*UUID::fromString("242D9804-A7C5-4C0A-8A7A-B075957BC1E5"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(result.standardOutput,
              "ID:        242D9804-A7C5-4C0A-8A7A-B075957BC1E5\n"
              "Pinned:    no\n"
              "Label:     Summarize so far  [unpinned, built-in, group: CATCH UP]\n"
              "Group:     CATCH UP\n"
              "Updated:   " + stored->updatedAt.iso8601String() + "\n\n" + stored->prompt + "\n");
}

TEST_F(QuickPromptsCommandTests, LookupTakesIdsThenPrefixesThenLabels) {
    struct Case {
        std::string typed;
        int exitCode;
        std::string output;  // a line of standard error, or the start of standard output
    };
    const std::vector<Case> before{
        {"abc", 1, "Error: UUID prefixes must be at least 4 characters.\n"},
        {"  ", 1, "Error: ID must not be empty.\n"},
        {"00000000-0000-0000-0000-000000000000", 1,
         "Error: No quick prompt matching '00000000-0000-0000-0000-000000000000'\n"},
        {"  9ec1c9bc ", 0, "ID:        9EC1C9BC"},
    };
    for (const auto& c : before) {
        SCOPED_TRACE(c.typed);
        const auto result = cli.run({"quick-prompts", "show", c.typed});
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_TRUE((c.exitCode == 0 ? result.standardOutput : result.standardError).starts_with(c.output))
            << result.standardOutput << result.standardError;
    }
    addCustom("ABC");
    addCustom("cafe");
    addCustom("why?");
    auto result = cli.run({"quick-prompts", "show", "abc", "--json"});
    EXPECT_EQ(nlohmann::json::parse(result.standardOutput)["label"], "ABC");
    result = cli.run({"quick-prompts", "show", "cafe", "--json"});
    EXPECT_EQ(nlohmann::json::parse(result.standardOutput)["label"], "cafe");
    result = cli.run({"quick-prompts", "show", " why? ", "--json"});
    EXPECT_EQ(result.exitCode, 1);
    const auto envelope = nlohmann::json::parse(result.standardOutput);
    EXPECT_EQ(envelope["error"], "Multiple quick prompts labeled 'why?'. Use ID instead.");
    EXPECT_EQ(envelope["errorType"], "lookup");
}

TEST_F(QuickPromptsCommandTests, EditsPinsAndProtectedBuiltIns) {
    auto result = cli.run({"quick-prompts", "set", "why?", "--hidden"});
    EXPECT_EQ(result.standardOutput, "Updated 'Why?':  [unpinned, built-in, hidden]\n") << result.standardError;
    std::vector<QuickPrompt> unpinned;
    for (const auto& prompt : repository().fetchAll()) {
        if (!prompt.isPinned) unpinned.push_back(prompt);
    }
    ASSERT_FALSE(unpinned.empty());
    EXPECT_EQ(unpinned.back().label, "Why?");

    result = cli.run({"quick-prompts", "pin", "why?"});
    EXPECT_EQ(result.standardOutput, "Pinned 'Why?'  [pinned, built-in]\n");
    result = cli.run({"quick-prompts", "unpin", "why?", "--json"});
    EXPECT_EQ(nlohmann::json::parse(result.standardOutput)["prompt"]["isPinned"], false);

    result = cli.run({"quick-prompts", "delete", "tl;dr", "--json"});
    EXPECT_EQ(result.exitCode, 1);
    const auto envelope = nlohmann::json::parse(result.standardOutput);
    EXPECT_EQ(envelope["error"],
              "Cannot delete built-in quick prompt 'TL;DR'. Use `quick-prompts set <id> --hidden` to hide it instead.");
    EXPECT_EQ(envelope["errorType"], "validation");
    EXPECT_FALSE(envelope.contains("fix"));
    EXPECT_TRUE(withLabel("TL;DR"));

    addCustom("Gone");
    result = cli.run({"quick-prompts", "delete", "gone"});
    EXPECT_EQ(result.standardOutput, "Deleted quick prompt 'Gone'\n");
    EXPECT_FALSE(withLabel("Gone"));

    result = cli.run({"quick-prompts", "set", "why?", "--visible", "--hidden", "--json"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.standardOutput, "");
    result = cli.run({"quick-prompts", "set", "why?"});
    EXPECT_TRUE(result.standardError.starts_with("Error: specify at least one field to change (--label / --prompt / "
                                                 "--group / --sort-order / --visible / --hidden)\n"));
}

TEST_F(QuickPromptsCommandTests, AddTrimsTheLabelAndGroupAndStoresTheBodyAsGiven) {
    auto result = cli.run({"quick-prompts", "add", "--label", " Risks ", "--prompt", "List risks.", "--group",
                           " capture "});
    EXPECT_TRUE(result.standardOutput.starts_with("Added quick prompt 'Risks' (")) << result.standardError;
    result = cli.run({"quick-prompts", "show", "risks", "--json"});
    EXPECT_NE(result.standardOutput.find("\"label\" : \"Risks\""), std::string::npos) << result.standardOutput;
    EXPECT_NE(result.standardOutput.find("\"groupLabel\" : \"CAPTURE\""), std::string::npos);

    result = cli.run({"quick-prompts", "add", "--label", "Blank", "--prompt", "   ", "--json"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(nlohmann::json::parse(result.standardOutput)["errorType"], "input_empty");
    result = cli.run({"quick-prompts", "add", "--label", "  ", "--prompt", "x", "--json"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_TRUE(result.standardError.starts_with("Error: --label must not be empty\n"));

    result = cli.run({"quick-prompts", "add", "--label", "L"}, "x\n");
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(withLabel("L")->prompt, "x\n");
    result = cli.run({"quick-prompts", "add", "--label", "Bad bytes"}, "\xff\xfe");
    EXPECT_EQ(result.standardError,
              "Error: Prompt body is empty (provide --prompt, --from-file, or pipe via stdin).\n");

    result = cli.run({"quick-prompts", "add", "--label", "Both", "--prompt", "p", "--hidden", "--pinned"});
    const auto both = withLabel("Both");
    EXPECT_TRUE(both->isVisible);
    EXPECT_TRUE(both->isPinned);

    result = cli.run({"quick-prompts", "add", "--label", "F", "--from-file", "~/missing.txt", "--json"});
    EXPECT_EQ(result.exitCode, 1);
    const auto envelope = nlohmann::json::parse(result.standardOutput);
    EXPECT_EQ(envelope["errorType"], "input_missing");
    EXPECT_TRUE(envelope["error"].get<std::string>().starts_with("Failed to read '~/missing.txt': "));
}

TEST_F(QuickPromptsCommandTests, ExportWritesCustomsToStandardOutputOrAFileBesideNewFolders) {
    auto result = cli.run({"quick-prompts", "export"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_NE(result.standardOutput.find("\"prompts\" : []"), std::string::npos);
    EXPECT_TRUE(result.standardOutput.ends_with("}\n"));

    addCustom("Mine");
    const fs::path work = state.root() / "work";
    fs::create_directories(work);
    cli.setWorkingDirectory(work);
    result = cli.run({"quick-prompts", "export", "--out", "sub/qp.json"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "Wrote 1 quick prompt(s) to " + (work / "sub" / "qp.json").string() + "\n");
    const auto written = fileText(work / "sub" / "qp.json");
    EXPECT_TRUE(written.ends_with("}"));
    EXPECT_EQ(nlohmann::json::parse(written)["prompts"][0]["label"], "Mine");

    result = cli.run({"quick-prompts", "export", "--pinned", "false", "--include-builtins", "--json"});
    EXPECT_EQ(nlohmann::json::parse(result.standardOutput)["prompts"].size(), 10u);
}

TEST_F(QuickPromptsCommandTests, AnExportThatFailsMidwayLeavesThePreviousFile) {
    const fs::path target = state.root() / "out" / "qp.json";
    writeFile(target, "previous bundle");
    try {
        writeQuickPromptExport(target, "new bundle text", "~/out/qp.json",
                               [](platform::ReplacementFile& file, std::string_view data) {
                                   file.write(data.substr(0, 4));
                                   throw platform::FileError("write", file.target(), ENOSPC);
                               });
        ADD_FAILURE() << "the failing writer was not reported";
    } catch (const QuickPromptCLIError& error) {
        EXPECT_EQ(error.kind(), QuickPromptCLIError::Kind::writeFailed);
        EXPECT_TRUE(error.description().starts_with("Failed to write '~/out/qp.json': ")) << error.description();
    }
    EXPECT_EQ(fileText(target), "previous bundle");
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);

    writeQuickPromptExport(target, "new bundle text", "qp.json");
    EXPECT_EQ(fileText(target), "new bundle text");
}

TEST_F(QuickPromptsCommandTests, ImportMergesOrReplacesAfterAConfirmation) {
    addCustom("Mine");
    const fs::path bundle = state.root() / "qp.json";
    auto result = cli.run({"quick-prompts", "export", "--include-builtins", "--out", bundle.string()});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    result = cli.run({"quick-prompts", "import", bundle.string()});
    EXPECT_EQ(result.standardOutput, "added: 0, updated: 0, deleted: 0, unchanged: 15\n") << result.standardError;

    result = cli.run({"quick-prompts", "export", "--out", bundle.string()});  // the custom prompt alone
    addCustom("Other");
    result = cli.run({"quick-prompts", "import", bundle.string(), "--mode", "replace"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError,
              "About to delete all custom quick prompts and re-seed built-ins, then apply 1 prompt(s) from '" +
                  bundle.string() + "'.\nType 'yes' to continue, anything else to abort:\nError: Import cancelled.\n");
    EXPECT_TRUE(withLabel("Other"));

    result = cli.run({"quick-prompts", "import", bundle.string(), "--mode", "replace", "--dry-run"});
    EXPECT_EQ(result.standardOutput, "[dry-run] added: 1, updated: 0, deleted: 2, unchanged: 0\n");
    EXPECT_EQ(result.standardError, "");
    EXPECT_TRUE(withLabel("Other"));

    result = cli.run({"quick-prompts", "import", bundle.string(), "--mode", "replace"}, " YES \n");
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_TRUE(withLabel("Mine"));
    EXPECT_FALSE(withLabel("Other"));
}

TEST_F(QuickPromptsCommandTests, RefusedImportsChangeNothingAndOpenNoDatabase) {
    const fs::path file = state.root() / "bad.json";
    const auto bundleWith = [](const nlohmann::json& prompts, int version) {
        return nlohmann::json{{"schema", "tolvane.quick_prompts"},
                              {"version", version},
                              {"exportedAt", "2025-04-18T18:13:20Z"},
                              {"prompts", prompts}}
            .dump();
    };
    writeFile(file, bundleWith(nlohmann::json::array(), 2));
    const fs::path folder = state.root() / "n2";
    auto result = cli.run({"quick-prompts", "import", file.string(), "--json", "--database", (folder / "x.db").string()});
    EXPECT_EQ(result.exitCode, 1);
    auto envelope = nlohmann::json::parse(result.standardOutput);
    EXPECT_EQ(envelope["error"],
              "Import schema error: Unsupported quick-prompts schema version 2; this build supports version 1.");
    EXPECT_EQ(envelope["errorType"], "import_schema");
    EXPECT_FALSE(fs::exists(folder));

    const std::string id = "AAAAAAAA-0000-4000-8000-000000000001";
    const nlohmann::json entry{{"id", id},         {"label", "Twice"},   {"prompt", "p"},    {"sortOrder", 0},
                               {"isVisible", true}, {"isPinned", false}, {"isBuiltIn", false}};
    writeFile(file, bundleWith(nlohmann::json::array({entry, entry}), 1));
    result = cli.run({"quick-prompts", "import", file.string()});
    EXPECT_EQ(result.standardError, "Error: Import schema error: Quick-prompts import contains duplicate id '" + id + "'.\n");
    EXPECT_FALSE(withLabel("Twice"));

    auto wrongType = entry;
    wrongType["isVisible"] = "yes";
    writeFile(file, bundleWith(nlohmann::json::array({wrongType}), 1));
    result = cli.run({"quick-prompts", "import", file.string()});
    EXPECT_EQ(result.standardError, "Error: Import schema error: The value at prompts[0].isVisible is not a boolean.\n");

    result = cli.run({"quick-prompts", "import", (state.root() / "missing.json").string(), "--json"});
    EXPECT_EQ(nlohmann::json::parse(result.standardOutput)["errorType"], "input_missing");
}

TEST_F(QuickPromptsCommandTests, RestoringDefaultsTakesOnlyBuiltIns) {
    auto result = cli.run({"quick-prompts", "set", "de86", "--label", "Edited"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    result = cli.run({"quick-prompts", "restore-defaults", "--id", "de86"});
    EXPECT_EQ(result.standardOutput, "Restored 'Edited' to built-in defaults.\n");
    EXPECT_TRUE(withLabel("Why?"));

    addCustom("Risks");
    result = cli.run({"quick-prompts", "restore-defaults", "--id", "risks"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.standardError.starts_with("Error: 'Risks' is not a built-in quick prompt; nothing to restore.\n"));

    result = cli.run({"quick-prompts", "restore-defaults", "--json"});
    EXPECT_EQ(result.standardOutput, "{\n  \"ok\" : true\n}\n");
}

}  // namespace
}  // namespace tolvane
