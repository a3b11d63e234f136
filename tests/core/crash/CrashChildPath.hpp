#pragma once
// Where the build put tolvane_crash_child.

namespace tolvane::testing {

[[nodiscard]] const char* crashChildPath();

}  // namespace tolvane::testing
