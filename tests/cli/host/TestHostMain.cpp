// The root command with the hidden test-only subcommands, as a program of its
// own: for the checks of the exit status of a process.

#include "cli/ProgramRun.hpp"
#include "tests/support/TestHostCommands.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return tolvane::runProgram(tolvane::testing::testHostRoot(), arguments);
}
