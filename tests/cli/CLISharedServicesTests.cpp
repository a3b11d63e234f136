// The database path of a --database value and the speech engines' memory check.

#include "cli/ArgumentParserError.hpp"
#include "cli/CLISharedServices.hpp"
#include "core/foundation/AppPaths.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::TempState;

TEST(CLISharedServicesTests, DatabaseOptionIsTrimmedExpandedAndItsFolderCreated) {
    TempState state;
    const std::string path = resolvedDatabasePath("  ~/lib/test.db  \n");
    EXPECT_EQ(path, (state.home() / "lib" / "test.db").string());
    EXPECT_TRUE(fs::is_directory(state.home() / "lib"));
    EXPECT_FALSE(fs::exists(path));
}

TEST(CLISharedServicesTests, BlankOrAbsentDatabaseOptionGivesTheApplicationDatabase) {
    TempState state;
    EXPECT_EQ(resolvedDatabasePath(std::nullopt), AppPaths::databasePath());
    EXPECT_EQ(resolvedDatabasePath(" \t\n "), AppPaths::databasePath());
    EXPECT_EQ(AppPaths::databasePath().rfind(state.stateDir().string(), 0), 0u);
}

TEST(CLISharedServicesTests, UncreatableFolderAndRelativePathsAreReturnedUnchanged) {
    TempState state;
    const fs::path blocker = state.root() / "file";
    std::ofstream(blocker) << "x";
    const std::string below = (blocker / "sub" / "x.db").string();
    EXPECT_EQ(resolvedDatabasePath(below), below);
    EXPECT_EQ(resolvedDatabasePath("relative.db"), "relative.db");
}

TEST(CLISharedServicesTests, OnlyCohereHasAMemoryMinimum) {
    constexpr std::uint64_t sixteenGiB = 17'179'869'184ULL;
    EXPECT_NO_THROW(validateCLISpeechEngineMemoryRequirement(SpeechEnginePreference::cohere, sixteenGiB));
    try {
        validateCLISpeechEngineMemoryRequirement(SpeechEnginePreference::cohere, sixteenGiB - 1);
        FAIL() << "passed";
    } catch (const ValidationError& error) {
        EXPECT_EQ(error.message(), "Cohere Transcribe needs 16 GB of memory or more \u2014 this Mac has less.");
    }
    for (auto engine : {SpeechEnginePreference::parakeet, SpeechEnginePreference::nemotron,
                        SpeechEnginePreference::whisper}) {
        EXPECT_NO_THROW(validateCLISpeechEngineMemoryRequirement(engine, 0));
    }
}

}  // namespace
}  // namespace tolvane
