#pragma once
// Where the build put the helper programs of the cli tests.

namespace tolvane::testing {

// The root with the hidden test-only commands (tolvane_cli_test_host).
[[nodiscard]] const char* cliTestHostPath();
// The second process of the concurrency tests (tolvane_library_test_helper).
[[nodiscard]] const char* libraryTestHelperPath();

}  // namespace tolvane::testing
