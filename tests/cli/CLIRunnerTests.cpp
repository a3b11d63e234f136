#include "tests/support/CLIRunner.hpp"

#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

namespace {

TEST(CLIRunnerTests, RunsTheBuiltProgram) {
    tolvane::testing::TempState state;
    tolvane::testing::CLIRunner cli;
    auto result = cli.run({"--version"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_FALSE(result.timedOut);
    ASSERT_FALSE(result.standardOutput.empty());
    EXPECT_EQ(result.standardOutput.back(), '\n');
}

}  // namespace
