#include "cli/CLI.hpp"

namespace tolvane {

// The seam of the command telemetry operation: configure telemetry, bind the
// operation context, run, send one "cli_operation" event and flush. Until the
// telemetry layer is part of the build, the command runs directly here.
void runInstrumented(ParsedCommand& parsed) { parsed.command().run(); }

}  // namespace tolvane
