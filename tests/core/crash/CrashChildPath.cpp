// Only this file sees the child's absolute path, which differs from clone to
// clone: the tests themselves compile to the same object anywhere, so ccache
// reuses it, and a fresh clone recompiles just these few lines.
#include "tests/core/crash/CrashChildPath.hpp"

namespace tolvane::testing {

const char* crashChildPath() { return TOLVANE_CRASH_CHILD_PATH; }

}  // namespace tolvane::testing
