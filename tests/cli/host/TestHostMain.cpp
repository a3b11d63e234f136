// The root command with the hidden test-only subcommands, as a program of its
// own: for the checks of the exit status of a process.

#include "cli/ProgramRun.hpp"
#include "cli/services/CLISharedServices.hpp"
#include "tests/support/TestHostCommands.hpp"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using tolvane::CLISharedServices;
    // The machine's memory as `transcribe` sees it, for its engine checks.
    if (const char* memory = std::getenv("TOLVANE_TEST_PHYSICAL_MEMORY_BYTES")) {
        const std::uint64_t bytes = std::stoull(memory);
        CLISharedServices::physicalMemoryProvider() = [bytes] { return bytes; };
    }
    // Each service the command's application stack builds, one name a line.
    if (const char* file = std::getenv("TOLVANE_TEST_APP_SERVICES_FILE")) {
        CLISharedServices::serviceBuiltObserver() = [path = std::string(file)](std::string_view service) {
            std::ofstream(path, std::ios::app) << service << '\n';
        };
    }
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return tolvane::runProgram(tolvane::testing::testHostRoot(), arguments);
}
