#pragma once
// The root command with hidden test-only subcommands that end in each kind of
// failure the root must handle: `test-exit <code>` requests an exit code,
// `test-fail <kind> [--json]` fails through the common failure path of
// commands. The test host program runs it as a process; tests run it in
// their own process through `testHostEntryPoint`.

#include "cli/runner/ParsableCommand.hpp"
#include "tests/support/CLIRunner.hpp"

namespace tolvane::testing {

[[nodiscard]] CommandFactory testHostRoot();
// The program's entry point with that root, for an in-process CLIRunner.
[[nodiscard]] CLIEntryPoint testHostEntryPoint();

}  // namespace tolvane::testing
