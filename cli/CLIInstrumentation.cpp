#include "cli/CLI.hpp"
#include "cli/CLITelemetry.hpp"

namespace tolvane {

// The seam of the command telemetry operation: configure telemetry, bind the
// operation context, run, send one "cli_operation" event and flush.
void runInstrumented(ParsedCommand& parsed) { CLITelemetry::runInstrumented(parsed); }

}  // namespace tolvane
