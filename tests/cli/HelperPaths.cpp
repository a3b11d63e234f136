// Only this file sees the helpers' absolute paths, which differ from clone to
// clone: every other file compiles to the same object anywhere, so ccache
// reuses it, and a fresh clone recompiles just these few lines.
#include "tests/cli/HelperPaths.hpp"

namespace tolvane::testing {

const char* cliTestHostPath() { return TOLVANE_CLI_TEST_HOST_PATH; }

const char* libraryTestHelperPath() { return TOLVANE_LIBRARY_TEST_HELPER_PATH; }

}  // namespace tolvane::testing
