#pragma once
// A whole run of tolvane-cli, from its arguments to its exit code, as `main`
// makes it, and the process-wide services that a run installs.

#include "cli/runner/ParsableCommand.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace tolvane {

// The process-wide services installed, the root's run sequence (`CLI::main`),
// then standard output flushed and the background work waited for, for at
// most two seconds. Answers the exit code
// and never ends the process: `main` returns it, and a test may run the
// program several times in its own process.
std::int32_t runProgram(std::span<const std::string> arguments);
// The same with a root of one's own (a `CLI` with extra subcommands).
std::int32_t runProgram(const CommandFactory& root, std::span<const std::string> arguments);

// What every run installs into process-wide services before it parses: the
// log file and the file-system warnings under the application's folders, the
// speaker attribution read path, and the models folder of the speech
// package. The command telemetry operation installs the telemetry service
// and its error classifier.
void installProgramServices();
// Takes all of that back, so that a process that runs the program more than
// once (a test) starts each run as a new process would. What stays: the
// process's telemetry session, the pool of model scratch arrays, the shared
// HTTP client, and the warnings logged once per process (a relative TMPDIR,
// an overridden model hub), which a later run does not log again.
void releaseProgramServices();

}  // namespace tolvane
