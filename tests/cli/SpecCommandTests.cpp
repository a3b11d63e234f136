// `tolvane-cli spec` run as a user runs it.

#include "cli/commands/spec/SpecCommand.hpp"
#include "cli/contract/CLIContract.hpp"
#include "tests/support/CLIRunner.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using nlohmann::json;
using testing::CLIResult;
using testing::CLIRunner;
using testing::TempState;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(SpecCommandTests, ListingIsIdenticalAcrossRunsAndStates) {
    std::string first;
    {
        TempState state;
        const CLIResult result = CLIRunner().run({"spec"});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.standardError, "");
        first = result.standardOutput;
    }
    EXPECT_EQ(first, specListingText(CLISpec::current()));

    // A second state whose preferences file is unreadable: the command reads
    // no preference, so the output is the same and the file is left alone.
    TempState state;
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(configHome, nullptr);
    const std::filesystem::path preferences =
        std::filesystem::path(configHome) / "tolvane" / "com.tolvane.Tolvane.json";
    std::filesystem::create_directories(preferences.parent_path());
    std::ofstream(preferences) << "{ not json";

    const CLIResult second = CLIRunner().run({"spec"});
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.standardError, "");
    EXPECT_EQ(second.standardOutput, first);
    EXPECT_EQ(readFile(preferences), "{ not json");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(preferences.parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(SpecCommandTests, JsonPrintsTheBareDocumentSortedWithEscapedSlashes) {
    TempState state;
    const CLIResult result = CLIRunner().run({"spec", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardError, "");
    const std::string& text = result.standardOutput;
    ASSERT_TRUE(text.ends_with("}\n"));
    EXPECT_FALSE(text.ends_with("\n\n"));

    // Not an envelope: the document itself.
    const json printed = json::parse(text);
    EXPECT_FALSE(printed.contains("ok"));
    EXPECT_EQ(printed, specDocumentJSON(CLISpec::current()));

    // Top-level keys in sorted order.
    std::size_t previous = 0;
    for (const char* key : {"cliVersion", "commandName", "commands", "configKeys", "conventions", "schema",
                            "schemaVersion"}) {
        const std::size_t at = text.find("\n  \"" + std::string(key) + "\" : ");
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, previous) << key;
        previous = at;
    }
    // Parameters print as name, required, summary, valueName; a flag has no
    // valueName; "/" is escaped.
    EXPECT_NE(text.find("          \"name\" : \"--database\",\n"
                        "          \"required\" : false,\n"
                        "          \"summary\" : \"Use a specific Tolvane SQLite database instead of the app "
                        "default.\",\n"
                        "          \"valueName\" : \"PATH\"\n"
                        "        }"),
              std::string::npos);
    EXPECT_NE(text.find("          \"name\" : \"--allow-insecure-http\",\n"
                        "          \"required\" : false,\n"
                        "          \"summary\" : \"Allow non-loopback http:\\/\\/ base URLs intentionally.\"\n"
                        "        }"),
              std::string::npos);
    EXPECT_NE(text.find("\"allowedValues\" : [\n        \"on\",\n        \"off\"\n      ],\n"
                        "      \"key\" : \"telemetry\",\n"),
              std::string::npos);
    EXPECT_EQ(text.find(" : null"), std::string::npos);

    // Byte-identical on a second run.
    EXPECT_EQ(CLIRunner().run({"spec", "--json"}).standardOutput, text);
}

TEST(SpecCommandTests, ExtraArgumentsAreMisuse) {
    TempState state;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"spec", "extra"}, std::vector<std::string>{"spec", "--verbose"},
          std::vector<std::string>{"spec", "--json", "extra"}}) {
        const CLIResult result = CLIRunner().run(arguments);
        EXPECT_EQ(result.exitCode, 2) << arguments.back();
        EXPECT_EQ(result.standardOutput, "") << arguments.back();
    }
}

}  // namespace
}  // namespace tolvane
